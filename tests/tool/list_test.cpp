// End-to-end tests of tovrik-tool's command line, list and test: each runs the
// built binary in a fresh directory and checks its exact output, its status,
// and that nothing was written.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// One archive with an entry of every fate, in a directory that holds "adir".
ArchiveSpec every_fate() {
  ArchiveSpec spec;
  spec.data = "abcdefghijkl";
  spec.records = {{"A.TXT", 0}, {"dup", 3},      {"dup", 5},     {"", 6},
                  {"../up", 7}, {"test.arc", 8}, {"nodir/x", 9}, {"adir", 10},
                  {"big", 11},  {"cut", 10},     {"far", 5000}};
  spec.end_offset = 5010;
  return spec;
}

class Tool : public ::testing::Test {
 protected:
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_tovrik_tool(dir.path(), args, options);
  }
  [[nodiscard]] Files files() const { return snapshot(dir.path()); }

  ScratchDir dir;
};

// The listing says what unpacking here would do with each entry, and writes
// nothing: not even the entries that tovrik would write.
TEST_F(Tool, ListSaysWhatUnpackingHereDoes) {
  const std::string archive = build_raw_archive(every_fate());
  write_file(dir.path() / "test.arc", archive);
  fs::create_directory(dir.path() / "adir");
  const Files before = files();
  const RunResult result = run({"list", "test.arc"});
  EXPECT_EQ(
      result.out,
      "INDEX      OFFSET        SIZE  NAME          UNPACKING HERE\n"
      "    0           0           3  A.TXT         written\n"
      "    1           3           2  dup           replaced by entry 2\n"
      "    2           5           1  dup           written\n"
      "    3           6           1                skipped: empty name\n"
      "    4           7           1  ../up         skipped: unsafe name\n"
      "    5           8           1  test.arc      skipped: the archive itself\n"
      "    6           9           1  nodir/x       lost: No such file or directory\n"
      "    7          10           1  adir          lost: Is a directory\n"
      "    8          11          -1  big           lost: entry size of 2 GiB or more is not unpacked\n"
      "    9          10        4990  cut           lost: archive ends inside entry data (2 of 4990 bytes present)\n"
      "   10        5000          10  far           lost: entry starts beyond the end of the archive\n"
      "11 entries: 2 written, 1 replaced, 3 skipped, 5 lost\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(files(), before);
}

// The JSON document holds the same facts for scripts: names as UTF-8 (U+FFFD
// for bytes that are not) and as exact hex, numbers as the listing reads them.
TEST_F(Tool, ListJsonHoldsTheSameFacts) {
  ArchiveSpec spec = every_fate();
  spec.records[0].name =
      "\xFF"
      "a\xC3\xA9";
  write_file(dir.path() / "test.arc", build_raw_archive(spec));
  fs::create_directory(dir.path() / "adir");
  const RunResult result = run({"list", "--json", "test.arc"});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["archive"], "test.arc");
  EXPECT_EQ(document["table_complete"], true);
  ASSERT_EQ(document["entries"].size(), 11U);
  const nlohmann::json& first = document["entries"][0];
  EXPECT_EQ(first["name"],
            "\xEF\xBF\xBD"
            "a\xC3\xA9");
  EXPECT_EQ(first["name_hex"], "ff61c3a9");
  EXPECT_EQ(first["start"], 2 + 16 * 12);
  EXPECT_EQ(first["outcome"], "written");
  EXPECT_EQ(document["entries"][1]["outcome"], "replaced");
  EXPECT_EQ(document["entries"][1]["replaced_by"], 2);
  EXPECT_TRUE(document["entries"][2]["replaced_by"].is_null());
  EXPECT_EQ(document["entries"][8]["size"], -1);
  EXPECT_EQ(document["entries"][8]["outcome"], "too-large");
  EXPECT_EQ(document["entries"][9]["present"], 2);
  EXPECT_EQ(document["entries"][9]["outcome"], "cut-short");
  const char* words[] = {"written",     "replaced",    "written",      "empty-name",
                         "unsafe-name", "the-archive", "no-directory", "is-directory",
                         "too-large",   "cut-short",   "beyond-end"};
  for (std::size_t i = 0; i < 11; ++i) {
    EXPECT_EQ(document["entries"][i]["outcome"], words[i]) << i;
    EXPECT_EQ(document["entries"][i]["index"], i);
  }
  EXPECT_EQ(document["summary"]["lost"], 5);
}

// A table cut short is listed as far as it goes and said to be cut; an archive
// that cannot be opened is one line.
TEST_F(Tool, ListReportsACutTableAndAMissingArchive) {
  const std::string archive = build_archive({{"one", "1"}, {"two", "2"}});
  write_file(dir.path() / "test.arc", archive.substr(0, 2 + 16 * 2 + 4));
  const RunResult cut = run({"list", "test.arc"});
  EXPECT_EQ(
      cut.out,
      "INDEX      OFFSET        SIZE  NAME          UNPACKING HERE\n"
      "    0           0           1  one           lost: entry starts beyond the end of the archive\n"
      "1 entry: 0 written, 0 replaced, 0 skipped, 1 lost\n");
  EXPECT_EQ(cut.err, "tovrik-tool: test.arc: the table is cut short after 1 entry\n");
  EXPECT_EQ(cut.status, 1);
  const nlohmann::json document = nlohmann::json::parse(run({"list", "--json", "test.arc"}).out);
  EXPECT_EQ(document["table_complete"], false);

  const RunResult missing = run({"list", "missing.arc"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tovrik-tool: missing.arc: No such file or directory\n");
  EXPECT_EQ(missing.status, 1);
}

// test prints only the problems; replaced entries are noted, not failed.
TEST_F(Tool, TestSaysOnlyTheProblems) {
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

// The command line: help and version for the tool and each subcommand, and a
// malformed line is status 2 with one line on standard error.
TEST_F(Tool, AnswersItsCommandLine) {
  const RunResult version = run({"--version"});
  EXPECT_EQ(version.out, "tovrik-tool 1.0.0\n");
  EXPECT_EQ(version.status, 0);
  for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"},
                                               {"list", "--help"},
                                               {"test", "-h"},
                                               {"extract", "--help"}}) {
    const RunResult result = run(help);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Usage: tovrik-tool"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
  }
  EXPECT_NE(run({"extract", "--help"}).out.find("-C,--directory DIR"), std::string::npos);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } malformed[] = {
      {{}, "tovrik-tool: command line: A subcommand is required (see tovrik-tool --help)\n"},
      {{"list"}, "tovrik-tool: command line: ARCHIVE is required (see tovrik-tool --help)\n"},
      {{"unpack", "x"},
       "tovrik-tool: command line: unknown subcommand 'unpack' (list, test, extract, create, "
       "update or delete; see tovrik-tool --help)\n"},
      {{"list", "a", "--bogus"},
       "tovrik-tool: command line: The following argument was not expected: --bogus (see "
       "tovrik-tool --help)\n"},
  };
  for (const auto& c : malformed) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 2);
  }
  const RunResult lost = run({"--help"}, {.out = Channel::full_device});
  SKIP_UNLESS_SET_UP(lost);
  EXPECT_EQ(lost.err, "tovrik-tool: standard output: No space left on device\n");
  EXPECT_EQ(lost.status, 1);
}

}  // namespace
}  // namespace tovrik::testing
