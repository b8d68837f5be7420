// End-to-end tests of tovrik-tool extract: each runs the built binary and
// checks its exact output, its status and the exact files it left.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

class Extract : public ::testing::Test {
 protected:
  // The archive lies beside the target directory "out", which exists.
  void SetUp() override { fs::create_directory(dir.path() / "out"); }
  RunResult extract(const std::string& archive, std::vector<std::string> args,
                    const RunOptions& options = {}) {
    write_file(dir.path() / "test.arc", archive);
    args.insert(args.begin(), {"extract", "test.arc", "-C", "out"});
    return run_tovrik_tool(dir.path(), args, options);
  }
  [[nodiscard]] Files out() const { return snapshot(dir.path() / "out"); }

  ScratchDir dir;
};

// Every entry goes into the directory, its missing directories created; -v
// names each as it is written; a duplicated name ends with its last entry.
TEST_F(Extract, WritesEveryEntryIntoTheDirectory) {
  const std::string archive = build_archive({{"a.txt", "first"},
                                             {"sub/deep/b", random_bytes(300, 0x7E)},
                                             {"a.txt", "second"},
                                             {"e", ""}});
  const RunResult result = extract(archive, {"-v"});
  EXPECT_EQ(result.out, "sub/deep/b\na.txt\ne\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(out(), (Files{{"a.txt", "second"},
                          {"e", ""},
                          {"sub/", ""},
                          {"sub/deep/", ""},
                          {"sub/deep/b", random_bytes(300, 0x7E)}}));
}

