// tovrik-tool create and update over folders: every regular file below, in
// byte order of the names, links to files packed as the files, links to
// folders left out and said, every path that cannot become an entry named
// before anything is written, and -C, --exclude and --skip-unfit.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "special_files.hpp"
#include "tool_fixture.hpp"
#ifndef _WIN32
#include "swapping_process.hpp"
#endif

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A path below a folder as messages show it: with the system's separator.
std::string shown(std::string path) {
  if (on_windows) {
    std::replace(path.begin(), path.end(), '/', '\\');
  }
  return path;
}

class Folders : public ToolTest {
 protected:
  // A file of random bytes (from the seed) at name, made with its folders.
  std::string put(const std::string& name, std::uint32_t seed, std::size_t size = 40) {
    fs::create_directories((dir.path() / name).parent_path());
    std::string bytes = random_bytes(size, seed);
    add(name, bytes);
    return bytes;
  }
  [[nodiscard]] bool made(const std::string& name) const { return fs::exists(dir.path() / name); }
};

// A tree whose byte order differs from the order of a walk: "a-c" (0x2D)
// and "a.d/y" (0x2E) sort before "a/x" (0x2F). The same tree packs the same,
// given with a final separator or not; FILEs keep their order around it.
TEST_F(Folders, PackEveryFileBelowInByteOrderOfTheNames) {
  const std::string b = put("t/b", 1);
  const std::string x = put("t/a/x", 2);
  const std::string ac = put("t/a-c", 3);
  const std::string y = put("t/a.d/y", 4, 0);
  const std::string deep = put("t/a/q/r/s", 5);
  const std::string top = put("top", 6);
  fs::create_directories(dir.path() / "t/empty/inside");
  const Entries tree{{"t/a-c", ac}, {"t/a.d/y", y}, {"t/a/q/r/s", deep}, {"t/a/x", x}, {"t/b", b}};

  std::vector<std::string> spellings = {"t", "t/"};
  if (on_windows) {  // either separator, stored as '/'
    spellings.emplace_back("t\\");
  }
  for (const std::string& given : spellings) {
    SCOPED_TRACE(given);
    const RunResult result = run({"create", "out.arc", given});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir.path() / "out.arc"), build_archive(tree));
  }
  Entries around{{"top", top}};
  around.insert(around.end(), tree.begin(), tree.end());
  around.emplace_back("t/b", b);  // given twice, packed twice
  const RunResult twice = run({"create", "out.arc", "top", "t", "t/b"});
  EXPECT_EQ(twice.status, 0);
  EXPECT_EQ(read_file(dir.path() / "out.arc"), build_archive(around));

  // What tovrik unpacks from it is the tree.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere / "t/a/q/r");
  fs::create_directory(elsewhere / "t/a.d");
  const RunResult unpacked = run_tovrik(elsewhere, {"../out.arc"});
  EXPECT_EQ(unpacked.status, 0);
  EXPECT_EQ(read_file(elsewhere / "t/a/q/r/s"), deep);
  EXPECT_EQ(read_file(elsewhere / "t/a-c"), ac);
  if (on_windows) {
    const RunResult below = run({"create", "-C", "t\\a", "out.arc", "q\\r"});
    EXPECT_EQ(below.err, "");
    EXPECT_EQ(read_file(dir.path() / "out.arc"), build_archive({{"q/r/s", deep}}));
  }
}

#ifndef _WIN32
// A link to a file is packed as the file; a link to a folder is not followed,
// and said, with status 0; a dangling link cannot become an entry.
TEST_F(Folders, PackLinksToFilesAndSayLinksToFoldersAreNotFollowed) {
  const std::string a = put("t/a", 7);
  const std::string outside = put("o/f", 8);
  fs::create_symlink("a", dir.path() / "t/to-a");
  fs::create_symlink("../o/f", dir.path() / "t/to-f");
  fs::create_symlink("../o", dir.path() / "t/to-o");
  fs::create_symlink("..", dir.path() / "t/up");  // a loop, if it were followed
  fs::create_symlink("o", dir.path() / "lo");
  const RunResult result = run({"create", "out.arc", "t", "lo"});
  EXPECT_EQ(result.err,
            "tovrik-tool: t/to-o: a link to a folder; not followed\n"
            "tovrik-tool: t/up: a link to a folder; not followed\n"
            "tovrik-tool: lo: a link to a folder; not followed\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path() / "out.arc"),
            build_archive({{"t/a", a}, {"t/to-a", a}, {"t/to-f", outside}}));

  // "lo/" is the folder, as the system resolves it.
  const RunResult through = run({"create", "out.arc", "lo/"});
  EXPECT_EQ(through.err, "");
  EXPECT_EQ(read_file(dir.path() / "out.arc"), build_archive({{"lo/f", outside}}));

  fs::create_symlink("gone", dir.path() / "t/dangling");
  const RunResult dangling = run({"create", "new.arc", "t"});
  EXPECT_EQ(dangling.err,
            "tovrik-tool: t/dangling: No such file or directory\n"
            "tovrik-tool: t/to-o: a link to a folder; not followed\n"
            "tovrik-tool: t/up: a link to a folder; not followed\n");
  EXPECT_EQ(dangling.status, 1);
  EXPECT_FALSE(made("new.arc"));
}
#endif

