// End-to-end tests of tovrik-tool create: each runs the built binaries in a
// fresh directory and checks the archive written (or not written), standard
// error, the exit status and, through tovrik, what the archive unpacks to.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.hpp"
#include "format/safe_name.hpp"
#include "platform/file.hpp"
#include "small_disk.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

RunResult create(const fs::path& directory, std::vector<std::string> args,
                 const RunOptions& options = {}) {
  args.insert(args.begin(), "create");
  return run_tovrik_tool(directory, args, options);
}

class Create : public ::testing::Test {
 protected:
  void add(const std::string& name, const std::string& bytes) const {
    write_file(dir.path() / name, bytes);
  }
  [[nodiscard]] Files files() const { return snapshot(dir.path()); }
#ifndef _WIN32
  // "big": a sparse gibibyte, which a create is still copying some
  // milliseconds after it begins to write.
  static constexpr std::uintmax_t big_size = std::uintmax_t{1} << 30U;
  void add_big() const {
    write_file(dir.path() / "big", "");
    fs::resize_file(dir.path() / "big", big_size);
  }
  // The temporaries the run holds once it holds one (or ten seconds on, none).
  [[nodiscard]] std::vector<fs::path> temporaries_once_writing(const Running& run) const {
    for (int wait = 0; wait < 20000 && temporaries_held(run, dir.path()).empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return temporaries_held(run, dir.path());
  }
#endif

  ScratchDir dir;
};

// The archive is laid out exactly: entries back to back from offset 0 in the
// order given, names as given, and an end record with an all-zero name.
TEST_F(Create, WritesTheArchiveLayout) {
  fs::create_directory(dir.path() / "d");
  add("a", "hi\n");
  add("d/b.bin", "\x80\xFF\x00z");
  add("empty", "");
  const RunResult result = create(dir.path(), {"out.arc", "d/b.bin", "empty", "a"});
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path() / "out.arc"),
            build_archive({{"d/b.bin", "\x80\xFF\x00z"}, {"empty", ""}, {"a", "hi\n"}}));
}

// Random sets of files, some in a subdirectory and some larger than the copy
// buffer, unpack to the same tree with the expected listing.
TEST_F(Create, RoundTripsThroughTovrik) {
  std::mt19937 random(20261222);
  const format::NameRules rules = platform::file_name_rules();
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The archive is written beside the source ("../set.arc"), so both are
    // in a scratch directory of their own.
    const ScratchDir work;
    const fs::path source = work.path() / "source";
    const fs::path target = work.path() / "target";
    fs::create_directories(source / "sub");
    fs::create_directories(target / "sub");
    Files expected{{"sub/", ""}};
    std::set<std::string> taken;
    std::vector<std::string> args{"--", "../set.arc"};  // names may start with '-'
    std::string expected_listing;
    std::size_t offset = 0;
    const int count = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < count; ++i) {
      const bool in_sub = random() % 4 == 0;
      const std::size_t length =
          std::uniform_int_distribution<std::size_t>(1, in_sub ? 8 : 12)(random);
      std::string name = in_sub ? "sub/" : "";
      for (std::size_t c = 0; c < length; ++c) {
        name += alphabet[random() % alphabet.size()];
      }
      // Names the system cannot hold, and names that only differ in case
      // (which are one file on Windows), are left out.
      std::string folded = name;
      std::transform(folded.begin(), folded.end(), folded.begin(),
                     [](char c) { return static_cast<char>(std::toupper(c)); });
      if (name == "." || name.ends_with("/.") || !format::is_safe_name(name, rules) ||
          !format::unholdable_reason(name, rules).empty() || !taken.insert(folded).second) {
        continue;
      }
      const std::size_t sizes[] = {0, 1, 100, 4096, 70000, 256 * 1024 + 1, 3 * 1024 * 1024};
      const std::size_t size = sizes[random() % 7] + random() % 3;
      const std::string bytes = random_bytes(size, static_cast<std::uint32_t>(random()));
      write_file(source / name, bytes);
      expected[name] = bytes;
      args.push_back(name);
      expected_listing +=
          listing(name, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(size));
      offset += size;
    }
    const RunResult packed = create(source, args);
    ASSERT_EQ(packed.err, "");
    ASSERT_EQ(packed.status, 0);
    fs::rename(source.parent_path() / "set.arc", target / "set.arc");
    const RunResult unpacked = run_tovrik(target, {"set.arc"});
    EXPECT_EQ(unpacked.out, expected_listing);
    EXPECT_EQ(unpacked.err, "");
    EXPECT_EQ(unpacked.status, 0);
    fs::remove(target / "set.arc");
    EXPECT_EQ(snapshot(target), expected);
  }
}

