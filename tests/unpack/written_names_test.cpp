// Which names the unpack run writes: never an unsafe one or the archive
// itself, only into directories that exist, and on Windows by its rules.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "unpack_fixture.hpp"
#include "unpack_model.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

// Names that could reach outside the directory, and the empty name, are listed
// and silently skipped; the walk goes on and nothing appears anywhere.
TEST_F(Unpack, NeverWritesUnsafeNames) {
  // An absolute name of its own, so that no other run's files are taken for it.
  const std::string absolute = "/tmp/" + dir.path().filename().string().substr(12, 7);
  const std::vector<std::string> unsafe = {"",        "../escape", absolute,   "\\back",
                                           "C:drive", "a/../b",    "a\\..\\b", ".."};
  std::vector<std::pair<std::string, std::string>> entries;
  std::string expected_out;
  std::size_t offset = 0;
  for (const std::string& name : unsafe) {
    entries.emplace_back(name, "bad");
    expected_out += listing(name, static_cast<std::int64_t>(offset), 3);
    offset += 3;
  }
  entries.emplace_back("good", "ok");
  expected_out += listing("good", static_cast<std::int64_t>(offset), 2);

  fs::create_directories(dir.path() / "inner" / "a");
  const std::string archive = build_archive(entries);
  write_file(dir.path() / "inner" / "test.arc", archive);
  const RunResult result = run_tovrik(dir.path() / "inner", {"test.arc"});
  EXPECT_EQ(result.out, expected_out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, ok);
  EXPECT_EQ(
      files(),
      (Files{{"inner/", ""}, {"inner/a/", ""}, {"inner/test.arc", archive}, {"inner/good", "ok"}}));
  EXPECT_FALSE(fs::exists(absolute));
}

// A name with a directory part is written when the directory exists; missing
// directories are not created, and that entry is reported as lost.
TEST_F(Unpack, WritesIntoExistingDirectoriesOnly) {
  fs::create_directory(dir.path() / "sub");
  const std::string archive = build_archive({{"sub/x", "in"}, {"nodir/y", "lost"}, {"z", "!"}});
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, listing("sub/x", 0, 2) + listing("nodir/y", 2, 4) + listing("z", 6, 1));
  EXPECT_EQ(result.err, "tovrik: nodir/y: No such file or directory\n");
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"sub/", ""}, {"sub/x", "in"}, {"z", "!"}}));
}

// However the archive is named — its own name, another spelling, a hard link
// or a symbolic link; on Windows also another case and its short 8.3 name — an
// entry of that name is listed, never written, and the archive stays intact for
// the entries after it.
TEST_F(Unpack, NeverOverwritesTheArchive) {
  std::vector<std::string> spellings = {"test.arch", "./test.arch", "hard.arc"};
  if (on_windows) {
    spellings.insert(spellings.end(), {".\\test.arch", "TEST.ARCH"});
  } else {
    spellings.emplace_back("soft.arc");
  }
  for (const std::string& name : spellings) {
    SCOPED_TRACE(name);
    fs::remove_all(dir.path());
    fs::create_directory(dir.path());
    write_file(dir.path() / "test.arch", "");
    const std::string short_name = short_name_of(dir.path() / "test.arch");
    for (const std::string& written : {name, short_name}) {
      if (written.empty()) {
        continue;  // no short names here
      }
      SCOPED_TRACE(written);
      const std::string archive = build_archive({{written, "clobber"}, {"after", "fine"}});
      write_file(dir.path() / "test.arch", archive);
      fs::remove(dir.path() / "hard.arc");
      fs::create_hard_link(dir.path() / "test.arch", dir.path() / "hard.arc");
      Files expected{{"test.arch", archive}, {"hard.arc", archive}, {"after", "fine"}};
      if (!on_windows) {
        fs::remove(dir.path() / "soft.arc");
        fs::create_symlink("test.arch", dir.path() / "soft.arc");
        expected["soft.arc"] = "-> test.arch";
      }
      const RunResult result = run_tovrik(dir.path(), {"test.arch"});
      EXPECT_EQ(result.out, listing(written, 0, 7) + listing("after", 7, 4));
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, ok);
      EXPECT_EQ(files(), expected);
    }
  }
}

// In a directory the user cannot write, every entry is still listed, none is
// written, and each is reported.
TEST_F(Unpack, ReportsAnUnwritableDirectory) {
  const std::string archive = build_archive({{"one", "1"}, {"two", "22"}});
  write_file(dir.path() / "test.arc", archive);
  fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec |
                                  fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  const RunResult result = run_tovrik(dir.path(), {"test.arc"}, {.unprivileged = true});
  SKIP_UNLESS_SET_UP(result);
  EXPECT_EQ(result.out, listing("one", 0, 1) + listing("two", 1, 2));
  EXPECT_EQ(result.err,
            "tovrik: one: Permission denied\n"
            "tovrik: two: Permission denied\n");
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}}));
}

