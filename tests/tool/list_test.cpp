// tovrik-tool list: the table of entries and their fates, and the JSON
// document with the same facts; nothing is ever written.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class List : public ToolTest {};

// By default the listing says what extract would do into an empty folder,
// which only the table decides; -C DIR what it would do there, among the
// files already there. It writes nothing, not even the folder.
TEST_F(List, SaysWhatExtractingDoes) {
  const std::string archive = build_raw_archive(every_fate());
  write_file(dir.path() / "test.arc", archive);
  fs::create_directory(dir.path() / "adir");
  const Files before = files();
  const std::string lost_by_size =
      "    8          11          -1  big           lost: entry size of 2 GiB or more is not "
      "unpacked\n"
      "    9          10        4990  cut           lost: archive ends inside entry data (2 "
      "of 4990 bytes present)\n"
      "   10        5000          10  far           lost: entry starts beyond the end of the "
      "archive\n";
  const RunResult empty = run({"list", "test.arc"});
  EXPECT_EQ(empty.out,
            "INDEX      OFFSET        SIZE  NAME          EXTRACTING\n"
            "    0           0           3  A.TXT         written\n"
            "    1           3           2  dup           replaced by entry 2\n"
            "    2           5           1  dup           written\n"
            "    3           6           1                skipped: empty name\n"
            "    4           7           1  ../up         skipped: unsafe name\n"
            "    5           8           1  test.arc      written\n"
            "    6           9           1  nodir/x       written\n"
            "    7          10           1  adir          written\n" +
                lost_by_size +
                "11 entries, 4294972306 bytes: 5 written, 1 replaced, 2 skipped, 3 lost\n");
  EXPECT_EQ(empty.err, "");
  EXPECT_EQ(empty.status, 0);
  const RunResult here = run({"list", "-C", ".", "test.arc"});
  EXPECT_EQ(here.out,
            "INDEX      OFFSET        SIZE  NAME          EXTRACTING INTO DIR\n"
            "    0           0           3  A.TXT         written\n"
            "    1           3           2  dup           replaced by entry 2\n"
            "    2           5           1  dup           written\n"
            "    3           6           1                skipped: empty name\n"
            "    4           7           1  ../up         skipped: unsafe name\n"
            "    5           8           1  test.arc      skipped: the archive itself\n"
            "    6           9           1  nodir/x       written\n"
            "    7          10           1  adir          lost: Is a directory\n" +
                lost_by_size +
                "11 entries, 4294972306 bytes: 3 written, 1 replaced, 3 skipped, 4 lost\n");
  EXPECT_EQ(here.status, 0);
  const RunResult into_new = run({"list", "-C", "new/deeper", "test.arc"});
  std::string into_new_expected = empty.out;
  into_new_expected.replace(into_new_expected.find("EXTRACTING"), 10, "EXTRACTING INTO DIR");
  EXPECT_EQ(into_new.out, into_new_expected);
  EXPECT_EQ(files(), before);
}

// -h shows the sizes and their total as ls -h does; the rest of the table
// stays, and -h is no help here (--help is).
TEST_F(List, ShowsSizesForPeople) {
  add("sizes.arc", build_archive({{"none", ""},
                                  {"k", std::string(1536, 'k')},
                                  {"m", std::string(std::size_t{3} << 20U, 'm')}}));
  const RunResult human = run({"list", "-h", "sizes.arc"});
  EXPECT_EQ(human.out,
            "INDEX      OFFSET        SIZE  NAME          EXTRACTING\n"
            "    0           0           0  none          written\n"
            "    1           0        1.5K  k             written\n"
            "    2        1536        3.0M  m             written\n"
            "3 entries, 3.1M: 3 written, 0 replaced, 0 skipped, 0 lost\n");
  EXPECT_EQ(human.err, "");
  EXPECT_EQ(run({"list", "--human-readable", "sizes.arc"}).out, human.out);
  EXPECT_NE(run({"list", "sizes.arc"}).out.find("3 entries, 3147264 bytes: 3 written"),
            std::string::npos);
  EXPECT_EQ(run({"list", "-h", "--names", "sizes.arc"}).status, 2);
  EXPECT_NE(run({"list", "--help"}).out.find("-h,--human-readable"), std::string::npos);
  EXPECT_EQ(run({"help", "list"}).out, run({"list", "--help"}).out);
}

