// tovrik-tool delete: every entry of each NAME taken out, or nothing changed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class Delete : public ToolTest {};

// delete removes every entry of each NAME; a NAME the archive lacks is an
// error and nothing changes.
TEST_F(Delete, RemovesEveryEntryOfEachName) {
  const std::string before = build_archive({{"a", "1"}, {"b", "22"}, {"a", "3"}, {"c", "4"}});
  add("test.arc", before);
  const RunResult missing = run({"delete", "test.arc", "a", "nothere"});
  EXPECT_EQ(missing.err, "tovrik-tool: nothere: not in the archive\n");
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(archive(), before);

  const RunResult result = run({"delete", "test.arc", "a", "c"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(archive(), build_archive({{"b", "22"}}));
}

}  // namespace
}  // namespace tovrik::testing