// A path that cannot become an entry stops the run before anything is
// written, every one of them named; --skip-unfit packs the rest and names
// what it left out, with status 0. Exactly 12 bytes are allowed, 13 refused.
TEST_F(Folders, NameEveryPathThatCannotBecomeAnEntry) {
  const std::string twelve = put("d/abcdefghij", 9);  // 12 bytes
  put("d/abcdefghijk", 10);                           // 13
  put("d/s/abcdefghi", 11);                           // 13
  const std::string short_one = put("d/s/x", 12);
  put("d/longer-name/x", 13);
  // The length said, and the way out unless --skip-unfit takes it.
  const std::vector<std::string> refusals = {
      "d/abcdefghijk: name is 13 bytes; at most 12",
      "d/longer-name/x: name is 15 bytes; at most 12",
      "d/s/abcdefghi: name is 13 bytes; at most 12",
  };
  const std::string way_out = " (use -C to drop a leading folder, or --skip-unfit)";
  std::vector<std::string> fifo;
  if (!on_windows) {
    make_fifo(dir.path() / "d/fifo");  // never opened, so nothing waits for a writer
    fifo.emplace_back("d/fifo: not a regular file");
  }
  std::vector<std::string> expected = {refusals[0]};
  expected.insert(expected.end(), fifo.begin(), fifo.end());
  expected.insert(expected.end(), refusals.begin() + 1, refusals.end());

  const std::string old_archive = build_archive({{"old", "bytes"}});
  add("out.arc", old_archive);
  const RunResult stopped = run({"create", "out.arc", "d", "missing"});
  std::string said;
  for (const std::string& line : expected) {
    said += "tovrik-tool: " + shown(line) + (line.ends_with("at most 12") ? way_out : "") + "\n";
  }
  EXPECT_EQ(stopped.err, said + "tovrik-tool: missing: No such file or directory\n");
  EXPECT_EQ(stopped.status, 1);
  EXPECT_EQ(read_file(dir.path() / "out.arc"), old_archive);

  const RunResult skipped = run({"create", "out.arc", "d", "--skip-unfit"});
  said.clear();
  for (const std::string& line : expected) {
    said += "tovrik-tool: " + shown(line) + "; left out\n";
  }
  EXPECT_EQ(skipped.err, said);
  EXPECT_EQ(skipped.status, 0);
  EXPECT_EQ(read_file(dir.path() / "out.arc"),
            build_archive({{"d/abcdefghij", twelve}, {"d/s/x", short_one}}));
}

// -C takes the paths relative to DIR and names them without it; the archive
// stays where the command line names it. --exclude leaves out the names a
// pattern matches, or whose end after a '/' it matches, and a whole folder.
TEST_F(Folders, TakePathsRelativeToADirectoryLessTheExcluded) {
  const std::string a = put("src/t/a.bin", 14);
  put("src/t/a.tmp", 15);
  put("src/t/sub/b.tmp", 16);
  const std::string c = put("src/t/sub/c", 17);
  put("src/t/old/d", 18);
  const std::string e = put("src/e", 19);
  const RunResult result =
      run({"create", "-C", "src", "out.arc", "t", "e", "--exclude", "*.tmp", "--exclude", "old"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path() / "out.arc"),
            build_archive({{"t/a.bin", a}, {"t/sub/c", c}, {"e", e}}));
  EXPECT_FALSE(made("src/out.arc"));

  const RunResult missing = run({"create", "-C", "nowhere", "out.arc", "t"});
  EXPECT_EQ(missing.err, "tovrik-tool: t: No such file or directory\n");
  EXPECT_EQ(missing.status, 1);
}

