// The entries a subcommand's NAMEs pick: exact names, found as the file
// system compares names, or with --wildcards shell patterns matched against
// the whole stored name; less those an --exclude pattern leaves out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.hpp"

namespace tovrik::tool {

// The --exclude patterns, and the files of more (-X), one per line.
struct Excludes {
  std::vector<std::string> patterns;
  std::vector<std::string> from_files;
  [[nodiscard]] bool empty() const { return patterns.empty() && from_files.empty(); }
  // Every pattern, as entry names' bytes: the files' after those given.
  // Throws Error naming a file that cannot be read.
  [[nodiscard]] std::vector<std::string> all() const;
};

struct NameChoice {
  std::vector<std::string> names;  // as given; none picks every entry
  bool wildcards = false;
  Excludes excludes;
};

struct Picked {
  std::vector<std::uint32_t> entries;  // in table order, each once
  bool missing = false;                // a NAME picked nothing (and was named)
};

// The entries the NAMEs pick, each NAME that picks none named on the console
// ("not in the archive", or for a pattern "matches no entry"). Without NAMEs,
// every entry (less the excluded).
Picked pick(const Archive& archive, const NameChoice& choice, const Console& console);

// NAMEs as the command line spells them, as entry names' bytes.
std::vector<std::string> entry_names(const std::vector<std::string>& given);

}  // namespace tovrik::tool