// Every refusal names its culprit in one line, exits with a non-zero status,
// and leaves no archive and no temporary file behind.
TEST_F(Create, RefusesWhatTovrikCouldNotUnpack) {
  fs::create_directory(dir.path() / "adir");
  add("ok", "fine");
  add("thirteen.char", "x");
  if (!on_windows) {  // names a POSIX system can hold, refused by name alone
    add("\\back", "x");
    add("C:drive", "x");
    fs::create_symlink("/dev/null", dir.path() / "device");
  }
  const std::string absolute = (dir.path() / "ok").string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  std::vector<Case> cases = {
      {{}, "tovrik-tool: command line: ARCHIVE is required (see tovrik-tool --help)\n", 2},
      {{"out.arc"},
       "tovrik-tool: command line: create needs a FILE or -T LIST (see tovrik-tool --help)\n",
       2},
      {{"-x", "out.arc", "ok"},
       "tovrik-tool: command line: The following argument was not expected: -x (see "
       "tovrik-tool --help)\n",
       2},
      {{"out.arc", "ok", "thirteen.char"},
       "tovrik-tool: thirteen.char: name is 13 bytes; at most 12 (rename it, or use "
       "--skip-unfit)\n",
       1},
      {{"out.arc", "ok", "missing"}, "tovrik-tool: missing: No such file or directory\n", 1},
      // Every path that cannot become an entry is named, not only the first.
      {{"out.arc", "thirteen.char", "ok", "missing"},
       "tovrik-tool: thirteen.char: name is 13 bytes; at most 12 (rename it, or use --skip-unfit)\n"
       "tovrik-tool: missing: No such file or directory\n",
       1},
  };
  if (on_windows) {
    cases.push_back({{"out.arc", "ok", "a."},
                     "tovrik-tool: a.: Windows would drop the dot or space that ends a name part: "
                     "tovrik would not unpack it\n",
                     1});
  } else {
    cases.push_back({{"out.arc", "device"}, "tovrik-tool: device: not a regular file\n", 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.back());
    const Files before = files();
    const RunResult result = create(dir.path(), c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(files(), before);
  }
  std::vector<std::string> unsafe = {"", absolute, "\\back", "C:drive", "../ok", "adir/../ok"};
  if (on_windows) {
    unsafe.insert(unsafe.end(), {"nul.txt", "CON", "adir/com1", "ok:stream"});
  }
  for (const std::string& name : unsafe) {
    SCOPED_TRACE(name);
    const Files before = files();
    const RunResult result = create(dir.path(), {"out.arc", "ok", name});
    const fs::path given(name);
    // (On Windows "\\back" is rooted too: at the current drive's root.)
    const bool rooted = name == absolute || (on_windows && name == "\\back");
    const std::string hint = rooted ? " (an absolute path: use -C " + given.root_path().string() +
                                          " " + given.relative_path().string() + ")"
                                    : "";
    EXPECT_EQ(result.err, "tovrik-tool: " + name +
                              (name.empty() ? ": empty name" : ": unsafe name") +
                              ": tovrik would not unpack it" + hint + "\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(files(), before);
  }
}

// An archive of no entries is made, as tar makes an empty one, but said:
// from an empty folder, or when --skip-unfit leaves every file out.
TEST_F(Create, SaysWhenTheArchiveHoldsNoEntries) {
  fs::create_directory(dir.path() / "empty");
  add("thirteen.char", "x");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"e.arc", "empty"}, {"e.arc", "--skip-unfit", "thirteen.char"}}) {
    SCOPED_TRACE(args.back());
    const RunResult made = create(dir.path(), args);
    EXPECT_NE(made.err.find("tovrik-tool: e.arc: no file to pack; the archive holds no entries\n"),
              std::string::npos)
        << made.err;
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(read_file(dir.path() / "e.arc"), build_archive({}));
  }
}