// With --unpacker, the listing says what tovrik ARCHIVE would do here with
// each entry, and writes nothing: not even the entries that tovrik would
// write.
TEST_F(List, SaysWhatUnpackingHereDoes) {
  const std::string archive = build_raw_archive(every_fate());
  write_file(dir.path() / "test.arc", archive);
  fs::create_directory(dir.path() / "adir");
  const Files before = files();
  const RunResult result = run({"list", "--unpacker", "test.arc"});
  EXPECT_EQ(result.out,
            "INDEX      OFFSET        SIZE  NAME          UNPACKING HERE\n"
            "    0           0           3  A.TXT         written\n"
            "    1           3           2  dup           replaced by entry 2\n"
            "    2           5           1  dup           written\n"
            "    3           6           1                skipped: empty name\n"
            "    4           7           1  ../up         skipped: unsafe name\n"
            "    5           8           1  test.arc      skipped: the archive itself\n"
            "    6           9           1  nodir/x       lost: No such file or directory\n"
            "    7          10           1  adir          lost: Is a directory\n"
            "    8          11          -1  big           lost: entry size of 2 GiB or more is not "
            "unpacked\n"
            "    9          10        4990  cut           lost: archive ends inside entry data (2 "
            "of 4990 bytes present)\n"
            "   10        5000          10  far           lost: entry starts beyond the end of the "
            "archive\n"
            "11 entries, 4294972306 bytes: 2 written, 1 replaced, 3 skipped, 5 lost\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(files(), before);
}

// An entry that opens its file and then loses its bytes (too large, beyond
// the end, cut short) is lost, and a later entry of the same file still
// replaces what it left: list says both, and tovrik does both.
TEST_F(List, SaysAnEntryIsLostAndReplacedInOneFile) {
  ArchiveSpec spec;                     // each size is the next offset minus this one, modulo 2^32
  spec.records = {{"f", 0x8000'0000U},  // 2 GiB
                  {"f", 0},             // "abcd"
                  {"h", 4},             // 8 bytes, 6 of them there
                  {"s", 12},            // wraps: 2 GiB or more
                  {"h", 2},             // "cdefghij"
                  {"g", 10},            // 1 byte, beyond the end
                  {"t", 11},            // wraps
                  {"g", 1}};            // "bc"
  spec.end_offset = 3;
  spec.data = "abcdefghij";
  const std::string archive = build_raw_archive(spec);
  write_file(dir.path() / "test.arc", archive);
  const RunResult result = run({"list", "--unpacker", "--json", "test.arc"});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  const std::vector<std::pair<std::string, nlohmann::json>> expected = {
      {"too-large", 1},     {"written", nullptr}, {"cut-short", 4},       {"too-large", nullptr},
      {"written", nullptr}, {"beyond-end", 7},    {"too-large", nullptr}, {"written", nullptr}};
  ASSERT_EQ(document["entries"].size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE("entry " + std::to_string(k));
    EXPECT_EQ(document["entries"][k]["outcome"], expected[k].first);
    EXPECT_EQ(document["entries"][k]["replaced_by"], expected[k].second);
  }
  const RunResult unpacked = run_tovrik(dir.path(), {"test.arc"});
  const std::string too_large = ": entry size of 2 GiB or more is not unpacked\n";
  const std::string ends = ": archive ends inside entry data\n";
  EXPECT_EQ(unpacked.err, "tovrik: f" + too_large + "tovrik: h" + ends + "tovrik: s" + too_large +
                              "tovrik: g" + ends + "tovrik: t" + too_large);
  EXPECT_EQ(files(), (Files{{"test.arc", archive},
                            {"f", "abcd"},
                            {"h", "cdefghij"},
                            {"s", ""},
                            {"g", "bc"},
                            {"t", ""}}));
}

// The JSON document holds the same facts for scripts: names as UTF-8 (U+FFFD
// for bytes that are not; on Windows as the code page decodes them) and as exact hex, numbers as
// the listing reads them.
TEST_F(List, JsonHoldsTheSameFacts) {
  ArchiveSpec spec = every_fate();
  spec.records[0].name =
      "\xFF"
      "a\xC3\xA9";
  write_file(dir.path() / "test.arc", build_raw_archive(spec));
  fs::create_directory(dir.path() / "adir");
  const RunResult result = run({"list", "--unpacker", "--json", "test.arc"});
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["archive"], "test.arc");
  EXPECT_EQ(document["run"], "unpack");
  EXPECT_TRUE(document["directory"].is_null());
  EXPECT_EQ(document["keep"], false);
  const nlohmann::json into =
      nlohmann::json::parse(run({"list", "--json", "-C", "out", "-k", "test.arc"}).out);
  EXPECT_EQ(into["run"], "extract");
  EXPECT_EQ(into["directory"], "out");
  EXPECT_EQ(into["keep"], true);
  EXPECT_TRUE(
      nlohmann::json::parse(run({"list", "--json", "test.arc"}).out)["directory"].is_null());
  EXPECT_EQ(document["table_complete"], true);
  ASSERT_EQ(document["entries"].size(), 11U);
  const nlohmann::json& first = document["entries"][0];
  // The characters the file gets: on Windows (code page 1252 here) every byte is one.
  EXPECT_EQ(first["name"], on_windows ? "\xC3\xBF"
                                        "a\xC3\x83\xC2\xA9"
                                      : "\xEF\xBF\xBD"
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
  EXPECT_EQ(document["entries"][10]["present"], 0);
  EXPECT_EQ(document["entries"][9]["start"], 2 + 16 * 12 + 10);
  EXPECT_EQ(
      document["summary"],
      nlohmann::json::parse(
          R"({"entries": 11, "written": 2, "replaced": 1, "skipped": 3, "lost": 5, "special": 0})"));
}

// A name's DEL and C1 controls, which JSON lets stand raw but a terminal
// obeys, are escaped; the document is the same. The table pads the NAME
// column by the characters a terminal shows.
TEST_F(List, ShowsNamesAsATerminalSeesThem) {
  add("test.arc",
      build_archive({{"a\x7f\xc2\x9b\xc3\xa9", "1"}, {"\xc3\xa9t\xc3\xa9", "2"}, {"x", "3"}}));
  const RunResult json = run({"list", "--json", "test.arc"});
  if (on_windows) {  // code page 1252 here: its C1 controls are the few bytes it leaves unused
    add("c1.arc", build_archive({{"a\x7f\x81\xe9", "1"}}));
    const RunResult c1 = run({"list", "--json", "c1.arc"});
    EXPECT_NE(c1.out.find("\"name\": \"a\\u007f\\u0081\xc3\xa9\""), std::string::npos) << c1.out;
  } else {
    EXPECT_NE(json.out.find("\"name\": \"a\\u007f\\u009b\xc3\xa9\""), std::string::npos)
        << json.out;
    EXPECT_EQ(nlohmann::json::parse(json.out)["entries"][0]["name"], "a\x7f\xc2\x9b\xc3\xa9");
  }
  EXPECT_EQ(json.out.find('\x7f'), std::string::npos);
  const RunResult table = run({"list", "test.arc"});
  EXPECT_EQ(table.out,
            "INDEX      OFFSET        SIZE  NAME          EXTRACTING\n"
            "    0           0           1  a\x7f\xc2\x9b\xc3\xa9          written\n"
            "    1           1           1  \xc3\xa9t\xc3\xa9           written\n"
            "    2           2           1  x             written\n"
            "3 entries, 3 bytes: 3 written, 0 replaced, 0 skipped, 0 lost\n");
}

// An archive that is no file to read a table from is named for what it is.
TEST_F(List, NamesAnArchiveThatCannotBeRead) {
  if (on_windows) {
    GTEST_SKIP() << "Windows opens no directory as a file";
  }
  fs::create_directory(dir.path() / "folder");
  const RunResult folder = run({"list", "folder"});
  EXPECT_EQ(folder.out, "");
  EXPECT_EQ(folder.err, "tovrik-tool: folder: Is a directory\n");
  EXPECT_EQ(folder.status, 1);
  // A pipe is read as it comes (see Pipes): this one's table is cut short.
  const RunResult piped =
      run_program("/bin/sh", dir.path(),
                  {"-c", "printf '\\001\\000' | \"$0\" list /dev/stdin", tovrik_tool_binary()});
  EXPECT_EQ(piped.err, "tovrik-tool: /dev/stdin: the table is cut short after 0 entries\n");
  EXPECT_EQ(piped.status, 1);
}

// A table cut short is listed as far as it goes and said to be cut; an archive
// that cannot be opened is one line.
TEST_F(List, ReportsACutTableAndAMissingArchive) {
  const std::string archive = build_archive({{"one", "1"}, {"two", "2"}});
  write_file(dir.path() / "test.arc", archive.substr(0, 2 + 16 * 2 + 4));
  const RunResult cut = run({"list", "test.arc"});
  EXPECT_EQ(cut.out,
            "INDEX      OFFSET        SIZE  NAME          EXTRACTING\n"
            "    0           0           1  one           lost: entry starts beyond the end of the "
            "archive\n"
            "1 entry, 1 byte: 0 written, 0 replaced, 0 skipped, 1 lost\n");
  EXPECT_EQ(cut.err, "tovrik-tool: test.arc: the table is cut short after 1 entry\n");
  EXPECT_EQ(cut.status, 1);
  const nlohmann::json document = nlohmann::json::parse(run({"list", "--json", "test.arc"}).out);
  EXPECT_EQ(document["table_complete"], false);

  const RunResult missing = run({"list", "missing.arc"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tovrik-tool: missing.arc: No such file or directory\n");
  EXPECT_EQ(missing.status, 1);
}

// --names writes one line per entry that no name can break in two: on a
// pipe a line feed in a name is "\n" and a backslash "\\"; on a terminal
// both are masked as every control is; with -0 each name is written as it
// is, ended by a NUL byte, for scripts and completion. An unsafe name is a
// name too, and a repeated one is listed each time.
TEST_F(List, NamesOneLineEachOrNulEnded) {
  ArchiveSpec spec;
  spec.data = "abcdefg";
  spec.records = {{"two\nlines", 0}, {"back\\slash", 1}, {"a b", 2}, {"caf\xc3\xa9", 3},
                  {"../up", 4},      {"a b", 5},         {"\\n", 6}};
  spec.end_offset = 7;
  write_file(dir.path() / "test.arc", build_raw_archive(spec));
  const RunResult piped = run({"list", "--names", "test.arc"});
  EXPECT_EQ(piped.out, "two\\nlines\nback\\\\slash\na b\ncaf\xc3\xa9\n../up\na b\n\\\\n\n");
  EXPECT_EQ(piped.err, "");
  EXPECT_EQ(piped.status, 0);

  for (const char* null : {"-0", "--null"}) {
    const RunResult ended = run({"list", "--names", null, "test.arc"});
    EXPECT_EQ(ended.out,
              std::string("two\nlines\0back\\slash\0a b\0caf\xc3\xa9\0../up\0a b\0\\n\0", 44));
    EXPECT_EQ(ended.status, 0);
  }
  const RunResult picked = run({"list", "--names", "-0", "test.arc", "a b"});
  EXPECT_EQ(picked.out, std::string("a b\0a b\0", 8));

#ifndef _WIN32
  const RunResult shown = run({"list", "--names", "test.arc"}, {.out = Channel::terminal});
  EXPECT_EQ(shown.out, "two?lines\nback\\slash\na b\ncaf\xc3\xa9\n../up\na b\n\\n\n");
#endif

  const RunResult alone = run({"list", "-0", "test.arc"});
  EXPECT_EQ(alone.out, "");
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--names"), std::string::npos) << alone.err;
}

}  // namespace
}  // namespace tovrik::testing