// On Windows a name that would reach a device or a hidden stream is treated
// like any unsafe name: listed, never written, no message.
TEST_F(Unpack, WindowsSkipsDevicesAndStreams) {
  if (!on_windows) {
    GTEST_SKIP() << "Windows' name rules";
  }
  fs::create_directory(dir.path() / "sub");
  const std::string archive = build_archive({{"nul.txt", "1"},
                                             {"CON", "2"},
                                             {"Com1.dat", "3"},
                                             {"CON .txt", "4"},
                                             {"sub\\aux", "5"},
                                             {"ab:stream", "6"},
                                             {"good", "7"}});
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, listing("nul.txt", 0, 1) + listing("CON", 1, 1) +
                            listing("Com1.dat", 2, 1) + listing("CON .txt", 3, 1) +
                            listing("sub\\aux", 4, 1) + listing("ab:stream", 5, 1) +
                            listing("good", 6, 1));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, ok);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"sub/", ""}, {"good", "7"}}));
}

// On Windows a name the file system would store under another name, or not at
// all, is not written and is reported lost, so no file appears under a name
// other than the one listed.
TEST_F(Unpack, WindowsLosesNamesItCannotHold) {
  if (!on_windows) {
    GTEST_SKIP() << "Windows' name rules";
  }
  const std::string archive =
      build_archive({{"dot.", "1"}, {"space ", "2"}, {"what?", "3"}, {"dir./x", "4"}, {"ok", "5"}});
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, listing("dot.", 0, 1) + listing("space ", 1, 1) + listing("what?", 2, 1) +
                            listing("dir./x", 3, 1) + listing("ok", 4, 1));
  EXPECT_EQ(result.err,
            "tovrik: dot.: Windows would drop the dot or space that ends a name part\n"
            "tovrik: space : Windows would drop the dot or space that ends a name part\n"
            "tovrik: what?: Windows does not allow < > \" | ? * in names\n"
            "tovrik: dir./x: Windows would drop the dot or space that ends a name part\n");
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"ok", "5"}}));
}

// A name only a directory can have is never opened as a file, so nothing is
// written under another name: Windows opens "x\." as "x", which would take
// the second entry's bytes. Each is lost as its directory decides.
TEST_F(Unpack, NeverOpensANameOnlyADirectoryCanHave) {
  fs::create_directory(dir.path() / "d");
  std::vector<std::pair<std::string, std::string>> entries = {
      {"x", "first"}, {"x/.", "second"}, {"t/", "third"}, {"d/.", "fourth"}, {"m/.", "fifth"}};
  if (on_windows) {
    entries.emplace_back("x\\.", "sixth");
    entries.emplace_back("d\\", "seventh");
  }
  const std::string archive = build_archive(entries);
  const RunResult result = unpack(archive);
  std::string expected_err =
      "tovrik: x/.: Not a directory\n"
      "tovrik: t/: Is a directory\n"
      "tovrik: d/.: Is a directory\n"
      "tovrik: m/.: No such file or directory\n";
  if (on_windows) {
    expected_err += "tovrik: x\\.: Not a directory\ntovrik: d\\: Is a directory\n";
  }
  EXPECT_EQ(result.err, expected_err);
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(files(), (Files{{"d/", ""}, {"test.arc", archive}, {"x", "first"}}));
}

// The archive's path comes from the wide command line, so a name the ANSI code
// page cannot spell still opens that file; entry names with high bytes become
// files through the code page, and read back as the same bytes.
TEST_F(Unpack, WindowsOpensWidePathsAndWritesCodePageNames) {
  if (!on_windows) {
    GTEST_SKIP() << "Windows' code pages";
  }
  const std::string archive = build_archive({{"caf\xE9", "bytes"}});
  const std::u8string wide_name = u8"\u0442\u0435\u0441\u0442.arc";
  write_file(dir.path() / fs::path(wide_name), archive);
  const RunResult result =
      run_tovrik(dir.path(), {std::string(wide_name.begin(), wide_name.end())});
  EXPECT_EQ(result.out, listing("caf\xE9", 0, 5));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, ok);
  EXPECT_EQ(read_file(entry_file(dir.path(), "caf\xE9")), "bytes");
}

}  // namespace
}  // namespace tovrik::testing