// -T with --null takes NUL-ended names, as find -print0 writes them: a name
// may hold a line feed then, and a leading "./" is dropped as ever.
TEST_F(Create, TakesANulEndedList) {
  if (on_windows) {
    GTEST_SKIP() << "a line feed in a file name";
  }
  add("two\nlines", "1");
  add("plain", "22");
  write_file(dir.path() / "list", std::string("./two\nlines\0plain\0\0", 20));
  const RunResult made = create(dir.path(), {"x.arc", "-T", "list", "--null"});
  EXPECT_EQ(made.err, "");
  ASSERT_EQ(made.status, 0);
  EXPECT_EQ(read_file(dir.path() / "x.arc"), build_archive({{"two\nlines", "1"}, {"plain", "22"}}));
  const RunResult alone = create(dir.path(), {"y.arc", "plain", "--null"});
  EXPECT_EQ(alone.status, 2);  // --null is -T's
}

// A leading "./" adds nothing to a stored name, as tar's habits expect: a
// folder given as "." (with -C too), "./a", "././b" and ".//c", and the
// lines `find .` writes, all store the names below the folder, and the tree
// comes back whole from extract; update takes "./a" as the file of "a".
TEST_F(Create, StoresNamesWithoutALeadingDot) {
  const Files tree = {{"a", "1"}, {"sub/b", "22"}, {"sub/deep/c", "333"}};
  for (const auto& [name, bytes] : tree) {
    fs::create_directories((dir.path() / "d" / name).parent_path());
    write_file(dir.path() / "d" / name, bytes);
  }
  const auto names_in = [&](const std::string& archive) {
    return run_tovrik_tool(dir.path(), {"list", "--names", archive}).out;
  };
  const std::string every = "a\nsub/b\nsub/deep/c\n";
  struct Case {
    const char* what;
    std::vector<std::string> args;  // tovrik-tool's, in the test's folder
    std::string command;            // or run by sh there; $T is tovrik-tool
    std::string names;
  };
  const std::vector<Case> cases = {
      {"-C d .", {"create", "x.arc", "-C", "d", "."}, "", every},
      {"./ prefixes", {"create", "../x.arc", "./a", "././sub/b", ".//sub/deep/c"}, "", every},
      {"./d/", {"create", "x.arc", "./d/"}, "", "d/a\nd/sub/b\nd/sub/deep/c\n"},
      {"cd d; .", {}, "cd d && $T create ../x.arc .", every},
      {"find . | -T -", {}, "cd d && find . -type f | sort | $T create ../x.arc -T -", every},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.args.empty() && on_windows) {
      continue;  // a POSIX shell's
    }
    const fs::path where =
        c.args.size() > 1 && c.args[1].starts_with("..") ? dir.path() / "d" : dir.path();
    const RunResult made = c.args.empty()
                               ? run_program("/bin/sh", dir.path(),
                                             {"-c", "T=\"$0\"; " + c.command, tovrik_tool_binary()})
                               : run_tovrik_tool(where, c.args);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(names_in("x.arc"), c.names);
    fs::remove_all(dir.path() / "out");
    ASSERT_EQ(run_tovrik_tool(dir.path(), {"extract", "x.arc", "-C", "out"}).status, 0);
    Files extracted = snapshot(dir.path() / "out");
    std::erase_if(extracted, [](const auto& file) { return file.first.ends_with('/'); });
    Files expected;
    for (const auto& [name, bytes] : tree) {
      expected[(c.names == every ? "" : "d/") + name] = bytes;
    }
    EXPECT_EQ(extracted, expected);
  }
  // update: "./a" is the file of the entry "a", and "./new" is appended as "new".
  ASSERT_EQ(run_tovrik_tool(dir.path() / "d", {"create", "../x.arc", "a"}).status, 0);
  write_file(dir.path() / "d" / "new", "4");
  write_file(dir.path() / "d" / "a", "changed");
  ASSERT_EQ(run_tovrik_tool(dir.path() / "d", {"update", "../x.arc", "./new", "./a"}).status, 0);
  EXPECT_EQ(read_file(dir.path() / "x.arc"), build_archive({{"a", "changed"}, {"new", "4"}}));
}

