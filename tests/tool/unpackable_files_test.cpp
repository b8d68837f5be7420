// End-to-end tests of create and update with files that cannot be packed as
// they were found: one another program rewrites while it is read, one this
// user may not read. Without --skip-unfit nothing is written and the file is
// named, status 1; with it the file is left out and named, status 0, and a
// file update would have put in an entry's place leaves that entry as it was.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.hpp"
#include "rewriter.hpp"
#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class Unpackable : public ToolTest {};

#ifndef _WIN32
// Another program writes to "busy" at the same size from the moment the
// run's commit begins (so every write begins after the run first looked at
// it): a run that meets a write refuses it, on one thread or eight; one that
// met none packs the version it found, whole. No run packs it torn.
TEST_F(Unpackable, AFileRewrittenWhileItIsPackedIsNeverPackedTorn) {
  const std::string before = random_bytes(3000, 1);
  const std::string after = random_bytes(9000, 2);
  add("before", before);
  add("after", after);
  const std::string old_busy = random_bytes(100, 3);
  const std::string old_archive =
      build_archive({{"before", "b"}, {"busy", old_busy}, {"after", "a"}});
  const std::size_t size = std::size_t{64} << 20U;  // copied in pieces, for some milliseconds
  const std::string first = random_bytes(size, 4);
  const std::string second = random_bytes(size, 5);
  const fs::path busy = dir.path() / "busy";
  // The run, with a rewriter from the moment its commit begins (it holds
  // the new archive's temporary open), after every file was looked at.
  const auto run_rewritten = [&](const std::vector<std::string>& args) {
    add("busy", first);
    Running running = start_program(tovrik_tool_binary(), dir.path(), args);
    for (int wait = 0; wait < 100000 && temporaries_held(running, dir.path()).empty(); ++wait) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    const Rewriter rewriter(busy, first, second);
    return running.finish();
  };
  const auto whole = [&](const std::string& written, const std::string& start,
                         const std::string& end) {
    return written == build_archive({{"before", start}, {"busy", first}, {"after", end}});
  };
  int refused_runs = 0;
  for (const char* jobs : {"1", "8"}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", round " + std::to_string(round));
      const RunResult created =
          run_rewritten({"create", "new.arc", "before", "busy", "after", "-j", jobs});
      if (created.status == 0) {
        EXPECT_TRUE(whole(read_file(dir.path() / "new.arc"), before, after)) << "packed torn";
        fs::remove(dir.path() / "new.arc");
      } else {
        ++refused_runs;
        EXPECT_EQ(created.err, "tovrik-tool: busy: changed while being packed\n");
        EXPECT_EQ(created.status, 1);
        EXPECT_FALSE(fs::exists(dir.path() / "new.arc"));
      }

      const RunResult skipped = run_rewritten(
          {"create", "new.arc", "before", "busy", "after", "-j", jobs, "--skip-unfit"});
      EXPECT_EQ(skipped.status, 0);
      if (!skipped.err.empty()) {
        EXPECT_EQ(skipped.err, "tovrik-tool: busy: changed while being packed; left out\n");
        EXPECT_TRUE(read_file(dir.path() / "new.arc") ==
                    build_archive({{"before", before}, {"after", after}}));
      } else {
        EXPECT_TRUE(whole(read_file(dir.path() / "new.arc"), before, after)) << "packed torn";
      }
      fs::remove(dir.path() / "new.arc");

      // update: the entry busy would replace stays as it was.
      add("test.arc", old_archive);
      const RunResult updated = run_rewritten({"update", "test.arc", "busy", "after", "-j", jobs});
      if (updated.status == 0) {
        EXPECT_TRUE(whole(archive(), "b", after)) << "packed torn";
        add("test.arc", old_archive);
      } else {
        ++refused_runs;
        EXPECT_EQ(updated.err, "tovrik-tool: busy: changed while being packed\n");
        EXPECT_EQ(updated.status, 1);
        EXPECT_TRUE(archive() == old_archive);
      }
      const RunResult replaced =
          run_rewritten({"update", "test.arc", "busy", "after", "-j", jobs, "--skip-unfit"});
      EXPECT_EQ(replaced.status, 0);
      if (!replaced.err.empty()) {
        EXPECT_EQ(replaced.err, "tovrik-tool: busy: changed while being packed; left out\n");
        EXPECT_TRUE(archive() ==
                    build_archive({{"before", "b"}, {"busy", old_busy}, {"after", after}}));
      } else {
        EXPECT_TRUE(whole(archive(), "b", after)) << "packed torn";
      }
      EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    }
  }
  EXPECT_GT(refused_runs, 0) << "no run met a write: the race was not run";
}

// A file this user may not open passes every look before the commit (its
// folder lists it, its status can be read); --skip-unfit leaves it out all
// the same, read whole or copied in pieces, on one thread or eight.
TEST_F(Unpackable, AFileThisUserMayNotReadIsLeftOutWithSkipUnfit) {
  add("a", "readable");
  fs::create_directories(dir.path() / "d");
  const std::string small = random_bytes(200, 6);
  const std::string large = random_bytes(std::size_t{1} << 20U, 7);
  add("d/small", small);
  add("d/large", large);
  add("d/secret", "unreadable");
  add("d/big-secret", random_bytes(std::size_t{1} << 20U, 8));
  fs::permissions(dir.path() / "d/secret", fs::perms::none);
  fs::permissions(dir.path() / "d/big-secret", fs::perms::none);
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(dir.path() / "d", fs::perms::all);
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    const RunResult stopped =
        run({"create", "out.arc", "a", "d", "-j", jobs}, {.unprivileged = true});
    SKIP_UNLESS_SET_UP(stopped);
    EXPECT_EQ(stopped.err, "tovrik-tool: d/big-secret: Permission denied\n");
    EXPECT_EQ(stopped.status, 1);
    EXPECT_FALSE(fs::exists(dir.path() / "out.arc"));

    const RunResult skipped =
        run({"create", "out.arc", "a", "d", "-j", jobs, "--skip-unfit"}, {.unprivileged = true});
    EXPECT_EQ(skipped.err,
              "tovrik-tool: d/big-secret: Permission denied; left out\n"
              "tovrik-tool: d/secret: Permission denied; left out\n");
    EXPECT_EQ(skipped.status, 0);
    EXPECT_TRUE(read_file(dir.path() / "out.arc") ==
                build_archive({{"a", "readable"}, {"d/large", large}, {"d/small", small}}));
    fs::remove(dir.path() / "out.arc");
  }
}
#endif

}  // namespace
}  // namespace tovrik::testing
