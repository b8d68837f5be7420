// tovrik-tool test: only the problems, and status 0 exactly when tovrik
// would write every entry in full in that directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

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

// test's lost entries as tovrik names them: "tovrik: NAME: REASON" for each
// line "tovrik-tool: entry K (NAME): lost: REASON".
std::string as_tovrik_says(const std::string& test_err) {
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

// As an unprivileged user, with links that dangle or loop and files and
// directories the user may not write, test's verdict and every reason it
// predicts are what a real tovrik run then says; a run that test calls sound
// ends 0.
TEST_F(TestCommand, AgreesWithTovrikAsAnUnprivilegedUser) {
  if (on_windows) {
    GTEST_SKIP() << "POSIX permissions and links";
  }
  const auto read_only = [](const fs::path& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> prepare;
    std::vector<std::string> names;
  } cases[] = {
      {"sound", [](const fs::path&) {}, {"a", "b"}},
      {"dangling link",
       [](const fs::path& d) { fs::create_symlink("nodir/x", d / "f"); },
       {"a", "f"}},
      {"link loop", [](const fs::path& d) { fs::create_symlink("f", d / "f"); }, {"f", "a"}},
      {"read-only file",
       [&](const fs::path& d) {
         write_file(d / "ro", "old");
         read_only(d / "ro");
       },
       {"ro"}},
      {"link to a read-only file",
       [&](const fs::path& d) {
         write_file(d / "ro", "old");
         read_only(d / "ro");
         fs::create_symlink("ro", d / "to-ro");
       },
       {"to-ro", "b"}},
      {"unwritable directory",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         write_file(d / "sub" / "old", "writable");
         fs::permissions(d / "sub" / "old", fs::perms::all);
         fs::permissions(d / "sub",
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       },
       {"sub/new", "sub/old"}},
      {"a dangling link into an unwritable directory",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         fs::permissions(d / "sub",
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         fs::create_symlink("sub/new", d / "f");
       },
       {"f"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir place;
    fs::permissions(place.path(), fs::perms::all);  // the unprivileged user may write here
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : c.names) {
      entries.emplace_back(name, random_bytes(3, static_cast<std::uint32_t>(entries.size())));
    }
    write_file(place.path() / "test.arc", build_archive(entries));
    c.prepare(place.path());
    const RunOptions unprivileged{.unprivileged = true};
    const RunResult test = run_tovrik_tool(place.path(), {"test", "test.arc"}, unprivileged);
    SKIP_UNLESS_SET_UP(test);
    const RunResult unpacked = run_tovrik(place.path(), {"test.arc"}, unprivileged);
    SKIP_UNLESS_SET_UP(unpacked);
    EXPECT_EQ(as_tovrik_says(test.err), unpacked.err);
    EXPECT_EQ(test.status, unpacked.status == 0 ? 0 : 1) << test.err;
    EXPECT_EQ(unpacked.status == 0, std::string(c.what) == "sound");
  }
}

// Entries that land in one file through a link to the directory, a second
// spelling or hard links replace each other, as tovrik's run shows.
TEST_F(TestCommand, SeesOneFileUnderEverySpelling) {
  if (on_windows) {
    GTEST_SKIP() << "POSIX links";
  }
  fs::create_directory_symlink(".", dir.path() / "l");
  add("h1", "old");
  fs::create_hard_link(dir.path() / "h1", dir.path() / "h2");
  const std::string archive = build_archive({{"l/a", "first"},
                                             {"a", "second"},
                                             {"h1", "third"},
                                             {"h2", "fourth"},
                                             {"./b", "fifth"},
                                             {"b", "sixth"}});
  add("test.arc", archive);
  const RunResult test = run({"test", "test.arc"});
  EXPECT_EQ(test.err,
            "tovrik-tool: entry 0 (l/a): note: replaced by entry 1\n"
            "tovrik-tool: entry 2 (h1): note: replaced by entry 3\n"
            "tovrik-tool: entry 4 (./b): note: replaced by entry 5\n");
  EXPECT_EQ(test.status, 0);
  ASSERT_EQ(run_tovrik(dir.path(), {"test.arc"}).status, 0);
  EXPECT_EQ(read_file(dir.path() / "a"), "second");
  EXPECT_EQ(read_file(dir.path() / "h1"), "fourth");
  EXPECT_EQ(read_file(dir.path() / "b"), "sixth");
}

}  // namespace
}  // namespace tovrik::testing
