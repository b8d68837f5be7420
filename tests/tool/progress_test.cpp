// The progress line of extract, create, update and delete, run for real: on
// a terminal long work (one file's opening held by a preloaded shim) shows
// it and takes it away before every message and at the end; short work,
// a pipe, or --no-progress shows nothing; --progress shows it anywhere.
// Standard output, every message, the status and the files are those of a
// run without it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "progress_split.hpp"
#include "tool_fixture.hpp"
#include "tovrik/archive.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class Progress : public ToolTest {
 protected:
  Progress() {
    std::mt19937 random(20261225);
    std::vector<std::pair<std::string, std::string>> entries;
    for (int k = 0; k < 40; ++k) {
      std::string name = std::string("e").append(std::to_string(10 + k));
      entries.emplace_back(name,
                           random_bytes(random() % 40000, static_cast<std::uint32_t>(random())));
      if (k == 25) {
        entries.emplace_back("../up", "x");  // refused: a message mid-run
      }
    }
    for (const auto& [name, bytes] : entries) {
      if (name != "../up") {
        fs::create_directories(dir.path() / "files");
        write_file(dir.path() / "files" / name, bytes);
      }
    }
    add("test.arc", build_archive(entries));
  }

  // The run, with the opening of the file `slow` held when one is given.
  RunResult held(const std::string& slow, const std::vector<std::string>& args,
                 const RunOptions& options) {
    if (slow.empty()) {
      return run(args, options);
    }
#ifdef TOVRIK_SLOW_OPEN_SHIM
    std::vector<std::string> command = {
        "LD_PRELOAD=" TOVRIK_SLOW_OPEN_SHIM, std::string("TOVRIK_SLOW_NAME=").append(slow),
        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", tovrik_tool_binary()};
    command.insert(command.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", dir.path(), command, options);
#else
    ADD_FAILURE() << "no shim here";
    return {};
#endif
  }
};

#ifdef TOVRIK_SLOW_OPEN_SHIM
TEST_F(Progress, OnATerminalLongWorkShowsTheLineAndTakesItAway) {
  fs::create_directory(dir.path() / "plain");
  const RunResult plain = run({"extract", "test.arc", "-C", "plain", "-j", "1"});
  ASSERT_EQ(plain.status, 1);
  ASSERT_EQ(plain.err, "tovrik-tool: ../up: unsafe name\n");
  const struct {
    const char* what;
    std::vector<std::string> args;
    Channel err;
    bool shown;
  } cases[] = {
      {"a terminal, one thread", {"-j", "1"}, Channel::terminal, true},
      {"a terminal, eight", {"-j", "8"}, Channel::terminal, true},
      {"a terminal, --no-progress", {"--no-progress"}, Channel::terminal, false},
      {"a pipe", {}, Channel::pipe, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path() / "out");
    std::vector<std::string> args = {"extract", "test.arc", "-C", "out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = held("e20", args, {.err = c.err});
    EXPECT_EQ(result.status, plain.status);
    EXPECT_EQ(result.out, "");
    const Split split = split_progress(result.err);
    EXPECT_EQ(split.problem, "");
    EXPECT_EQ(split.messages, plain.err);
    EXPECT_EQ(split.drawings > 0, c.shown) << split.drawings;
    EXPECT_EQ(snapshot(dir.path() / "out"), snapshot(dir.path() / "plain"));
  }
  // With -v on a terminal too, the line goes before each name is printed: no
  // drawing lies over another (two held files, so that it is drawn twice).
  fs::remove_all(dir.path() / "out");
  const RunResult named = held("e20,e30", {"extract", "test.arc", "-C", "out", "-v", "-j", "1"},
                               {.out = Channel::terminal, .err = Channel::terminal});
  const Split named_split = split_progress(named.err);
  EXPECT_EQ(named_split.problem, "");
  EXPECT_GT(named_split.drawings, 1);
  EXPECT_EQ(named_split.redrawn, 0);
  EXPECT_EQ(named_split.messages, plain.err);
  std::string names;
  for (int k = 0; k < 40; ++k) {
    names += "e" + std::to_string(10 + k) + "\n";
  }
  EXPECT_EQ(named.out, names);
  // So with -O: the line goes before each entry's bytes are written to the
  // terminal (three entries whose reads are held: the first starts the
  // line's clock, so that it is drawn twice).
  const Archive archive(dir.path() / "test.arc");
  const std::vector<std::string> slow_read = {
      "LD_PRELOAD=" TOVRIK_SLOW_OPEN_SHIM,
      "TOVRIK_SLOW_READ=test.arc",
      "TOVRIK_SLOW_READ_FROM=" + std::to_string(2 + 16 * (archive.entries().size() + 1)),
      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
      tovrik_tool_binary(),
      "extract",
      "-O",
      "test.arc",
      "e20",
      "e30",
      "e40"};
  const RunResult bytes = run_program("/usr/bin/env", dir.path(), slow_read,
                                      {.out = Channel::terminal, .err = Channel::terminal});
  const Split bytes_split = split_progress(bytes.err);
  EXPECT_EQ(bytes_split.problem, "");
  EXPECT_GT(bytes_split.drawings, 1);
  EXPECT_EQ(bytes_split.redrawn, 0);
  EXPECT_EQ(bytes_split.messages, "");
  EXPECT_EQ(bytes.status, 0);
  // Short work on a terminal shows nothing.
  fs::remove_all(dir.path() / "out");
  const RunResult quick = run({"extract", "test.arc", "-C", "out"}, {.err = Channel::terminal});
  EXPECT_EQ(quick.err, plain.err);
}

TEST_F(Progress, OnATerminalCreateShowsTheLineAndWritesTheSameArchive) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path() / "files")) {
    files.push_back(std::string("files/").append(entry.path().filename().string()));
  }
  std::sort(files.begin(), files.end());
  std::vector<std::string> args = {"create", "plain.arc", "--no-progress"};
  args.insert(args.end(), files.begin(), files.end());
  ASSERT_EQ(run(args).status, 0);
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    args = {"create", "shown.arc", "-j", jobs};
    args.insert(args.end(), files.begin(), files.end());
    const RunResult result = held("e33", args, {.err = Channel::terminal});
    EXPECT_EQ(result.status, 0);
    const Split split = split_progress(result.err);
    EXPECT_EQ(split.problem, "");
    EXPECT_EQ(split.messages, "");
    EXPECT_GT(split.drawings, 0);
    EXPECT_TRUE(read_file(dir.path() / "shown.arc") == read_file(dir.path() / "plain.arc"));
  }
}