// Named entries only, the last of a duplicated name; a name the archive lacks
// is reported and the others are still extracted.
TEST_F(Extract, WritesOnlyTheNamedEntries) {
  const std::string archive = build_archive({{"x", "1"}, {"y", "2"}, {"x", "3"}, {"z", "4"}});
  const RunResult result = extract(archive, {"x", "nothere", "z"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "tovrik-tool: nothere: not in the archive\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(out(), (Files{{"x", "3"}, {"z", "4"}}));
}

// Unsafe names, the empty name, the archive itself and entries whose bytes
// the archive does not hold whole are never written, and each is named; the
// others are extracted.
TEST_F(Extract, NamesEveryEntryItDoesNotWrite) {
  ArchiveSpec spec;
  spec.data = "0123456789";
  spec.records = {{"../up", 0}, {"", 1}, {"../test.arc", 2}, {"good", 3}, {"big", 5}, {"cut", 4}};
  spec.end_offset = 20;
  const std::string archive = build_raw_archive(spec);
  const RunResult result = extract(archive, {});
  EXPECT_EQ(result.err,
            "tovrik-tool: ../up: unsafe name\n"
            "tovrik-tool: : empty name\n"
            "tovrik-tool: ../test.arc: unsafe name\n"
            "tovrik-tool: big: entry size of 2 GiB or more is not unpacked\n"
            "tovrik-tool: cut: archive ends inside entry data (6 of 16 bytes present)\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(out(), (Files{{"good", "34"}}));
  EXPECT_EQ(read_file(dir.path() / "test.arc"), archive);

  // The archive inside the target directory, by its own name.
  write_file(dir.path() / "out" / "self.arc", archive);
  const RunResult self = run_tovrik_tool(dir.path() / "out", {"extract", "self.arc", "self.arc"});
  EXPECT_EQ(self.err, "tovrik-tool: self.arc: not in the archive\n");
  const std::string named_self = build_archive({{"self.arc", "clobber"}});
  write_file(dir.path() / "out" / "self.arc", named_self);
  const RunResult itself = run_tovrik_tool(dir.path() / "out", {"extract", "self.arc"});
  EXPECT_EQ(itself.err, "tovrik-tool: self.arc: the archive itself\n");
  EXPECT_EQ(itself.status, 1);
  EXPECT_EQ(read_file(dir.path() / "out" / "self.arc"), named_self);
}

// An existing file is replaced only by a complete new one: when the entry
// cannot be written whole, the old file keeps its bytes and nothing partial is
// left; --keep leaves every existing file alone and says so.
TEST_F(Extract, ReplacesExistingFilesOnlyWhole) {
  write_file(dir.path() / "out" / "old", "old bytes");
  write_file(dir.path() / "out" / "kept", "kept bytes");
  ArchiveSpec spec;
  spec.data = "newkeep";
  spec.records = {{"old", 0}, {"kept", 3}};
  spec.end_offset = 7;
  const RunResult replaced = extract(build_raw_archive(spec), {"old"});
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(out(), (Files{{"kept", "kept bytes"}, {"old", "new"}}));

  const RunResult kept = extract(build_raw_archive(spec), {"--keep"});
  EXPECT_EQ(kept.err, "tovrik-tool: old: exists; kept\ntovrik-tool: kept: exists; kept\n");
  EXPECT_EQ(kept.status, 0);
  EXPECT_EQ(out(), (Files{{"kept", "kept bytes"}, {"old", "new"}}));

  // A directory in the way is no file to keep or replace, with --keep too.
  fs::create_directory(dir.path() / "out" / "dir");
  spec.records = {{"dir", 0}};
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--keep"}}) {
    const RunResult in_the_way = extract(build_raw_archive(spec), options);
    EXPECT_EQ(in_the_way.err, "tovrik-tool: dir: Is a directory\n");
    EXPECT_EQ(in_the_way.status, 1);
  }
  fs::remove(dir.path() / "out" / "dir");
  spec.records = {{"old", 0}, {"kept", 3}};

  // "old" runs past the end of the archive and "gone" starts beyond it.
  spec.records = {{"old", 1}, {"gone", 60}};
  spec.end_offset = 70;
  const RunResult cut = extract(build_raw_archive(spec), {});
  EXPECT_EQ(cut.err,
            "tovrik-tool: old: archive ends inside entry data (6 of 59 bytes present)\n"
            "tovrik-tool: gone: entry starts beyond the end of the archive\n");
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(out(), (Files{{"kept", "kept bytes"}, {"old", "new"}}));
}

// A table cut short is extracted as far as it goes, and said to be cut.
TEST_F(Extract, ExtractsACutTableAsFarAsItGoes) {
  const std::string whole = build_archive({{"empty", ""}, {"two", "22"}});
  const RunResult result = extract(whole.substr(0, 2 + 16 * 2 + 4), {});  // cut in the end record
  EXPECT_EQ(result.err, "tovrik-tool: test.arc: the table is cut short after 1 entry\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(out(), (Files{{"empty", ""}}));
}

// An entry that starts exactly where the archive ends is beyond its end; one
// byte earlier, it is cut short. The largest size an entry may have is not
// too large: with its bytes missing, it is cut short too.
TEST_F(Extract, TellsAnEntryAtTheVeryEndFromOneCutShort) {
  ArchiveSpec spec;
  spec.data = "abc";  // the archive ends at offset 3
  spec.records = {{"at-end", 3}, {"back", 4}, {"cut", 2}};
  spec.end_offset = 4;
  const RunResult result = extract(build_raw_archive(spec), {"at-end", "cut"});
  EXPECT_EQ(result.err,
            "tovrik-tool: at-end: entry starts beyond the end of the archive\n"
            "tovrik-tool: cut: archive ends inside entry data (1 of 2 bytes present)\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(out(), Files{});

  spec.records = {{"largest", 0}};
  spec.end_offset = 0x7FFF'FFFF;
  const RunResult largest = extract(build_raw_archive(spec), {});
  EXPECT_EQ(
      largest.err,
      "tovrik-tool: largest: archive ends inside entry data (3 of 2147483647 bytes present)\n");
  EXPECT_EQ(out(), Files{});
}

// A symbolic link at an entry's path is replaced by the file, and its target
// is untouched; a link on the way is an error for that entry alone.
TEST_F(Extract, NeverWritesThroughASymbolicLink) {
  if (on_windows) {
    GTEST_SKIP() << "makes POSIX symbolic links";
  }
  fs::create_directory(dir.path() / "elsewhere");
  write_file(dir.path() / "elsewhere" / "target", "untouched");
  fs::create_symlink("../elsewhere/target", dir.path() / "out" / "link");
  fs::create_directory_symlink("../elsewhere", dir.path() / "out" / "way");
  const std::string archive = build_archive({{"link", "file"}, {"way/x", "no"}, {"after", "ok"}});
  const RunResult result = extract(archive, {});
  EXPECT_EQ(result.err, "tovrik-tool: way/x: a symbolic link is on the way: way\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(out(), (Files{{"link", "file"}, {"way", "-> ../elsewhere"}, {"after", "ok"}}));
  EXPECT_EQ(snapshot(dir.path() / "elsewhere"), (Files{{"target", "untouched"}}));
}

// A file where an entry's path needs a directory is named, however deep the
// entry lies below it; the entries beside it are written.
TEST_F(Extract, NamesAFileOnTheWay) {
  write_file(dir.path() / "out" / "f", "kept");
  const std::string archive = build_archive({{"f/x", "1"}, {"f/d/y", "2"}, {"ok", "3"}});
  const RunResult result = extract(archive, {});
  EXPECT_EQ(result.err,
            "tovrik-tool: f/x: not a directory: f\ntovrik-tool: f/d/y: not a directory: f\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(out(), (Files{{"f", "kept"}, {"ok", "3"}}));
}

// A target directory that is missing is made, with its missing parents,
// each with the mode the creation mask leaves of 0777; a file where it, or a
// directory above it, would be is refused and nothing is made.
TEST_F(Extract, MakesAMissingDirectory) {
  const std::string bytes = random_bytes(700, 52);
  write_file(dir.path() / "test.arc", build_archive({{"a", bytes}, {"d/b", "2"}}));
  write_file(dir.path() / "file", "kept");
  const Files unpacked = {{"a", bytes}, {"d/", ""}, {"d/b", "2"}};
  const struct {
    std::string directory;
    std::vector<std::string> made;  // below dir, outermost first
    std::string err;
  } cases[] = {
      {"new", {"new"}, ""},
      {"one/two/three", {"one", "one/two", "one/two/three"}, ""},
      {"slash/", {"slash"}, ""},
      {"out/../up/x", {"up", "up/x"}, ""},
      {"file", {}, "tovrik-tool: file: Not a directory\n"},
      {"file/sub", {}, "tovrik-tool: file/sub: Not a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    const Files before = snapshot(dir.path());
    const RunResult result =
        run_tovrik_tool(dir.path(), {"extract", "test.arc", "-C", c.directory}, {.umask = 027});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    if (c.made.empty()) {
      EXPECT_EQ(snapshot(dir.path()), before);
      continue;
    }
    EXPECT_EQ(snapshot(dir.path() / c.made.back()), unpacked);
    for (const std::string& made : c.made) {
      if (!on_windows) {
        EXPECT_EQ(fs::status(dir.path() / made).permissions(), fs::perms(0750)) << made;
      }
    }
    fs::remove_all(dir.path() / c.made.front());
  }
}

// Names shown on a terminal are masked as tovrik masks them.
TEST_F(Extract, MasksNamesOnATerminal) {
  const std::string archive = build_archive({{"e\x1b[1m", "x"}});
  const RunResult shown = extract(archive, {"-v"}, {.out = Channel::terminal});
  SKIP_UNLESS_SET_UP(shown);
  EXPECT_EQ(shown.out, "e?[1m\n");
  EXPECT_EQ(out(), (Files{{"e\x1b[1m", "x"}}));
}

// What extract makes gets the modes the creation mask leaves: a new file and
// a replaced one 0666 less the mask, a directory 0777 less it; an existing
// directory keeps its mode.
TEST_F(Extract, GivesWhatItMakesTheModesTheUmaskLeaves) {
  if (on_windows) {
    GTEST_SKIP() << "POSIX modes";
  }
  const std::string archive =
      build_archive({{"new", "1"}, {"old", "2"}, {"sub/deep/f", "3"}, {"kept/g", "4"}});
  for (const int umask : {0022, 0077, 0027, 0002, 0}) {
    SCOPED_TRACE("umask " + std::to_string(umask));
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    write_file(dir.path() / "out" / "old", "old");
    fs::permissions(dir.path() / "out" / "old", fs::perms(0640));
    fs::create_directory(dir.path() / "out" / "kept");
    fs::permissions(dir.path() / "out" / "kept", fs::perms(0750));
    const RunResult result = extract(archive, {}, {.umask = umask});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto mode = [&](const char* name) {
      return static_cast<int>(fs::symlink_status(dir.path() / "out" / name).permissions());
    };
    EXPECT_EQ(mode("new"), 0666 & ~umask);
    EXPECT_EQ(mode("old"), 0666 & ~umask);
    EXPECT_EQ(mode("sub"), 0777 & ~umask);
    EXPECT_EQ(mode("sub/deep"), 0777 & ~umask);
    EXPECT_EQ(mode("sub/deep/f"), 0666 & ~umask);
    EXPECT_EQ(mode("kept"), 0750);
    EXPECT_EQ(mode("kept/g"), 0666 & ~umask);
    EXPECT_EQ(out(), (Files{{"new", "1"},
                            {"old", "2"},
                            {"sub/", ""},
                            {"sub/deep/", ""},
                            {"sub/deep/f", "3"},
                            {"kept/", ""},
                            {"kept/g", "4"}}));
  }
}

// An entry named as the archive itself is never written, with --keep too:
// it is named as the archive, not as a file kept, and the archive is whole.
TEST_F(Extract, NeverWritesTheArchiveItselfWithKeep) {
  const std::string archive = build_archive({{"a", "1"}, {"test.arc", "evil"}, {"b", "2"}});
  write_file(dir.path() / "test.arc", archive);
  for (const std::vector<std::string>& keep :
       {std::vector<std::string>{"-k"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(keep.empty() ? "without --keep" : "with --keep");
    fs::remove(dir.path() / "a");
    fs::remove(dir.path() / "b");
    std::vector<std::string> args = {"extract", "test.arc", "-C", "."};
    args.insert(args.end(), keep.begin(), keep.end());
    const RunResult result = run_tovrik_tool(dir.path(), args);
    EXPECT_EQ(result.err, "tovrik-tool: test.arc: the archive itself\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir.path() / "test.arc"), archive);
    EXPECT_EQ(read_file(dir.path() / "a"), "1");
    EXPECT_EQ(read_file(dir.path() / "b"), "2");
  }
}

}  // namespace
}  // namespace tovrik::testing
