// tovrik-tool's subcommands, one file each. Each takes its parsed arguments and
// the console, and returns the exit status; a Failure thrown ends it with 1.
#pragma once

#include <string>
#include <vector>

#include "console.hpp"

namespace tovrik::tool {

// Lists every entry and what unpacking in the current directory does with it;
// writes nothing.
int list(const std::string& archive, bool json, const Console& console);

// Says only the problems: 0 exactly when tovrik would write every entry in
// full in the current directory.
int test(const std::string& archive, const Console& console);

struct ExtractRequest {
  std::string archive;
  std::string directory = ".";
  bool keep = false;
  bool verbose = false;
  std::vector<std::string> names;  // none: every entry
};
int extract(const ExtractRequest& request, const Console& console);

}  // namespace tovrik::tool
