// End-to-end tests: each runs the built tovrik in a fresh directory and checks
// its exact standard output, standard error, exit status and the files it left.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"
#include "unpack_model.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Exit statuses as the system reports them (255 for -1 on POSIX systems).
constexpr int ok = 0;
constexpr int usage_failure = exit_status(-1);
constexpr int open_failure = exit_status(-2);
constexpr int read_failure = exit_status(-3);
constexpr int entries_lost = exit_status(-4);
constexpr int output_failure = exit_status(-5);

class Unpack : public ::testing::Test {
 protected:
  // Writes the archive into the scratch directory and runs tovrik there on it.
  RunResult unpack(const std::string& archive_bytes, const RunOptions& options = {}) {
    write_file(dir.path() / "test.arc", archive_bytes);
    return run_tovrik(dir.path(), {"test.arc"}, options);
  }
  [[nodiscard]] Files files() const { return snapshot(dir.path()); }

  ScratchDir dir;
};

const std::vector<std::pair<std::string, std::string>> three_entries = {
    {"A.BIN", "first entry\n"},
    {"LONGNAME.DAT", random_bytes(300, 0x7E)},  // high-bit bytes included
    {"c", "\xFF\x80"},
};

TEST_F(Unpack, ListsAndWritesEveryEntryInTableOrder) {
  const std::string archive = build_archive(three_entries);
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out,
            "name:        A.BIN offset:     0 size:    12\n"
            "name: LONGNAME.DAT offset:    12 size:   300\n"
            "name:            c offset:   312 size:     2\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, ok);
  EXPECT_EQ(files(), (Files{{"test.arc", archive},
                            {"A.BIN", "first entry\n"},
                            {"LONGNAME.DAT", random_bytes(300, 0x7E)},
                            {"c", "\xFF\x80"}}));
}

// Without an argument only the usage line appears; later arguments are ignored.
TEST_F(Unpack, UsesOnlyTheFirstArgument) {
  const RunResult bare = run_tovrik(dir.path(), {});
  EXPECT_EQ(bare.out, "usgae: tovrik [filename]\n");
  EXPECT_EQ(bare.err, "");
  EXPECT_EQ(bare.status, usage_failure);
  EXPECT_EQ(files(), Files{});

  const std::string archive = build_archive({{"x", "1"}});
  write_file(dir.path() / "test.arc", archive);
  const RunResult extra = run_tovrik(dir.path(), {"test.arc", "missing", "-h"});
  EXPECT_EQ(extra.out, listing("x", 0, 1));
  EXPECT_EQ(extra.status, ok);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"x", "1"}}));
}

TEST_F(Unpack, ReportsAnArchiveThatCannotBeOpened) {
  const RunResult result = run_tovrik(dir.path(), {"no-such.arc"});
  EXPECT_EQ(result.out, "open error\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, open_failure);
  EXPECT_EQ(files(), Files{});
}

// An empty archive is two zero bytes; whatever follows a zero count is ignored.
TEST_F(Unpack, EmptyArchiveWritesNothing) {
  for (const std::string& archive : {std::string(2, '\0'), std::string("\0\0junk\xFF", 7)}) {
    const RunResult result = unpack(archive);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, ok);
    EXPECT_EQ(files(), (Files{{"test.arc", archive}}));
  }
}