// An interrupt that ends a run takes its line away first, whether the run
// makes files (extract, create) or only writes to standard output (-O), so
// that nothing half drawn is left before the prompt. The run is held on a
// file after its first, so that the line is drawn (--progress: at once).
TEST_F(Progress, AnInterruptTakesTheLineAway) {
  const Archive archive(dir.path() / "test.arc");
  const std::string table_end = std::to_string(2 + 16 * (archive.entries().size() + 1) + 100);
  const struct {
    const char* what;
    std::vector<std::string> settings;
    std::vector<std::string> args;
  } cases[] = {
      {"extract", {"TOVRIK_SLOW_NAME=e11"}, {"extract", "test.arc", "-C", "out", "-j", "1"}},
      {"extract -O",
       {"TOVRIK_SLOW_READ=test.arc", "TOVRIK_SLOW_READ_FROM=" + table_end},
       {"extract", "test.arc", "-O"}},
      {"create", {"TOVRIK_SLOW_NAME=e11"}, {"create", "new.arc", "files/e10", "files/e11"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int attempt = 0;; ++attempt) {
      fs::remove_all(dir.path() / "out");
      std::vector<std::string> command = {"LD_PRELOAD=" TOVRIK_SLOW_OPEN_SHIM,
                                          "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
      command.insert(command.end(), c.settings.begin(), c.settings.end());
      command.push_back(tovrik_tool_binary());
      command.insert(command.end(), c.args.begin(), c.args.end());
      command.emplace_back("--progress");
      Running running = start_program("/usr/bin/env", dir.path(), command, {.out = Channel::pipe});
      std::this_thread::sleep_for(std::chrono::milliseconds(600 + 400 * attempt));
      running.signal(SIGINT);
      const RunResult result = running.finish();
      const Split split = split_progress(result.err);
      if (split.drawings == 0 && attempt < 3) {
        continue;  // a loaded machine had not drawn it yet
      }
      EXPECT_EQ(result.status, 128 + SIGINT);
      EXPECT_GT(split.drawings, 0);
      EXPECT_EQ(split.problem, "");
      EXPECT_EQ(split.messages, "");
      break;
    }
  }
}

#endif

// Asked for, the line goes to a pipe too, and changes nothing else: what
// standard output gets (names, an entry's bytes), the messages, the status,
// the archive.
TEST_F(Progress, WhenAskedGoesAnywhereAndChangesNothingElse) {
  const std::string original = archive();
  const struct {
    const char* what;
    std::vector<std::string> args;
  } cases[] = {
      {"extract -v", {"extract", "test.arc", "-C", "out", "-v"}},
      {"extract -O", {"extract", "test.arc", "-O", "e12", "e40"}},
      {"create", {"create", "new.arc", "files/e44", "files/e11", "files/e30"}},
      {"update", {"update", "test.arc", "-C", "files", "e44", "e11"}},
      {"delete", {"delete", "test.arc", "e15", "e16", "e17"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto once = [&](const std::string& flag) {
      add("test.arc", original);
      fs::remove_all(dir.path() / "out");
      fs::remove(dir.path() / "new.arc");
      std::vector<std::string> args = c.args;
      if (!flag.empty()) {
        args.push_back(flag);
      }
      RunResult result = run(args);
      return std::make_pair(result, files());
    };
    const auto [plain, plain_files] = once("");
    const auto [shown, shown_files] = once("--progress");
    EXPECT_EQ(shown.status, plain.status);
    EXPECT_TRUE(shown.out == plain.out);
    const Split split = split_progress(shown.err);
    EXPECT_EQ(split.problem, "");
    EXPECT_EQ(split.messages, plain.err);
    EXPECT_GT(split.drawings, 0);
    EXPECT_TRUE(shown_files == plain_files);
    EXPECT_EQ(split_progress(plain.err).drawings, 0);
  }
}

TEST_F(Progress, IsEitherAskedForOrRefused) {
  const std::string original = archive();
  for (const char* command : {"extract", "delete"}) {
    SCOPED_TRACE(command);
    const RunResult both = run({command, "test.arc", "e10", "--progress", "--no-progress"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.err,
              "tovrik-tool: command line: --progress excludes --no-progress (see tovrik-tool "
              "--help)\n");
    EXPECT_TRUE(archive() == original);
    EXPECT_FALSE(fs::exists(dir.path() / "e10"));
  }
}

}  // namespace
}  // namespace tovrik::testing
