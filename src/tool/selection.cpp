// Which entries the NAMEs of a command pick, as every subcommand that takes
// NAMEs picks them.
#include "selection.hpp"

#include <algorithm>
#include <iterator>
#include <numeric>

#include "program/command_line.hpp"
#include "program/name_list.hpp"
#include "tovrik/names.hpp"

namespace tovrik::tool {

namespace {

// A NAME as the command line spells it, as an entry name's bytes.
std::string entry_bytes(const std::string& name) {
  return entry_name_of(program::path_of(name)).value_or(name);
}

// What a NAME that picks nothing is: one that looks like a pattern says how
// to have it taken as one, as tar does.
std::string not_in_the_archive(std::string_view name) {
  const bool looks_like_a_pattern = name.find_first_of("*?[") != std::string_view::npos;
  return looks_like_a_pattern ? "not in the archive (use --wildcards to take it as a pattern)"
                              : "not in the archive";
}

}  // namespace

std::vector<std::string> Excludes::all() const {
  std::vector<std::string> all = entry_names(patterns);
  for (const std::string& file : from_files) {
    const std::vector<std::string> listed = entry_names(program::read_name_list(file));
    all.insert(all.end(), listed.begin(), listed.end());
  }
  return all;
}

std::vector<std::string> entry_names(const std::vector<std::string>& given) {
  std::vector<std::string> names;
  names.reserve(given.size());
  std::transform(given.begin(), given.end(), std::back_inserter(names), entry_bytes);
  return names;
}

Picked pick(const Archive& archive, const NameChoice& choice, const Console& console) {
  Picked picked;
  if (choice.names.empty()) {
    picked.entries.resize(archive.entries().size());
    std::iota(picked.entries.begin(), picked.entries.end(), 0U);
  }
  for (const std::string& name : choice.names) {
    const std::string bytes = entry_bytes(name);
    const std::vector<std::uint32_t> found = archive.entries_picked(
        bytes, choice.wildcards ? Archive::Pick::pattern : Archive::Pick::name);
    if (found.empty()) {
      console.fail(name, choice.wildcards ? "matches no entry" : not_in_the_archive(name));
      picked.missing = true;
    }
    picked.entries.insert(picked.entries.end(), found.begin(), found.end());
  }
  std::sort(picked.entries.begin(), picked.entries.end());
  picked.entries.erase(std::unique(picked.entries.begin(), picked.entries.end()),
                       picked.entries.end());
  const std::vector<std::string> excludes = choice.excludes.all();
  if (excludes.empty()) {
    return picked;  // no entry's name need be read
  }
  std::erase_if(picked.entries, [&](std::uint32_t index) {
    const std::string name = archive.entry(index).name;
    return std::any_of(excludes.begin(), excludes.end(),
                       [&](const std::string& pattern) { return excluded_by(pattern, name); });
  });
  return picked;
}

}  // namespace tovrik::tool