// Cutting an archive at every length gives, for each length, the outcome the
// rules predict: entries whose table records are complete are listed and
// written (as far as their data reaches), the first incomplete one is a read
// error, and data cut short is reported as a lost entry. The second archive's
// offsets go back to bytes an earlier entry read ([A@10, B@15, C@0, D@5]): the
// entries after the jump must get the archive's bytes, not the buffer's.
TEST_F(Unpack, ArchiveCutAtEveryLength) {
  ArchiveSpec jumps_back;
  jumps_back.records = {{"A", 10}, {"B", 15}, {"C", 0}, {"D", 5}};
  jumps_back.end_offset = 10;
  jumps_back.data = "0123456789abcdefghij";
  const std::string archives[] = {
      build_archive(
          {{"ONE", "abc"}, {"EMPTY", ""}, {"THREE.DAT", std::string("\x80\xFF\0\x7F", 4)}}),
      build_raw_archive(jumps_back),
  };
  for (const std::string& archive : archives) {
    for (std::size_t length = 0; length <= archive.size(); ++length) {
      SCOPED_TRACE("length " + std::to_string(length) + " of " + std::to_string(archive.size()));
      const std::string cut = archive.substr(0, length);
      const UnpackOutcome expected = expected_unpack(cut, "test.arc");
      fs::remove_all(dir.path());
      fs::create_directory(dir.path());
      const RunResult result = unpack(cut);
      EXPECT_EQ(result.out, expected.out);
      EXPECT_TRUE(err_matches(result.err, expected.lost)) << result.err;
      EXPECT_EQ(result.status, exit_status(expected.status));
      EXPECT_EQ(files(), expected.files);
    }
  }
  // The whole second archive, spelled out once.
  EXPECT_EQ(
      files(),
      (Files{
          {"test.arc", archives[1]}, {"A", "abcde"}, {"B", ""}, {"C", "01234"}, {"D", "56789"}}));
}

// After an entry larger than the copy buffer has streamed through it, an entry
// that goes back to bytes read before gets them from the archive again.
TEST_F(Unpack, ReadsAgainAfterStreamingALargeEntry) {
  constexpr std::uint32_t big = 300 * 1024;
  ArchiveSpec spec;
  spec.data = random_bytes(big + 200, 5);
  spec.records = {{"head", 0}, {"big", 100}, {"skip", 100 + big}, {"again", 50}};
  spec.end_offset = 150;
  const std::string archive = build_raw_archive(spec);
  const UnpackOutcome expected = expected_unpack(archive, "test.arc");
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, expected.out);
  EXPECT_EQ(result.err, "tovrik: skip: entry size of 2 GiB or more is not unpacked\n");
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(files(), expected.files);
  EXPECT_EQ(read_file(dir.path() / "again"), spec.data.substr(50, 100));
}

// A later entry of the same name replaces the earlier one, and an existing
// file, longer than the entry, is emptied before it is written.
TEST_F(Unpack, ReplacesExistingFiles) {
  write_file(dir.path() / "old.txt", std::string(1000, 'o'));
  const std::string archive =
      build_archive({{"dup", "first"}, {"dup", "second"}, {"old.txt", "new"}});
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, listing("dup", 0, 5) + listing("dup", 5, 6) + listing("old.txt", 11, 3));
  EXPECT_EQ(result.status, ok);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"dup", "second"}, {"old.txt", "new"}}));
}

// Offsets decide where each entry's bytes lie: bytes before the first offset
// belong to no entry, an empty entry makes an empty file, and a name of twelve
// bytes with no NUL names a file of twelve characters.
TEST_F(Unpack, TakesEntriesFromTheirOffsets) {
  ArchiveSpec spec;
  spec.data = "skipped|payload";
  spec.records = {{"TWELVE.CHARS", 8}, {"zero", 15}};
  spec.end_offset = 15;
  const std::string archive = build_raw_archive(spec);
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, listing("TWELVE.CHARS", 8, 7) + listing("zero", 15, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, ok);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"TWELVE.CHARS", "payload"}, {"zero", ""}}));
}

