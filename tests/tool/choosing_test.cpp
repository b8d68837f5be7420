// Which entries a subcommand's NAMEs pick (exact names, or shell patterns
// with --wildcards, less --exclude), extract -O, and test --json.

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> names_of_every_fate = {
    "A.TXT", "dup", "dup", "", "../up", "test.arc", "nodir/x", "adir", "big", "cut", "far"};

class Choosing : public ToolTest {
 protected:
  // Names with '/', a '*', bytes above 0x7F, a duplicate and a near miss.
  void SetUp() override {
    for (std::size_t i = 0; i < names.size(); ++i) {
      entries.emplace_back(names[i], random_bytes(20 + i, static_cast<std::uint32_t>(100 + i)));
    }
    add("test.arc", build_archive(entries));
  }
  [[nodiscard]] std::string bytes_of(std::size_t index) const { return entries[index].second; }

  [[nodiscard]] bool has_gnu_tar() const {
    return !on_windows &&
           run_program("/bin/sh", dir.path(), {"-c", "tar --version | grep -q GNU"}).status == 0;
  }
  // A random tree of about 200 files below tree/, in src/a0, src/a1, src/b
  // (and src itself), doc and s, packed by GNU tar as t.tar and by create as
  // p.arc, the files in the same order.
  void make_nested_tree(std::uint32_t seed) {
    std::mt19937 random(seed);
    const std::vector<std::string> folders = {"src/a0", "src/a1", "src/b", "doc", "s", "src"};
    const std::vector<std::string> ends = {".h", ".c", ".txt", ""};
    std::set<std::string> made;
    for (int k = 0; k < 300; ++k) {
      const std::string& folder = folders[random() % folders.size()];
      std::string name = folder;  // appended: GCC 12 warns falsely of "lit" + string at -O3
      name.append(1, '/').append(1, static_cast<char>('x' + random() % 3));
      name.append(std::to_string(random() % 10)).append(ends[random() % ends.size()]);
      if (name.size() <= 12 && made.insert(name).second) {
        fs::create_directories((dir.path() / "tree" / name).parent_path());
        write_file(dir.path() / "tree" / name,
                   random_bytes(random() % 50, static_cast<std::uint32_t>(k)));
      }
    }
    ASSERT_EQ(run_program("/bin/sh", dir.path(), {"-c", "tar -cf t.tar -C tree src doc s"}).status,
              0);
    // The files in tar's order, which is the folders' own, so that where two
    // paths meet the same entry comes last in both.
    ASSERT_EQ(
        run_program("/bin/sh", dir.path(), {"-c", "tar -tf t.tar | grep -v '/$' > order"}).status,
        0);
    ASSERT_EQ(run({"create", "p.arc", "-C", "tree", "-T", "order"}).status, 0);
  }

  // "été.txt" as the command line spells it here: UTF-8, or on Windows code
  // page 1252 (Wine's default).
  const std::vector<std::string> names = {
      "a.txt",     "b.TXT", "d/x.txt",
      "d/e/y.txt", "st*r",  on_windows ? "\xE9t\xE9.txt" : "\xC3\xA9t\xC3\xA9.txt",
      "a.txt",     "d/z",   "dd/x",
      "a.txtx"};
  std::vector<std::pair<std::string, std::string>> entries;
};

