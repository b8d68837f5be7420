// tovrik-tool test: only the problems, and status 0 exactly when tovrik
// would write every entry in full in that directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class TestCommand : public ToolTest {};

// test prints only the problems; replaced entries are noted, not failed.
TEST_F(TestCommand, SaysOnlyTheProblems) {
  const struct {
    const char* what;
    std::string archive;
    std::string err;
    int status;
  } cases[] = {
      {"sound", build_archive({{"a", "1"}, {"b", "2"}}), "", 0},
      {"replaced", build_archive({{"a", "1"}, {"a", "2"}}),
       "tovrik-tool: entry 0 (a): note: replaced by entry 1\n", 0},
      {"problems", build_archive({{"../a", "1"}, {"b", "2"}, {"", "3"}}),
       "tovrik-tool: entry 0 (../a): skipped: unsafe name\n"
       "tovrik-tool: entry 2 (): skipped: empty name\n",
       1},
      {"cut", build_archive({{"a", "1"}}).substr(0, 20),
       "tovrik-tool: test.arc: the table is cut short after 0 entries\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.path() / "test.arc", c.archive);
    const RunResult result = run({"test", "test.arc"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(files(), (Files{{"test.arc", c.archive}}));
  }
}

}  // namespace
}  // namespace tovrik::testing
