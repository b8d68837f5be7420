// A scratch directory that tovrik-tool runs in, for the tool's end-to-end
// tests: each runs the built binary there and checks its exact output, its
// status and the files left behind.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {

using Files = std::map<std::string, std::string>;

class ToolTest : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_tovrik_tool(dir.path(), args, options);
  }
  void add(const std::string& name, const std::string& bytes) const {
    write_file(dir.path() / name, bytes);
  }
  [[nodiscard]] std::string archive() const { return read_file(dir.path() / "test.arc"); }
  [[nodiscard]] Files files() const { return snapshot(dir.path()); }

  ScratchDir dir;
};

// test's lost entries as tovrik names them: "tovrik: NAME: REASON" for each
// line "tovrik-tool: entry K (NAME): lost: REASON".
inline std::string as_tovrik_says(const std::string& test_err) {
  std::istringstream lines(test_err);
  std::string said;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find(" (");
    const std::size_t lost = line.find("): lost: ");
    if (open != std::string::npos && lost != std::string::npos) {
      said +=
          "tovrik: " + line.substr(open + 2, lost - open - 2) + ": " + line.substr(lost + 9) + "\n";
    }
  }
  return said;
}

// What extract says of each entry, from test's findings: each problem as
// "tovrik-tool: NAME: REASON", and a kept file as extract says it; notes of
// replaced entries, which extract never writes, left out.
inline std::string as_extract_says(const std::string& test_err) {
  std::istringstream lines(test_err);
  std::string said;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t open = line.find(" (");
    const std::size_t close = line.find("): ");
    if (open == std::string::npos || close == std::string::npos ||
        line.find("): note: replaced by") != std::string::npos) {
      continue;
    }
    std::string finding = line.substr(close + 3);
    for (const char* verb : {"lost: ", "skipped: ", "note: "}) {
      if (finding.starts_with(verb)) {
        finding.erase(0, std::string_view(verb).size());
      }
    }
    said += "tovrik-tool: " + line.substr(open + 2, close - open - 2) + ": " + finding + "\n";
  }
  return said;
}

// One archive with an entry of every fate the archive's bytes decide, for a
// directory that holds "adir": written, replaced, each kind of skipped, no
// directory, a directory, too large, cut short and beyond the end.
inline ArchiveSpec every_fate() {
  ArchiveSpec spec;
  spec.data = "abcdefghijkl";
  spec.records = {{"A.TXT", 0}, {"dup", 3},      {"dup", 5},     {"", 6},
                  {"../up", 7}, {"test.arc", 8}, {"nodir/x", 9}, {"adir", 10},
                  {"big", 11},  {"cut", 10},     {"far", 5000}};
  spec.end_offset = 5010;
  return spec;
}

}  // namespace tovrik::testing