// extract -O writes the picked entries' bytes to standard output in table
// order (for each name its last entry), and nothing to disk.
TEST_F(Choosing, PicksByExactNameOrPattern) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::size_t> written;  // entries whose bytes come out, in order
    std::string err;
  };
  const Case cases[] = {
      {{"a.txt"}, {6}, ""},
      {{"a.txt", "a.txt"}, {6}, ""},         // a NAME given twice picks it once
      {{"d/z", "d", "d/z"}, {2, 3, 7}, ""},  // and within a folder given too
      {{"st*r"}, {4}, ""},                   // without --wildcards a '*' is itself
      {{"st*"},
       {},
       "tovrik-tool: st*: not in the archive (use --wildcards to take it as a pattern)\n"},
      {{"d"}, {2, 3, 7}, ""},  // a folder: every entry below it, not dd/x
      {{"d/"}, {2, 3, 7}, ""},
      {{"d/e"}, {3}, ""},
      {{"e"}, {}, "tovrik-tool: e: not in the archive\n"},
      {{"--wildcards", "*.txt"}, {2, 3, 5, 6}, ""},  // '*' takes '/' too, as tar's does
      {{"--wildcards", "d/*"}, {2, 3, 7}, ""},
      {{"--wildcards", "d/*/*"}, {3}, ""},
      {{"--wildcards", "*/*.txt"}, {2, 3}, ""},
      {{"--wildcards", "?.txt"}, {6}, ""},
      {{"--wildcards", "?/?"}, {3, 7}, ""},  // d/e, the folder of d/e/y.txt, and d/z
      {{"--wildcards", "[ab].*"}, {1, 6, 9}, ""},
      {{"--wildcards", "st[*]r"}, {4}, ""},
      {{"--wildcards", "\xC3\xA9*"}, {5}, ""},
      {{"--wildcards", "*.txt", "a.txt*"}, {2, 3, 5, 6, 9}, ""},  // each entry once
      {{"--wildcards", "*.none", "d/?"}, {3, 7}, "tovrik-tool: *.none: matches no entry\n"},
      {{"--wildcards", "*", "--exclude", "*.txt"}, {1, 4, 7, 8, 9}, ""},
      {{"--wildcards", "d*/*", "--exclude", "x*"}, {3, 7}, ""},  // the end after a '/'
      {{"--exclude", "d"}, {1, 4, 5, 6, 8, 9}, ""},              // "d" and all below it
      {{"--exclude", "e"}, {1, 2, 4, 5, 6, 7, 8, 9}, ""},
      {{"--exclude", "x"}, {1, 2, 3, 4, 5, 6, 7, 9}, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& arg : c.args) {
      trace += arg + " ";
    }
    SCOPED_TRACE(trace);
    std::vector<std::string> args = {"extract", "test.arc", "-O"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = run(args);
    std::vector<std::size_t> order = c.written;
    std::sort(order.begin(), order.end());
    std::string expected;
    for (const std::size_t index : order) {
      expected += bytes_of(index);
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
    EXPECT_EQ(files().size(), 1U);  // the archive alone
  }
}

// On a nested tree, every NAME (a pattern with --wildcards, or a file's or a
// folder's exact name) picks exactly the members GNU tar picks from a tar of
// the same tree: '*' and '?' reach across '/', and a folder picks all below.
TEST_F(Choosing, PicksWhatGnuTarPicks) {
  if (!has_gnu_tar()) {
    GTEST_SKIP() << "needs GNU tar";
  }
  make_nested_tree(383);
  const auto sorted_files = [](const std::string& lines) {
    std::istringstream in(lines);
    std::vector<std::string> files;
    for (std::string line; std::getline(in, line);) {
      if (!line.ends_with('/')) {
        files.push_back(line);
      }
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const std::vector<std::vector<std::string>> asked = {
      {"--wildcards", "*.h"},
      {"--wildcards", "src/*"},
      {"--wildcards", "src/a?/*.c"},
      {"--wildcards", "*/x*"},
      {"--wildcards", "[sd]*/*.h"},
      {"--wildcards", "*a1*"},
      {"--wildcards", "?rc/*"},
      {"--wildcards", "*/*/*"},
      {"--wildcards", "s*"},
      {"--wildcards", "src/[!a]*"},
      {"--wildcards", "*.txt", "*.c"},
      {"--wildcards", "?"},
      {"src/a0"},
      {"src"},
      {"doc/"},
      {"s", "src/b"},
  };
  for (const std::vector<std::string>& given : asked) {
    std::string shown;
    for (const std::string& name : given) {
      shown += "'" + name + "' ";
    }
    SCOPED_TRACE(shown);
    const RunResult tar = run_program("/bin/sh", dir.path(), {"-c", "tar -tf t.tar " + shown});
    std::vector<std::string> args = {"list", "--names", "p.arc"};
    args.insert(args.end(), given.begin(), given.end());
    const RunResult ours = run(args);
    EXPECT_EQ(ours.status, tar.status) << ours.err << tar.err;
    EXPECT_EQ(sorted_files(ours.out), sorted_files(tar.out));
    EXPECT_FALSE(sorted_files(ours.out).empty());
  }
}

// --strip-components N writes what GNU tar's writes from a tar of the same
// tree: the first N folders of each path left out, an entry with no more
// skipped, and where two paths become one, the later entry's bytes (src/x1
// and doc/x1 are both x1 with 1), on one thread or many.
TEST_F(Choosing, StripsLeadingFoldersAsGnuTarDoes) {
  if (!has_gnu_tar()) {
    GTEST_SKIP() << "needs GNU tar";
  }
  make_nested_tree(619);
  const std::vector<std::vector<std::string>> asked = {
      {}, {"src"}, {"--wildcards", "*.h"}, {"src/a0", "doc"}};
  for (const std::string strip : {"0", "1", "2", "3"}) {
    for (const std::vector<std::string>& picked : asked) {
      for (const std::string jobs : {"1", "8"}) {
        std::string shown;
        for (const std::string& name : picked) {
          shown += " '" + name + "'";
        }
        SCOPED_TRACE("--strip-components " + strip + shown + " -j " + jobs);
        fs::remove_all(dir.path() / "by-tar");
        fs::remove_all(dir.path() / "ours");
        fs::create_directories(dir.path() / "by-tar");
        const RunResult tar =
            run_program("/bin/sh", dir.path(),
                        {"-c", "tar -xf t.tar -C by-tar --strip-components " + strip + shown});
        ASSERT_EQ(tar.status, 0) << tar.err;
        std::vector<std::string> args = {
            "extract", "p.arc", "-C", "ours", "-j", jobs, "--strip-components", strip};
        args.insert(args.end(), picked.begin(), picked.end());
        const RunResult ours = run(args);
        EXPECT_EQ(ours.err, "");
        EXPECT_EQ(ours.status, 0);
        std::map<std::string, std::string> ours_files = snapshot(dir.path() / "ours");
        std::map<std::string, std::string> tar_files = snapshot(dir.path() / "by-tar");
        std::erase_if(tar_files, [](const auto& file) { return file.first.ends_with('/'); });
        std::erase_if(ours_files, [](const auto& file) { return file.first.ends_with('/'); });
        EXPECT_EQ(ours_files, tar_files);
        if (strip == "3") {
          EXPECT_TRUE(ours_files.empty());  // no file lies three folders deep
        } else {
          EXPECT_FALSE(ours_files.empty());
        }
      }
    }
  }
  // -O writes the bytes of those with a path left; the library refuses the
  // others by name.
  const RunResult shown = run({"extract", "test.arc", "-O", "--strip-components", "1"});
  EXPECT_EQ(shown.out, bytes_of(2) + bytes_of(3) + bytes_of(7) + bytes_of(8));
  EXPECT_EQ(shown.status, 0);
}

// -X FILE adds the patterns of FILE, one per line (empty lines skipped), to
// those --exclude gives; a FILE that cannot be read stops the run by its name
// before anything is written.
TEST_F(Choosing, TakesExcludedPatternsFromAFile) {
  add("patterns", "*.txt\n\nd/z\r\n");
  add("more", "st*\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::size_t> written;
  };
  const Case cases[] = {
      {{"-X", "patterns"}, {1, 4, 8, 9}},
      {{"--exclude-from", "patterns", "-X", "more"}, {1, 8, 9}},
      {{"-X", "more", "--exclude", "dd"}, {1, 2, 3, 5, 6, 7, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = {"extract", "test.arc", "-O"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = run(args);
    std::string expected;
    for (const std::size_t index : c.written) {
      expected += bytes_of(index);
    }
    EXPECT_EQ(result.out, expected);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
  }
  fs::create_directories(dir.path() / "d");
  add("d/keep.txt", "k");
  add("d/f", "f");
  const RunResult packed = run({"create", "new.arc", "-X", "patterns", "d"});
  EXPECT_EQ(packed.err, "");
  ASSERT_EQ(packed.status, 0);
  EXPECT_EQ(run({"list", "--names", "new.arc"}).out, "d/f\n");
  for (const std::string command : {"create", "extract"}) {
    SCOPED_TRACE(command);
    const Files before = files();
    const RunResult missing = run({command, command == "create" ? "x.arc" : "test.arc", "-X",
                                   "absent", command == "create" ? "d" : "a.txt"});
    EXPECT_EQ(missing.err, "tovrik-tool: absent: No such file or directory\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(files(), before);
  }
}

// A name stored with '\' is extracted on Windows into the folder before it,
// as one with '/' is: there a pattern and --exclude reach it by either
// separator, as the folder it lands in; elsewhere '\' is a byte of the name.
TEST_F(Choosing, PatternsTakeTheSeparatorsExtractionTakes) {
  const std::vector<std::pair<std::string, std::string>> stored = {
      {"m\\e", "1"}, {"m/f", "2"}, {"n\\g", "3"}, {"mm\\h", "4"}};
  add("sep.arc", build_archive(stored));
  struct Case {
    std::vector<std::string> args;
    std::string here;  // the bytes extract -O writes on this system
  };
  const Case cases[] = {
      {{"--wildcards", "m\\*"}, on_windows ? "12" : "1"},
      {{"--wildcards", "m/*"}, on_windows ? "12" : "2"},
      {{"--wildcards", "*"}, "1234"},  // '*' takes a separator, whichever it is
      {{"--wildcards", "*\\?"}, on_windows ? "1234" : "134"},
      {{"--exclude", "m"}, on_windows ? "34" : "134"},
      {{"--exclude", "g"}, on_windows ? "124" : "1234"},
      {{"--exclude", "*\\e"}, on_windows ? "234" : "234"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    std::vector<std::string> args = {"extract", "sep.arc", "-O"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = run(args);
    EXPECT_EQ(result.out, c.here);
    EXPECT_EQ(result.err, c.here.empty() ? "tovrik-tool: *: matches no entry\n" : "");
  }
}

// delete takes every entry a pattern picks, duplicates too; list and test
// look only at the picked entries; a pattern that picks none changes nothing.
TEST_F(Choosing, PatternsPickForEverySubcommand) {
  const std::string before = archive();
  const RunResult none = run({"delete", "test.arc", "--wildcards", "*.txt", "q*"});
  EXPECT_EQ(none.err, "tovrik-tool: q*: matches no entry\n");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(archive(), before);

  const RunResult listed = run({"list", "test.arc", "--wildcards", "d/*"});
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find(" d/x.txt "), std::string::npos);
  EXPECT_NE(listed.out.find(" d/z "), std::string::npos);
  EXPECT_NE(listed.out.find(" d/e/y.txt "), std::string::npos);
  EXPECT_EQ(listed.out.find("a.txt"), std::string::npos);
  EXPECT_NE(listed.out.find("\n3 entries, "), std::string::npos);
  EXPECT_EQ(run({"list", "test.arc", "d"}).out, listed.out);  // the folder, as a NAME

  // Entry 0 is replaced by entry 6: a note, only when entry 0 is picked.
  const RunResult tested = run({"test", "test.arc", "--wildcards", "a*"});
  EXPECT_EQ(tested.err, "tovrik-tool: entry 0 (a.txt): note: replaced by entry 6\n");
  EXPECT_EQ(tested.status, 0);
  const RunResult one = run({"test", "test.arc", "b.TXT"});
  EXPECT_EQ(one.err, "");
  EXPECT_EQ(one.status, 0);

  const RunResult removed = run({"delete", "test.arc", "--wildcards", "*.txt", "dd"});
  EXPECT_EQ(removed.err, "");
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(archive(), build_archive({entries[1], entries[4], entries[7], entries[9]}));
  const RunResult folder = run({"delete", "test.arc", "d"});  // a folder and all below it
  EXPECT_EQ(folder.err, "");
  EXPECT_EQ(archive(), build_archive({entries[1], entries[4], entries[9]}));
}

// -O writes a cut entry's bytes as far as the archive holds them, then names
// it, and goes on; bytes pass unchanged through a pipe (no line ends
// translated, on Windows either).
TEST_F(Choosing, WritesEntriesToStandardOutputAsFarAsTheyGo) {
  const std::string binary = std::string("a\r\nb\nc\x1A\r\r\n\0\xFF", 12) + random_bytes(3000, 29);
  ArchiveSpec spec;
  spec.data = binary + "whole" + "cut";
  spec.records = {{"bin", 0},
                  {"whole", static_cast<std::uint32_t>(binary.size())},
                  {"cut", static_cast<std::uint32_t>(binary.size() + 5)},
                  {"far", 90000}};
  spec.end_offset = 90010;
  add("cut.arc", build_raw_archive(spec));
  const RunResult result = run({"extract", "-O", "cut.arc"});
  EXPECT_EQ(result.out, binary + "whole" + "cut");
  EXPECT_EQ(result.err, "tovrik-tool: cut: archive ends inside entry data (3 of " +
                            std::to_string(90000 - binary.size() - 5) +
                            " bytes present)\n"
                            "tovrik-tool: far: entry starts beyond the end of the archive\n");
  EXPECT_EQ(result.status, 1);
  const RunResult one = run({"extract", "cut.arc", "--to-stdout", "bin"});
  EXPECT_EQ(one.out, binary);
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(files().size(), 2U);
  // -v would print names among the bytes, and -C and -k speak of files.
  for (const std::string other : {"-v", "-C", "-k"}) {
    std::vector<std::string> args = {"extract", "cut.arc", "-O", other};
    if (other == "-C") {
      args.emplace_back("out");
    }
    const RunResult refused = run(args);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("excludes --to-stdout"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.status, 2);
  }
  EXPECT_EQ(files().size(), 2U);
}

#ifndef _WIN32
// Piped into another program, the bytes are the entry's.
TEST_F(Choosing, PipesAnEntryIntoAnotherProgram) {
  add("e.bin", bytes_of(3));
  const RunResult result =
      run_program("/bin/sh", dir.path(),
                  {"-c", "\"$0\" extract -O test.arc d/e/y.txt | cmp - e.bin && echo same",
                   tovrik_tool_binary()});
  EXPECT_EQ(result.out, "same\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  // A full standard output is a failure, named.
  const RunResult full =
      run_program("/bin/sh", dir.path(),
                  {"-c", "\"$0\" extract -O test.arc a.txt > /dev/full", tovrik_tool_binary()});
  EXPECT_EQ(full.err, "tovrik-tool: standard output: No space left on device\n");
  EXPECT_EQ(full.status, 1);
}
#endif

// test --json: list's document for the entries test reports, each with its
// finding, the summary of every picked entry, and the verdict.
TEST_F(Choosing, TestSaysItsFindingsAsJson) {
  fs::create_directory(dir.path() / "adir");
  add("fates.arc", build_raw_archive(every_fate()));
  const RunResult result = run({"test", "--unpacker", "--json", "fates.arc"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 1);
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document["archive"], "fates.arc");
  EXPECT_EQ(document["table_complete"], true);
  EXPECT_TRUE(document["table_problem"].is_null());
  EXPECT_EQ(document["verdict"], "problems");
  // The archive here is fates.arc: "test.arc" is an entry like any other.
  const std::vector<int> reported = {1, 3, 4, 6, 7, 8, 9, 10};
  ASSERT_EQ(document["entries"].size(), reported.size());
  for (std::size_t i = 0; i < reported.size(); ++i) {
    EXPECT_EQ(document["entries"][i]["index"], reported[i]);
    EXPECT_EQ(document["entries"][i]["problem"], reported[i] != 1);
  }
  EXPECT_EQ(document["entries"][0]["finding"], "note: replaced by entry 2");
  EXPECT_EQ(document["entries"][0]["outcome"], "replaced");
  EXPECT_EQ(document["entries"][1]["finding"], "skipped: empty name");
  EXPECT_EQ(document["summary"]["entries"], 11);
  EXPECT_EQ(document["summary"]["lost"], 5);
  // The text run says the same findings, one line each.
  const RunResult text = run({"test", "--unpacker", "fates.arc"});
  std::string said;
  for (const nlohmann::json& entry : document["entries"]) {
    said += "tovrik-tool: entry " + std::to_string(entry["index"].get<int>()) + " (" +
            names_of_every_fate[entry["index"].get<std::size_t>()] +
            "): " + entry["finding"].get<std::string>() + "\n";
  }
  EXPECT_EQ(text.err, said);

  const RunResult sound = run({"test", "--unpacker", "--json", "fates.arc", "A.TXT"});
  EXPECT_EQ(sound.status, 0);
  const nlohmann::json picked = nlohmann::json::parse(sound.out);
  EXPECT_EQ(picked["verdict"], "sound");
  EXPECT_EQ(picked["entries"].size(), 0U);
  EXPECT_EQ(picked["summary"]["entries"], 1);

  add("cut.arc", build_archive({{"a", "1"}}).substr(0, 20));
  const RunResult cut = run({"test", "--json", "cut.arc"});
  EXPECT_EQ(cut.err, "tovrik-tool: cut.arc: the table is cut short after 0 entries\n");
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(nlohmann::json::parse(cut.out)["table_problem"],
            "the table is cut short after 0 entries");
}

}  // namespace
}  // namespace tovrik::testing
