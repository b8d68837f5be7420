// tovrik-tool create @IN and export where the run meets what a user cannot
// make from Python: a file this user may not read beside an IN, a folder OUT
// cannot be made in, and the Windows build, which has no libarchive. (What
// they read and write is held against Python's zipfile and tarfile, bsdtar
// and 7-Zip in conversion_test.py.)

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class Export : public ToolTest {};
class CreateFrom : public ToolTest {};

// A file this user may not read is found unreadable only at commit, which
// then writes the archive again without it: each IN is read again from its
// start for that (one of two files, and two of them).
TEST_F(CreateFrom, ReadsItsArchivesAgainWhenAFileIsLeftOutAtCommit) {
  if (on_windows) {
    GTEST_SKIP() << "the Windows build reads no other archives";
  }
  const std::string x = random_bytes(5000, 41);
  const std::string y = random_bytes(70000, 42);
  add("x", x);
  add("y", y);
  ASSERT_EQ(std::system(("tar -C '" + dir.path().string() + "' -cf '" +
                         (dir.path() / "in.tar").string() + "' x y")
                            .c_str()),
            0);
  add("secret", "unreadable");
  fs::permissions(dir.path() / "secret", fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);
  const RunResult result =
      run({"create", "--skip-unfit", "out.arc", "@in.tar", "secret", "@in.tar"},
          {.unprivileged = true});
  SKIP_UNLESS_SET_UP(result);
  EXPECT_EQ(result.err, "tovrik-tool: secret: Permission denied; left out\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path() / "out.arc"),
            build_archive({{"x", x}, {"y", y}, {"x", x}, {"y", y}}));
}

// OUT's folder refuses a new file: said before the archive is read, and
// nothing is left in either folder.
TEST_F(Export, NamesAFolderItCannotWriteIn) {
  if (on_windows) {
    GTEST_SKIP() << "the Windows build exports nothing";
  }
  add("test.arc", build_archive({{"a", "1"}}));
  fs::create_directory(dir.path() / "locked");
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir.path() / "locked",
                  fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const RunResult result = run({"export", "test.arc", "locked/out.tar"}, {.unprivileged = true});
  SKIP_UNLESS_SET_UP(result);
  EXPECT_EQ(result.err, "tovrik-tool: locked/out.tar: Permission denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files(), (Files{{"locked/", ""}, {"test.arc", build_archive({{"a", "1"}})}}));
}

// Without libarchive, both say so, with the way round, and write nothing.
TEST_F(Export, WithoutLibarchiveSaysSo) {
  if (!on_windows) {
    GTEST_SKIP() << "this build has libarchive";
  }
  add("test.arc", build_archive({{"a", "1"}}));
  add("in.zip", "PK");
  const RunResult out = run({"export", "test.arc", "out.tar"});
  EXPECT_EQ(out.err,
            "tovrik-tool: test.arc: this build writes no other formats (it is made without "
            "libarchive): extract it and pack the files with tar or 7-Zip\n");
  EXPECT_EQ(out.status, 1);
  const RunResult in = run({"create", "new.arc", "@in.zip"});
  EXPECT_EQ(in.err,
            "tovrik-tool: in.zip: this build reads no other archives (it is made without "
            "libarchive): extract it with its own tool and pack the files\n");
  EXPECT_EQ(in.status, 1);
  EXPECT_EQ(files(), (Files{{"test.arc", build_archive({{"a", "1"}})}, {"in.zip", "PK"}}));
}

}  // namespace
}  // namespace tovrik::testing