// Names that could reach outside the directory, and the empty name, are listed
// and silently skipped; the walk goes on and nothing appears anywhere.
TEST_F(Unpack, NeverWritesUnsafeNames) {
  const std::vector<std::string> unsafe = {"",        "../escape", "/tmp/abs", "\\back",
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
  EXPECT_FALSE(fs::exists("/tmp/abs"));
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

// A size that reads as negative (2^31 or more as a count of bytes) is shown
// signed; its file is created and left empty, the entry is reported lost, and
// the walk goes on.
TEST_F(Unpack, RefusesSizesOfTwoGibibytesOrMore) {
  ArchiveSpec spec;
  spec.data = std::string(40, 'a') + std::string(10, 'b') + std::string(60, 'c');
  spec.records = {{"back", 100}, {"fits", 40}, {"next", 50}};
  spec.end_offset = 50 + 0x80000000U;
  const std::string archive = build_raw_archive(spec);
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, listing("back", 100, -60) + listing("fits", 40, 10) +
                            listing("next", 50, -2147483648LL));
  EXPECT_EQ(result.err,
            "tovrik: back: entry size of 2 GiB or more is not unpacked\n"
            "tovrik: next: entry size of 2 GiB or more is not unpacked\n");
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(
      files(),
      (Files{{"test.arc", archive}, {"back", ""}, {"fits", std::string(10, 'b')}, {"next", ""}}));
}

// Entry data that the archive does not hold in full leaves a file of exactly
// the bytes that arrived, and is reported: an entry cut at the end, and one
// whose offset lies near 2^32, which must not wrap round to the table.
TEST_F(Unpack, ReportsEntryDataCutShort) {
  ArchiveSpec spec;
  spec.data = "0123456789";
  spec.records = {{"wraps", 0xFFFFFFF0U}, {"cut", 4}};
  spec.end_offset = 4 + 0x7FFFFFFFU;
  const std::string archive = build_raw_archive(spec);
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, listing("wraps", -16, 20) + listing("cut", 4, 2147483647));
  EXPECT_EQ(result.err,
            "tovrik: wraps: archive ends inside entry data\n"
            "tovrik: cut: archive ends inside entry data\n");
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"wraps", ""}, {"cut", "456789"}}));
}

// Entries larger than the copy buffer, and runs of smaller ones that cross
// its edges, arrive whole and in order.
TEST_F(Unpack, CopiesLargeEntriesExactly) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"big", random_bytes(3 * 256 * 1024 + 7, 3)}};
  for (unsigned i = 0; i < 6; ++i) {
    entries.emplace_back("part" + std::to_string(i), random_bytes(100 * 1024 + i, i));
  }
  entries.emplace_back("after", "x");
  const std::string archive = build_archive(entries);
  const RunResult result = unpack(archive);
  std::string expected_out;
  Files expected{{"test.arc", archive}};
  std::size_t offset = 0;
  for (const auto& [name, data] : entries) {
    expected_out +=
        listing(name, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(data.size()));
    expected[name] = data;
    offset += data.size();
  }
  EXPECT_EQ(result.out, expected_out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, ok);
  EXPECT_EQ(files(), expected);
}

// A cut table still fails with "read error" after an earlier lost entry: the
// table's fault decides the status, and the lost entry is still named.
TEST_F(Unpack, ReadErrorOutranksLostEntries) {
  ArchiveSpec spec;
  spec.records = {{"short", 0}, {"never", 5}};
  spec.end_offset = 9;
  spec.data = "ab";
  const std::string full = build_raw_archive(spec);
  const std::string archive = full.substr(0, 2 + 16 * 2 + 3);  // cut inside the end record
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, listing("short", 0, 5) + "read error\n");
  EXPECT_EQ(result.err, "tovrik: short: archive ends inside entry data\n");
  EXPECT_EQ(result.status, read_failure);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"short", ""}}));
}

// A write that fails (a full disk, here a link to /dev/full) is reported, and
// the entries after it are still written.
TEST_F(Unpack, ReportsFailedWrites) {
  if (on_windows) {
    GTEST_SKIP() << "needs /dev/full";
  }
  fs::create_symlink("/dev/full", dir.path() / "full");
  const std::string archive = build_archive({{"full", "data"}, {"after", "fine"}});
  const RunResult result = unpack(archive);
  EXPECT_EQ(result.out, listing("full", 0, 4) + listing("after", 4, 4));
  EXPECT_EQ(result.err, "tovrik: full: No space left on device\n");
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"full", "-> /dev/full"}, {"after", "fine"}}));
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

