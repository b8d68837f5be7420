// What every test of the unpack run shares: the run's statuses as the system
// reports them, a scratch directory to run the built tovrik in, and a small
// well-formed archive.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {

using Files = std::map<std::string, std::string>;

// Exit statuses as the system reports them (255 for -1 on POSIX systems).
inline constexpr int ok = 0;
inline constexpr int usage_failure = exit_status(-1);
inline constexpr int open_failure = exit_status(-2);
inline constexpr int read_failure = exit_status(-3);
inline constexpr int entries_lost = exit_status(-4);
inline constexpr int output_failure = exit_status(-5);

class Unpack : public ::testing::Test {
 protected:
  // Writes the archive into the scratch directory and runs tovrik there on it.
  RunResult unpack(const std::string& archive_bytes, const RunOptions& options = {}) {
    write_file(dir.path() / "test.arc", archive_bytes);
    return run_tovrik(dir.path(), {"test.arc"}, options);
  }
  [[nodiscard]] Files files() const { return snapshot(dir.path()); }

  ScratchDir dir;
};

inline const std::vector<std::pair<std::string, std::string>> three_entries = {
    {"A.BIN", "first entry\n"},
    {"LONGNAME.DAT", random_bytes(300, 0x7E)},  // high-bit bytes included
    {"c", "\xFF\x80"},
};

}  // namespace tovrik::testing