// Sizes and counts that the format cannot carry are refused before anything
// is copied (the large files here are sparse).
TEST_F(Create, RefusesArchivesBeyondTheFormatsLimits) {
  add("a", "x");
  const fs::path big = dir.path() / "big";
  write_file(big, "");
  fs::resize_file(big, std::uintmax_t{1} << 31U);
  const fs::path almost = dir.path() / "almost";
  write_file(almost, "");
  // With two entries the data base is 50, so the next entry would start at 2^31.
  fs::resize_file(almost, (std::uintmax_t{1} << 31U) - 50);
  // The largest entry there is; only the file after it no longer fits.
  const fs::path largest = dir.path() / "largest";
  write_file(largest, "");
  fs::resize_file(largest, (std::uintmax_t{1} << 31U) - 1);
  // Long lists come through -T, which no command line limits.
  std::string names;
  for (int i = 0; i < 65536; ++i) {
    names += "a\n";
  }
  write_file(dir.path() / "too-many", names);

  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"out.arc", "-T", "too-many"},
       "tovrik-tool: out.arc: too many entries (65536); an archive holds at most 65535 (pack the "
       "rest into another archive)\n"},
      {{"out.arc", "big"},
       "tovrik-tool: big: 2147483648 bytes; an entry holds at most 2147483647 (use --skip-unfit to "
       "pack the rest)\n"},
      {{"out.arc", "almost", "a"},
       "tovrik-tool: a: it would start at byte 2147483648 of the archive; an entry starts below "
       "2147483648 (pack the rest into another archive)\n"},
      {{"out.arc", "largest", "a"},
       "tovrik-tool: a: it would start at byte 2147483697 of the archive; an entry starts below "
       "2147483648 (pack the rest into another archive)\n"},
  };
  for (const Case& c : cases) {
    const RunResult result = create(dir.path(), c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 5);
  }
  // A file no entry can hold is a path --skip-unfit leaves out, as it
  // leaves out a name too long: the rest is packed.
  const RunResult skipped = create(dir.path(), {"out.arc", "big", "a", "--skip-unfit"});
  EXPECT_EQ(skipped.err,
            "tovrik-tool: big: 2147483648 bytes; an entry holds at most 2147483647; left out\n");
  EXPECT_EQ(skipped.status, 0);
  EXPECT_EQ(read_file(dir.path() / "out.arc"), build_archive({{"a", "x"}}));
  fs::remove(dir.path() / "out.arc");
  // 65535 entries are fine.
  write_file(dir.path() / "most", names.substr(2));
  const RunResult most = create(dir.path(), {"out.arc", "-T", "most"});
  EXPECT_EQ(most.err, "");
  EXPECT_EQ(most.status, 0);
  EXPECT_EQ(fs::file_size(dir.path() / "out.arc"), 2U + 16U * 65536U + 65535U);
}