// On a terminal, control bytes in names are shown as '?', one for one: C0
// controls, DEL, C1 controls in UTF-8 and lone C1 bytes, while valid UTF-8
// stays. To a pipe the listing is byte for byte; the file always bears the raw
// name.
TEST_F(Unpack, MasksControlBytesOnlyOnATerminal) {
  const std::string c0 = "\x1b[2Jx\x7f\x01";
  const std::string c1 =
      "\xC2\x9B"
      "1m\x9F\xC4\x80\xC2\xA0";
  const std::string archive = build_archive({{c0, "esc"}, {c1, "csi"}});
  const RunResult shown = unpack(archive, {.out = Channel::terminal});
  SKIP_UNLESS_SET_UP(shown);
  const RunResult piped = unpack(archive);
  EXPECT_EQ(piped.out, listing(c0, 0, 3) + listing(c1, 3, 3));
  EXPECT_EQ(shown.out, listing("?[2Jx??", 0, 3) + listing("??1m?\xC4\x80\xC2\xA0", 3, 3));
  EXPECT_EQ(shown.err, "");
  EXPECT_EQ(shown.status, ok);
  EXPECT_EQ(files(), (Files{{"test.arc", archive}, {c0, "esc"}, {c1, "csi"}}));
}

// The same holds for the names in messages when standard error is a terminal.
TEST_F(Unpack, MasksControlBytesInMessagesOnATerminal) {
  const std::string name = "no\x1b[1m/f";
  const std::string archive = build_archive({{name, "x"}});
  const RunResult shown = unpack(archive, {.err = Channel::terminal});
  SKIP_UNLESS_SET_UP(shown);
  const RunResult piped = unpack(archive);
  EXPECT_EQ(piped.err, "tovrik: " + name + ": No such file or directory\n");
  EXPECT_EQ(shown.out, listing(name, 0, 1));
  EXPECT_EQ(shown.err, "tovrik: no?[1m/f: No such file or directory\n");
  EXPECT_EQ(shown.status, entries_lost);
}

// A listing that cannot be written is a failure: every file is still written,
// the reason is on standard error, and the status is -5 unless the run already
// failed otherwise, whose status and message stand.
TEST_F(Unpack, ReportsAListingThatCannotBeWritten) {
  const std::string good = build_archive({{"x", "1"}, {"y", "22"}});
  const std::string lossy = build_archive({{"nodir/y", "lost"}, {"z", "!"}});
  const std::string full = "tovrik: standard output: No space left on device\n";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string archive;
    int status;
    std::string err;
    Files left;
  } cases[] = {
      {"complete run", {"test.arc"}, good, output_failure, full, {{"x", "1"}, {"y", "22"}}},
      {"usage", {}, good, usage_failure, full, {}},
      {"open error", {"missing.arc"}, good, open_failure, full, {}},
      {"read error", {"test.arc"}, "\x01", read_failure, full, {}},
      {"lost entry",
       {"test.arc"},
       lossy,
       entries_lost,
       "tovrik: nodir/y: No such file or directory\n" + full,
       {{"z", "!"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path());
    fs::create_directory(dir.path());
    write_file(dir.path() / "test.arc", c.archive);
    const RunResult result = run_tovrik(dir.path(), c.args, {.out = Channel::full_device});
    SKIP_UNLESS_SET_UP(result);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    Files expected = c.left;
    expected["test.arc"] = c.archive;
    EXPECT_EQ(files(), expected);
  }
}

// A reader that has gone away ends the run the way it ends any filter: by
// SIGPIPE, with nothing said.
TEST_F(Unpack, EndsOnAClosedPipe) {
  const RunResult result = unpack(build_archive({{"x", "1"}}), {.out = Channel::closed_pipe});
  SKIP_UNLESS_SET_UP(result);
#ifdef SIGPIPE
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 128 + SIGPIPE);
#endif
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