// An archive inside the folder it packs is left out, and said, as it is when
// named as a FILE.
TEST_F(Folders, LeaveTheArchiveOutOfItsOwnFolder) {
  const std::string a = put("t/a", 20);
  add("t/x.arc", build_archive({{"old", "1"}}));
  const RunResult result = run({"create", "t/x.arc", "t"});
  EXPECT_EQ(result.err, "tovrik-tool: " + shown("t/x.arc") + ": the archive itself; left out\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path() / "t/x.arc"), build_archive({{"t/a", a}}));
}

// update takes folders too: each file found replaces the entries that unpack
// to it, in place, and the rest are appended in byte order.
TEST_F(Folders, UpdateFromAFolder) {
  add("test.arc", build_archive({{"t/b", "old b"}, {"keep", "k"}, {"./t/a", "old a"}}));
  const std::string a = put("t/a", 21);
  const std::string b = put("t/b", 22);
  const std::string c = put("t/c/d", 23);
  const RunResult result = run({"update", "test.arc", "t"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(archive(), build_archive({{"t/b", b}, {"keep", "k"}, {"./t/a", a}, {"t/c/d", c}}));

  // With -C, the files are those unpacking in DIR would write.
  add("test.arc", build_archive({{"t/a", "old"}}));
  const std::string moved = put("src/t/a", 24);
  const RunResult relative = run({"update", "-C", "src", "test.arc", "t", "--exclude", "a"});
  EXPECT_EQ(relative.status, 0);
  EXPECT_EQ(archive(), build_archive({{"t/a", "old"}}));
  const RunResult replaced = run({"update", "-C", "src", "test.arc", "t"});
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(archive(), build_archive({{"t/a", moved}}));
}

#ifndef _WIN32
// A folder of more files than an archive holds is refused before anything
// is written, with the count. (Not under Wine, which takes a quarter of an
// hour to make 65,536 files; the count is the library's on both systems.)
TEST_F(Folders, RefuseMoreFilesThanAnArchiveHolds) {
  fs::create_directory(dir.path() / "m");
  for (int i = 0; i <= 65535; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "m/%05x", i);
    add(name, "");
  }
  const RunResult result = run({"create", "out.arc", "m"});
  EXPECT_EQ(result.err,
            "tovrik-tool: out.arc: too many entries (65536); an archive holds at most 65535 (pack "
            "the rest into another archive)\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(made("out.arc"));
  fs::remove(dir.path() / "m/0ffff");
  const RunResult most = run({"create", "out.arc", "m"});
  EXPECT_EQ(most.err, "");
  EXPECT_EQ(most.status, 0);
  EXPECT_EQ(fs::file_size(dir.path() / "out.arc"), 2U + 16U * 65536U);
  add("test.arc", build_archive({{"one", "1"}}));
  const RunResult over = run({"update", "test.arc", "m"});
  EXPECT_EQ(over.err,
            "tovrik-tool: test.arc: too many entries (65536); an archive holds at most 65535 (pack "
            "the rest into another archive)\n");
  EXPECT_EQ(archive(), build_archive({{"one", "1"}}));
}

// A folder the user may not read cannot become entries: named, nothing
// written (as an unprivileged user, who cannot read it).
TEST_F(Folders, NameAFolderThatCannotBeRead) {
  put("t/a", 25);
  put("t/locked/b", 26);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir.path() / "t/locked", fs::perms::owner_all);
  const RunResult result = run({"create", "out.arc", "t"}, {.unprivileged = true});
  SKIP_UNLESS_SET_UP(result);
  EXPECT_EQ(result.err, "tovrik-tool: t/locked: Permission denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(made("out.arc"));
}

// A path given whose kind cannot even be asked (a folder on its way the user
// may not search) is named too, not dropped.
TEST_F(Folders, NameAGivenPathThatCannotBeLookedAt) {
  put("ok", 29);
  put("locked/f", 30);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  const RunResult result = run({"create", "out.arc", "ok", "locked/f"}, {.unprivileged = true});
  SKIP_UNLESS_SET_UP(result);
  EXPECT_EQ(result.err, "tovrik-tool: locked/f: Permission denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_FALSE(made("out.arc"));
}

// Another process swaps a folder being packed for a link to a folder
// elsewhere, over and over: its files are never packed, as they would be if
// a path below the folder were resolved again.
TEST_F(Folders, PackNothingThroughAFolderSwappedForALink) {
  put("t/in/f", 27);
  const std::string secret = "SECRET" + random_bytes(30, 28);
  fs::create_directories(dir.path() / "outside");
  add("outside/f", secret);
  fs::create_symlink(dir.path() / "outside", dir.path() / "t/other");
  const SwappingProcess swapping(dir.path() / "t/in", dir.path() / "t/other");
  for (int round = 0; round < 150; ++round) {
    const RunResult result = run({"create", "out.arc", "t", "--skip-unfit"});
    ASSERT_TRUE(result.status == 0 || result.status == 1) << result.err;
    if (fs::exists(dir.path() / "out.arc")) {
      ASSERT_EQ(read_file(dir.path() / "out.arc").find("SECRET"), std::string::npos)
          << "round " << round << ": " << result.err;
    }
  }
}
#endif

}  // namespace
}  // namespace tovrik::testing
