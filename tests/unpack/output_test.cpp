// The unpack run's own output: control bytes masked on a terminal, and a
// listing that cannot be written, or a closed pipe.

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

// On a terminal, control bytes in names are shown as '?', one for one: C0
// controls, DEL, C1 controls in UTF-8 and lone C1 bytes, while valid UTF-8
// stays, and a name is padded by the characters shown (7 here, in 9 bytes).
// To a pipe the listing is byte for byte; the file always bears the raw name.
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
  EXPECT_EQ(shown.out, listing("?[2Jx??", 0, 3) +
                           "name:      ??1m?\xC4\x80\xC2\xA0 offset:     3 size:     3\n");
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
// SIGPIPE, with nothing said. Windows has no such signal: there the listing
// is a failed write, said as such, and the status is -5.
TEST_F(Unpack, EndsOnAClosedPipe) {
  const RunResult result = unpack(build_archive({{"x", "1"}}), {.out = Channel::closed_pipe});
  SKIP_UNLESS_SET_UP(result);
#ifdef SIGPIPE
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 128 + SIGPIPE);
#else
  EXPECT_EQ(result.err, "tovrik: standard output: Broken pipe\n");
  EXPECT_EQ(result.status, exit_status(-5));
#endif
}

// When standard output and error are one file, each message follows the
// listing line of its entry and comes before the next one.
TEST_F(Unpack, KeepsMessagesAfterTheirListingLineInASharedFile) {
  if (on_windows) {
    GTEST_SKIP() << "a POSIX shell's redirection";
  }
  const std::string archive =
      build_archive({{"a", "1"}, {"nodir/x", "2"}, {"b", "3"}, {"nodir/y", "4"}});
  write_file(dir.path() / "test.arc", archive);
  const RunResult result =
      run_program("/bin/sh", dir.path(), {"-c", "\"$0\" test.arc >both 2>&1", tovrik_binary()});
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(read_file(dir.path() / "both"), listing("a", 0, 1) + listing("nodir/x", 1, 1) +
                                                "tovrik: nodir/x: No such file or directory\n" +
                                                listing("b", 2, 1) + listing("nodir/y", 3, 1) +
                                                "tovrik: nodir/y: No such file or directory\n");
}

}  // namespace
}  // namespace tovrik::testing