// The archive itself, under its own name or a hard link, is never packed:
// it is left out and said, as tar says "file is the archive; not dumped",
// and the rest is written. A refused run leaves an existing archive byte for
// byte as it was.
TEST_F(Create, ReplacesAnExistingArchiveOnlyOnSuccess) {
  add("a", "new");
  const std::string old_archive = build_archive({{"old", "data"}});
  for (const std::string name : {"out.arc", "./out.arc", "link"}) {
    SCOPED_TRACE(name);
    add("out.arc", old_archive);
    fs::remove(dir.path() / "link");
    fs::create_hard_link(dir.path() / "out.arc", dir.path() / "link");
    const RunResult result = create(dir.path(), {"out.arc", "a", name});
    EXPECT_EQ(result.err, "tovrik-tool: " + name + ": the archive itself; left out\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir.path() / "out.arc"), build_archive({{"a", "new"}}));
  }
  add("out.arc", old_archive);
  fs::remove(dir.path() / "link");
  fs::create_hard_link(dir.path() / "out.arc", dir.path() / "link");
  const RunResult missing = create(dir.path(), {"out.arc", "a", "gone"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(files(), (Files{{"a", "new"}, {"out.arc", old_archive}, {"link", old_archive}}));

  const RunResult replaced = create(dir.path(), {"out.arc", "a"});
  EXPECT_EQ(replaced.err, "");
  EXPECT_EQ(replaced.status, 0);
  EXPECT_EQ(
      files(),
      (Files{{"a", "new"}, {"out.arc", build_archive({{"a", "new"}})}, {"link", old_archive}}));
}

// A file that can't be read is found only while copying: the partial
// temporary file is removed and nothing else changes.
TEST_F(Create, CleansUpAfterAFailedCopy) {
  add("a", "readable");
  add("secret", "unreadable");
  fs::permissions(dir.path() / "secret", fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);
  const Files before = files();
  const RunResult result = create(dir.path(), {"out.arc", "a", "secret"}, {.unprivileged = true});
  SKIP_UNLESS_SET_UP(result);
  EXPECT_EQ(result.err, "tovrik-tool: secret: Permission denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files(), before);
}

// An archive in a directory that does not exist fails the run cleanly.
TEST_F(Create, ReportsAnArchiveThatCannotBeWritten) {
  add("a", "x");
  const RunResult nowhere = create(dir.path(), {"no/such/dir.arc", "a"});
  EXPECT_EQ(nowhere.err, "tovrik-tool: no/such/dir.arc: No such file or directory\n");
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(files(), (Files{{"a", "x"}}));
}

// After "--", an ARCHIVE may start with '-'; -T reads further names from a
// list, one per line ("-" for standard input), so names may hold spaces.
TEST_F(Create, TakesNamesFromTheCommandLineAndAList) {
  add("a", "x");
  add("b c", "spaced");
  add("list", "b c\r\na\n");
  const RunResult dashed = create(dir.path(), {"--", "-out.arc", "a"});
  EXPECT_EQ(dashed.status, 0);
  EXPECT_EQ(read_file(dir.path() / "-out.arc"), build_archive({{"a", "x"}}));
  const RunResult listed = create(dir.path(), {"listed.arc", "a", "-T", "list"});
  EXPECT_EQ(listed.err, "");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(read_file(dir.path() / "listed.arc"),
            build_archive({{"a", "x"}, {"b c", "spaced"}, {"a", "x"}}));
  add("gaps", "\na\n\r\n\nb c\n");
  const RunResult gaps = create(dir.path(), {"gaps.arc", "-T", "gaps"});
  EXPECT_EQ(gaps.err, "");
  EXPECT_EQ(read_file(dir.path() / "gaps.arc"), build_archive({{"a", "x"}, {"b c", "spaced"}}));
  // A list with a UTF-8 mark, or in UTF-16 as some shells write it, gives the
  // same names; a NUL is named by its line, and nothing is written.
  add("marked",
      "\xEF\xBB\xBF"
      "a\r\n");
  add("wide", std::string("\xFF\xFE"
                          "a\0\r\0\n\0b\0 \0c\0",
                          14));
  add("nulled", std::string("a\nb\0\n", 5));
  const RunResult marked = create(dir.path(), {"marked.arc", "-T", "marked"});
  EXPECT_EQ(marked.err, "");
  EXPECT_EQ(read_file(dir.path() / "marked.arc"), build_archive({{"a", "x"}}));
  const RunResult wide = create(dir.path(), {"wide.arc", "-T", "wide"});
  EXPECT_EQ(wide.err, "");
  EXPECT_EQ(read_file(dir.path() / "wide.arc"), build_archive({{"a", "x"}, {"b c", "spaced"}}));
  const RunResult nul = create(dir.path(), {"nulled.arc", "-T", "nulled"});
  EXPECT_EQ(nul.err, "tovrik-tool: nulled: line 2 holds a NUL, which no name can\n");
  EXPECT_EQ(nul.status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "nulled.arc"));
  add("blank", "\n\r\n");
  const RunResult blank = create(dir.path(), {"blank.arc", "-T", "blank"});
  EXPECT_EQ(blank.err, "tovrik-tool: blank: names no FILE\n");
  EXPECT_EQ(blank.status, 1);
  if (!on_windows) {
    // Standard input is read as it comes: a UTF-16 list through a pipe, its
    // bytes unchanged (no line ends added or translated).
    const RunResult piped = run_program(
        "/bin/sh", dir.path(),
        {"-c", "printf '\\377\\376a\\000\\n\\000b\\000 \\000c\\000' | \"$0\" create piped.arc -T -",
         tovrik_tool_binary()});
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(read_file(dir.path() / "piped.arc"), build_archive({{"a", "x"}, {"b c", "spaced"}}));
    // Standard input that cannot be read is named as "-", with the reason.
    const RunResult unreadable_input = run_program(
        "/bin/sh", dir.path(), {"-c", "\"$0\" create piped.arc -T - < .", tovrik_tool_binary()});
    EXPECT_EQ(unreadable_input.err, "tovrik-tool: -: Is a directory\n");
    EXPECT_EQ(unreadable_input.status, 1);
    fs::create_directory(dir.path() / "listdir");
    const RunResult folder = create(dir.path(), {"x.arc", "-T", "listdir"});
    EXPECT_EQ(folder.err, "tovrik-tool: listdir: Is a directory\n");
    EXPECT_EQ(folder.status, 1);
  }
  const RunResult unreadable = create(dir.path(), {"x.arc", "-T", "nolist"});
  EXPECT_EQ(unreadable.err, "tovrik-tool: nolist: No such file or directory\n");
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "x.arc"));
}

// On Windows either separator is stored as '/', so that the archive unpacks
// into the same directory everywhere; elsewhere '\' is a character of a name.
TEST_F(Create, StoresWindowsSeparatorsAsSlashes) {
  fs::create_directory(dir.path() / "sub");
  const std::string stored = on_windows ? "sub/f.txt" : "sub\\f.txt";
  add(stored, "x");
  const RunResult result = create(dir.path(), {"w.arc", "sub\\f.txt"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file(dir.path() / "w.arc"), build_archive({{stored, "x"}}));
}

// A replaced archive keeps its permission bits; a new one gets the usual ones.
TEST_F(Create, KeepsTheReplacedArchivesPermissions) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps no permission bits";
#else
  add("a", "x");
  add("old.arc", "old");
  fs::permissions(dir.path() / "old.arc", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(create(dir.path(), {"old.arc", "a"}).status, 0);
  EXPECT_EQ(fs::status(dir.path() / "old.arc").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(read_file(dir.path() / "old.arc"), build_archive({{"a", "x"}}));

  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(create(dir.path(), {"new.arc", "a"}).status, 0);
  EXPECT_EQ(fs::status(dir.path() / "new.arc").permissions(),
            fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec &
                ~fs::perms::others_exec & static_cast<fs::perms>(~mask));
#endif
}

// The new archive reaches the disk before it takes the old one's name, and the
// directory holding that name is flushed after the rename: read off the
// system calls the run makes (leak checking does not work under a tracer).
TEST_F(Create, FlushesTheArchiveAndItsDirectory) {
  if (on_windows) {
    GTEST_SKIP() << "reads the system calls with strace";
  }
  add("a", "x");
  add("out.arc", "old");
  const RunResult traced = run_program("/usr/bin/strace", dir.path(),
                                       {"-qq", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
                                        "trace=openat,fsync,linkat,rename,renameat,renameat2", "-o",
                                        "calls", tovrik_tool_binary(), "create", "out.arc", "a"});
  if (traced.status != 0 || !fs::exists(dir.path() / "calls")) {
    GTEST_SKIP() << "strace cannot trace here: " << traced.err;
  }
  // Each call in the order made, with descriptors replaced by the paths opened
  // (relative to the descriptors they were opened from), and the temporary
  // file's random part by X.
  std::map<std::string, fs::path> opened{{"AT_FDCWD", "."}};
  std::vector<std::string> calls;
  const auto named = [](std::string path) {
    return std::regex_replace(path, std::regex(R"(\.tovrik-[0-9a-f]{8})"), ".tovrik-X");
  };
  std::istringstream log(read_file(dir.path() / "calls"));
  for (std::string line; std::getline(log, line);) {
    std::smatch match;
    if (std::regex_search(line, match,
                          std::regex(R"re(^openat\((AT_FDCWD|\d+), "([^"]*)".* = (\d+)$)re"))) {
      opened[match[3]] = line.find("O_TMPFILE") != std::string::npos
                             ? fs::path("(unnamed)")
                             : (opened[match[1]] / std::string(match[2])).lexically_normal();
    } else if (
        std::regex_search(
            line, match,
            std::regex(
                R"re(^linkat\((?:AT_FDCWD, "/proc/self/fd/)?(\d+)"?, (?:"", )?(\w+), "([^"]*)")re"))) {
      calls.push_back("link " + opened[match[1]].string() + " " +
                      named((opened[match[2]] / std::string(match[3])).string()));
    } else if (std::regex_search(line, match, std::regex(R"re(^fsync\((\d+)\))re"))) {
      calls.push_back("fsync " + named(opened[match[1]].string()));
    } else if (std::regex_search(
                   line, match,
                   std::regex(R"re(^rename\w*\((\w+), "([^"]*)", (\w+), "([^"]*)")re"))) {
      calls.push_back("rename " + named((opened[match[1]] / std::string(match[2])).string()) + " " +
                      (opened[match[3]] / std::string(match[4])).string());
    }
  }
  // Where the file system makes unnamed files, the temporary is one until it
  // is whole and flushed, then named for the rename.
  const std::vector<std::string> named_throughout = {"fsync .tovrik-X",
                                                     "rename ./.tovrik-X ./out.arc", "fsync ."};
  const std::vector<std::string> unnamed_until_whole = {
      "fsync (unnamed)", "link (unnamed) ./.tovrik-X", "rename ./.tovrik-X ./out.arc", "fsync ."};
  EXPECT_TRUE(calls == named_throughout || calls == unnamed_until_whole)
      << ::testing::PrintToString(calls);
  fs::remove(dir.path() / "calls");
  EXPECT_EQ(files(), (Files{{"a", "x"}, {"out.arc", build_archive({{"a", "x"}})}}));
}

// An interrupted run removes its temporary file (unnamed, where the file
// system makes such files), which only its owner could read meanwhile, and still ends by the
// signal; the old archive stays as it was. The input is a large sparse file, so the run is still
// copying when the signal comes.
TEST_F(Create, CleansUpWhenInterrupted) {
#ifdef _WIN32
  GTEST_SKIP() << "sends POSIX signals";
#else
  add_big();
  add("out.arc", "old");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    Running run = start_program(tovrik_tool_binary(), dir.path(), {"create", "out.arc", "big"});
    const std::vector<fs::path> held = temporaries_once_writing(run);
    ASSERT_EQ(held.size(), 1U);
    EXPECT_EQ(fs::status(held.front()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);  // private while being filled
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run.signal(signal_number);
    const RunResult result = run.finish();
    EXPECT_EQ(result.status, 128 + signal_number);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(read_file(dir.path() / "out.arc"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  }
#endif
}

// A run started with SIGHUP ignored (nohup) is not ended by one while it
// works: it packs the whole archive, as if no signal came. (With a progress
// line, whose handler clears it on an interrupt, in place.)
TEST_F(Create, KeepsWorkingThroughAHangUpItWasStartedToIgnore) {
#ifdef _WIN32
  GTEST_SKIP() << "sends POSIX signals";
#else
  add_big();
  // Ignored across the start, as nohup leaves it for the program it runs.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;  // NOLINT(*-union-access)
  ::sigaction(SIGHUP, &ignore, &before);
  Running run =
      start_program(tovrik_tool_binary(), dir.path(), {"create", "--progress", "out.arc", "big"});
  ::sigaction(SIGHUP, &before, nullptr);
  ASSERT_EQ(temporaries_once_writing(run).size(), 1U) << "the run never began to write";
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  run.signal(SIGHUP);
  const RunResult result = run.finish();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(fs::file_size(dir.path() / "out.arc"), big_size + 2 + 2 * 16);
#endif
}

// SIGKILL, which no program can catch, at any moment of a create: the
// archive is the old one or the whole new one, and nothing partial is left
// beside it, on the test's own file system and on a tmpfs (where the
// temporary is unnamed until it is whole). The moments are random from a
// fixed seed, over the length of a run.
TEST_F(Create, LeavesNothingBesideTheArchiveWhenKilledAtAnyMoment) {
#ifdef _WIN32
  GTEST_SKIP() << "sends POSIX signals";
#else
  std::vector<fs::path> places = {dir.path() / "here"};
  fs::create_directory(places.front());
  const SmallDisk small(dir.path() / "tmpfs", "64m");
  if (small.why_not().empty()) {
    places.push_back(small.path());
  } else if (SmallDisk::required()) {
    ADD_FAILURE() << "a tmpfs: " << small.why_not();
  }
  const std::string large = random_bytes(std::size_t{8} << 20U, 31);
  const std::string little = random_bytes(5000, 32);
  const std::string whole = build_archive({{"large", large}, {"little", little}});
  std::mt19937 random(33);
  for (const fs::path& place : places) {
    SCOPED_TRACE(place.string());
    write_file(place / "large", large);
    write_file(place / "little", little);
    for (int round = 0; round < 30; ++round) {
      SCOPED_TRACE(round);
      write_file(place / "out.arc", "old");
      Running run =
          start_program(tovrik_tool_binary(), place, {"create", "out.arc", "large", "little"});
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 60000));
      run.signal(SIGKILL);
      static_cast<void>(run.finish());
      const std::string archived = read_file(place / "out.arc");
      EXPECT_TRUE(archived == "old" || archived == whole) << "a torn archive";
      // Only a kill in the instant between naming the whole new archive and
      // renaming it over the old one leaves it beside, whole.
      for (const std::string& left : temporary_files(place)) {
        EXPECT_TRUE(read_file(place / left) == whole) << left << " left beside, not whole";
        fs::remove(place / left);
      }
      EXPECT_EQ(snapshot(place).size(), 3U) << "something left beside the archive";
    }
  }
#endif
}

}  // namespace
}  // namespace tovrik::testing
