// End-to-end tests of what create, update and delete replace and what they
// leave: only a regular file (or a name not yet taken) becomes the new
// archive, the archive keeps its owner where it may, and a size limit or a
// refusal leaves the old archive and no temporary file. Each runs the built
// binary and checks its output, status and the files left.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

class WriteSafety : public ::testing::Test {
 protected:
  void SetUp() override { write_file(dir.path() / "a", "payload"); }
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) {
    return run_tovrik_tool(dir.path(), args, options);
  }
  [[nodiscard]] fs::path at(const std::string& name) const { return dir.path() / name; }

  ScratchDir dir;
};

// An archive name as long as the system allows is written: the temporary
// file's name is short and of fixed length.
TEST_F(WriteSafety, WritesAnArchiveWithTheLongestName) {
  const std::string name = std::string(251, 'n') + ".arc";
  EXPECT_EQ(run({"create", name, "a"}).err, "");
  EXPECT_EQ(read_file(at(name)), build_archive({{"a", "payload"}}));
  write_file(at("a"), "changed");
  const RunResult updated = run({"update", name, "a"});
  EXPECT_EQ(updated.err, "");
  EXPECT_EQ(updated.status, 0);
  EXPECT_EQ(read_file(at(name)), build_archive({{"a", "changed"}}));
}

// A run of tovrik-tool on a file system that makes no unnamed files: on
// Windows any, on POSIX systems one with the shim preloaded (through env).
Running start_without_unnamed_files(const fs::path& directory,
                                    const std::vector<std::string>& args) {
#ifdef _WIN32
  return start_program(tovrik_tool_binary(), directory, args);
#else
  std::vector<std::string> all = {"TOVRIK_NO_UNNAMED_FILES=1", "TOVRIK_LEAVE_NAMES_FREE=1",
                                  "LD_PRELOAD=" TOVRIK_TAKEN_NAME_SHIM,
                                  "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                  tovrik_tool_binary()};
  all.insert(all.end(), args.begin(), args.end());
  return start_program("/usr/bin/env", directory, all);
#endif
}

#ifndef _WIN32
// Whether the file open at `descriptor` (a /proc/PID/fd link) is under a
// lock that process took, as /proc/locks lists it ("... FLOCK ... PID
// MAJOR:MINOR:INODE ...").
bool locked_by(const Running& run, const fs::path& descriptor) {
  struct stat file {};
  if (::stat(descriptor.c_str(), &file) != 0) {
    return false;
  }
  std::ifstream locks("/proc/locks");
  std::string inode = std::to_string(file.st_ino);
  inode.insert(inode.begin(), ':');  // GCC 12's -Wrestrict misjudges ":" + string at -O3
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, advisory, mode, pid, where;
    fields >> number >> kind >> advisory >> mode >> pid >> where;
    if (kind == "FLOCK" && pid == std::to_string(run.process()) && where.ends_with(inode)) {
      return true;
    }
  }
  return false;
}
#endif

// Waits until a run holds a temporary in directory, open and locked against
// a sweep (on Windows, until one is there: open is held there); whether it
// came.
bool holds_a_temporary(const Running& run, const fs::path& directory) {
  for (int wait = 0; wait < 20000; ++wait) {
#ifdef _WIN32
    static_cast<void>(run);
    if (!temporary_files(directory).empty()) {
      return true;
    }
#else
    for (const fs::path& held : temporaries_held(run, directory)) {
      if (locked_by(run, held)) {
        return true;
      }
    }
#endif
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return false;
}

// Where the file system makes no unnamed files, SIGKILL (on Windows,
// TerminateProcess) mid-write leaves the temporary a run was filling; the next create, update or
// extract that writes in that directory removes it, names it, and does its own work.
TEST_F(WriteSafety, TheNextRunRemovesWhatAKilledRunLeft) {
  constexpr std::uint32_t big_size = std::uint32_t{1} << 30U;
  write_file(at("big"), "");
  fs::resize_file(at("big"), big_size);  // sparse: quick to read, long to copy
  write_file(at("big.arc"),
             build_raw_archive({.records = {{"sub/big", 0}}, .end_offset = big_size, .data = ""}));
  fs::resize_file(at("big.arc"), fs::file_size(at("big.arc")) + big_size);
  write_file(at("small.arc"), build_archive({{"sub/x", "1"}}));
  const std::string packed = build_archive({{"a", "payload"}});
  const struct {
    const char* what;
    std::vector<std::string> killed;
    std::vector<std::string> next;
    std::string where;  // the directory the temporary is in
    std::string made;   // and the file the next run makes
    std::string bytes;
  } cases[] = {
      {"create", {"create", "out.arc", "big"}, {"create", "out.arc", "a"}, ".", "out.arc", packed},
      {"update", {"update", "out.arc", "big"}, {"update", "out.arc", "a"}, ".", "out.arc", packed},
      {"extract",
       {"extract", "big.arc", "-C", "out"},
       {"extract", "small.arc", "-C", "out"},
       "out/sub",
       "out/sub/x",
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(at("out.arc"), build_archive({{"a", "old"}}));
    fs::remove_all(at("out"));
    Running killed = start_without_unnamed_files(dir.path(), c.killed);
    ASSERT_TRUE(holds_a_temporary(killed, at(c.where)));
    killed.signal(9);  // SIGKILL
    static_cast<void>(killed.finish());
    const std::vector<std::string> left = temporary_files(dir.path());
    ASSERT_EQ(left.size(), 1U);
    EXPECT_EQ(fs::path(left[0]).parent_path(), fs::path(c.where == "." ? "" : c.where));
    const std::string shown = on_windows ? fs::path(left[0]).make_preferred().string() : left[0];
    const RunResult next = start_without_unnamed_files(dir.path(), c.next).finish();
    EXPECT_EQ(next.err,
              "tovrik-tool: " + shown + ": removed, left by an earlier run that was stopped\n");
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(read_file(at(c.made)), c.bytes);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  }
}

#ifndef _WIN32

// What a name is now, for comparing before and after.
std::string kind_of(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) {
    return "missing";
  }
  return std::to_string(status.st_mode & S_IFMT) + " " + std::to_string(status.st_rdev) + " " +
         std::to_string(status.st_size);
}

// A device, a FIFO, a directory, or a link to any of them (also a link that
// only the system can follow, to this run's standard output) is refused and
// left exactly as it was; nothing is written to it.
TEST_F(WriteSafety, ReplacesOnlyARegularFile) {
  const bool devices = ::mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0666), 0);
  fs::create_directory(at("folder"));
  fs::create_symlink("fifo", at("to-fifo"));
  fs::create_symlink("/proc/self/fd/1", at("stdout"));
  std::vector<std::string> names{"fifo", "folder", "to-fifo", "stdout", "."};
  if (devices) {
    fs::create_symlink("null", at("to-null"));
    names.insert(names.end(), {"null", "to-null"});
  }
  // update and delete read the old archive first; reading a FIFO or a pipe
  // waits for a writer, so they are tried only where reading cannot block.
  const std::set<std::string> blocks_reading{"fifo", "to-fifo", "stdout"};
  for (const std::string& name : names) {
    for (const std::string command : {"create", "update", "delete"}) {
      if (command != "create" && blocks_reading.contains(name)) {
        continue;
      }
      SCOPED_TRACE(name + " " + command);
      const std::string before = kind_of(at(name));
      const RunResult result = run({command, name, "a"});
      if (command == "create") {
        const bool directory = name == "folder" || name == ".";
        EXPECT_EQ(result.err, "tovrik-tool: " + name +
                                  (directory ? ": Is a directory\n" : ": not a regular file\n"));
      } else if (name == "folder" || name == ".") {
        EXPECT_EQ(result.err, "tovrik-tool: " + name + ": Is a directory\n");
      } else {
        EXPECT_NE(result.err, "");  // refused while reading it as the old archive
      }
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(kind_of(at(name)), before);
      EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    }
  }
  if (!devices) {
    GTEST_SKIP() << "cannot make a device node here; the FIFO, directory and links were tried";
  }
}

// A dangling link is written through: the archive is created where it
// points (through a chain of links too), and the links stay.
TEST_F(WriteSafety, CreatesWhereADanglingLinkPoints) {
  fs::create_directory(at("real"));
  fs::create_symlink("real/missing.arc", at("dang.arc"));
  fs::create_symlink("dang.arc", at("chain.arc"));
  const RunResult result = run({"create", "chain.arc", "a"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(snapshot(dir.path()), (Files{{"a", "payload"},
                                         {"chain.arc", "-> dang.arc"},
                                         {"dang.arc", "-> real/missing.arc"},
                                         {"real/", ""},
                                         {"real/missing.arc", build_archive({{"a", "payload"}})}}));
}

// Where the archive's path cannot lead to a file, the system's reason is
// given: a missing directory, a loop of links.
TEST_F(WriteSafety, SaysWhyThePathLeadsNowhere) {
  fs::create_symlink("loop.arc", at("loop.arc"));
  const struct {
    const char* archive;
    const char* err;
  } cases[] = {
      {"nodir/x.arc", "tovrik-tool: nodir/x.arc: No such file or directory\n"},
      {"loop.arc", "tovrik-tool: loop.arc: Too many levels of symbolic links\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const RunResult result = run({"create", c.archive, "a"});
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(snapshot(dir.path()), (Files{{"a", "payload"}, {"loop.arc", "-> loop.arc"}}));
  }
}

// An archive the user may not write is refused, as tar -rf refuses it, and
// left as it was, though its directory would let it be replaced.
TEST_F(WriteSafety, RefusesAnArchiveTheUserMayNotWrite) {
  const std::string before = build_archive({{"a", "old"}});
  write_file(at("test.arc"), before);
  fs::permissions(at("test.arc"),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(dir.path(), fs::perms::all);
  for (const char* command : {"create", "update", "delete"}) {
    SCOPED_TRACE(command);
    const RunResult result = run({command, "test.arc", "a"}, {.unprivileged = true});
    SKIP_UNLESS_SET_UP(result);
    EXPECT_EQ(result.err, "tovrik-tool: test.arc: Permission denied\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(at("test.arc")), before);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  }
}

// A replaced archive keeps its owner, group and mode where the user may set
// them (root updating another user's set-user-ID archive); where the user
// may not, set-user-ID and set-group-ID are dropped, so the result is never
// a set-user-ID file of another owner.
TEST_F(WriteSafety, KeepsTheOwnerOrDropsTheSpecialBits) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give the archive another owner";
  }
  const struct {
    const char* who;
    bool unprivileged;
    mode_t mode;
    uid_t owner_after;
    mode_t mode_after;
  } cases[] = {
      {"root, another's archive", false, 04755, 65534, 04755},
      {"its owner can't be kept", true, 06777, 65534, 0777},
  };
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(at("a"), fs::perms::all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    write_file(at("test.arc"), build_archive({{"a", "old"}}));
    // Owned by nobody for root to update, by root for nobody to update.
    const uid_t owner = c.unprivileged ? 0 : 65534;
    ASSERT_EQ(::chown(at("test.arc").c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(at("test.arc").c_str(), c.mode), 0);
    const RunResult result = run({"update", "test.arc", "a"}, {.unprivileged = c.unprivileged});
    SKIP_UNLESS_SET_UP(result);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(at("test.arc").c_str(), &after), 0);
    EXPECT_EQ(after.st_uid, c.owner_after);
    EXPECT_EQ(after.st_mode & 07777, c.mode_after);
    EXPECT_EQ(read_file(at("test.arc")), build_archive({{"a", "payload"}}));
  }
}

// Past the file size limit (ulimit -f) the write fails as any write does:
// a message, status 1, the old archive whole and no temporary file. So it
// does for a file read whole and for one copied piece by piece (within the
// system where it can be), whose failed copy is the archive's, not the file's.
TEST_F(WriteSafety, ReportsTheFileSizeLimitAsAnError) {
  const std::string before = build_archive({{"a", "old"}});
  write_file(at("test.arc"), before);
  for (const std::size_t size : {std::size_t{200000}, std::size_t{1000000}}) {
    write_file(at("big"), random_bytes(size, 7));
    for (const char* command : {"update", "create"}) {
      SCOPED_TRACE(std::string(command) + " " + std::to_string(size));
      const RunResult result =
          run_program("/bin/sh", dir.path(),
                      {"-c", std::string("ulimit -f 100; exec \"$0\" ") + command + " test.arc big",
                       tovrik_tool_binary()});
      EXPECT_EQ(result.err, "tovrik-tool: test.arc: File too large\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(read_file(at("test.arc")), before);
      EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    }
  }
  // A table too large for the limit, with no data after it, fails as well.
  std::vector<std::string> empties;
  for (int i = 0; i < 100; ++i) {
    empties.push_back(std::to_string(i));
    empties.back().insert(empties.back().begin(), 'e');  // not "e" + string: GCC 12's -Wrestrict
    write_file(at(empties.back()), "");
  }
  std::string create = "ulimit -f 1; exec \"$0\" create table.arc";
  for (const std::string& name : empties) {
    create += " " + name;
  }
  const RunResult table = run_program("/bin/sh", dir.path(), {"-c", create, tovrik_tool_binary()});
  EXPECT_EQ(table.err, "tovrik-tool: table.arc: File too large\n");
  EXPECT_EQ(table.status, 1);
  EXPECT_FALSE(fs::exists(at("table.arc")));
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

// A temporary name that another process took first is not the program's:
// it takes a fresh one, and leaves the other's file as it found it, whether
// it writes a new archive or replaces an extracted file.
TEST_F(WriteSafety, TakesAnotherTemporaryNameWhenOneIsTaken) {
  const std::string archive = build_archive({{"a", "payload"}});
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string made;  // the file the run makes or replaces
    std::string bytes;
  } cases[] = {
      {"create", {"create", "new.arc", "a"}, "new.arc", archive},
      {"extract over a file", {"extract", "old.arc", "-C", "out"}, "out/a", "payload"},
  };
  for (const auto& c : cases) {
    for (const bool unnamed : {true, false}) {  // whether the file system makes unnamed files
      SCOPED_TRACE(std::string(c.what) + (unnamed ? "" : ", named temporaries"));
      write_file(at("old.arc"), archive);
      fs::create_directory(at("out"));
      write_file(at("out") / "a", "old");
      std::vector<std::string> args = {"LD_PRELOAD=" TOVRIK_TAKEN_NAME_SHIM,
                                       "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                       tovrik_tool_binary()};
      if (!unnamed) {
        args.insert(args.begin(), "TOVRIK_NO_UNNAMED_FILES=1");
      }
      args.insert(args.end(), c.args.begin(), c.args.end());
      const RunResult result = run_program("/usr/bin/env", dir.path(), args);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(read_file(at(c.made)), c.bytes);
      const std::vector<std::string> left = temporary_files(dir.path());
      ASSERT_EQ(left.size(), 1U) << "the other process's file, and no more";
      EXPECT_EQ(read_file(dir.path() / left[0]), "taken");
      fs::remove(dir.path() / left[0]);
      fs::remove_all(at("out"));
    }
  }
}

// Another process's sweep that removes a temporary between its creation and
// its maker's mark on it costs nothing: the maker takes another name, and
// removes nothing that is not its own.
TEST_F(WriteSafety, TakesAnotherNameWhenASweepTookItsFirst) {
  write_file(at("old.arc"), build_archive({{"a", "payload"}}));
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string made;
    std::string bytes;
  } cases[] = {
      {"create", {"create", "new.arc", "a"}, "new.arc", build_archive({{"a", "payload"}})},
      {"extract", {"extract", "old.arc", "-C", "out"}, "out/a", "payload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"TOVRIK_SWEPT_FIRST=1",
                                     "TOVRIK_NO_UNNAMED_FILES=1",
                                     "TOVRIK_LEAVE_NAMES_FREE=1",
                                     "LD_PRELOAD=" TOVRIK_TAKEN_NAME_SHIM,
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                     tovrik_tool_binary()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult result = run_program("/usr/bin/env", dir.path(), args);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(at(c.made)), c.bytes);
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  }
}

// Where the system starts no more threads (a limit on the user's
// processes), create reads ahead on those it has, or on none: the archive is
// the one it writes on its threads.
TEST_F(WriteSafety, CreatesTheSameArchiveWhereFewOrNoThreadsCanBeStarted) {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 30; ++k) {
    names.push_back("f" + std::to_string(100 + k));
    entries.emplace_back(
        names.back(), random_bytes(k % 3 == 0 ? 300000 : 4000, static_cast<std::uint32_t>(k + 60)));
    write_file(at(names.back()), entries.back().second);
  }
  for (const char* allowed : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("threads allowed: ") + allowed);
    std::vector<std::string> args = {"LD_PRELOAD=" TOVRIK_FAILING_THREAD_SHIM,
                                     std::string("TOVRIK_THREADS_ALLOWED=") + allowed,
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                     tovrik_tool_binary(),
                                     "create",
                                     "out.arc",
                                     "-j",
                                     "8"};
    args.insert(args.end(), names.begin(), names.end());
    const RunResult made = run_program("/usr/bin/env", dir.path(), args);
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(read_file(at("out.arc")), build_archive(entries));
  }
}

// A write error that shows only when the file is closed is a failed entry:
// extract names it and leaves nothing of it, as it leaves nothing partial;
// tovrik names it too, and its file holds what was written.
TEST_F(WriteSafety, SaysAWriteErrorThatShowsAtClose) {
  const std::string bytes = random_bytes(3000, 41);
  write_file(at("old.arc"), build_archive({{"victim", bytes}, {"other", "fine"}}));
  fs::create_directory(at("out"));
  const auto preloaded = [&](const std::vector<std::string>& command, const fs::path& where) {
    std::vector<std::string> args = {"LD_PRELOAD=" TOVRIK_FAILING_CLOSE_SHIM,
                                     "TOVRIK_FAIL_CLOSE_OF=out/victim:victim",
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    args.insert(args.end(), command.begin(), command.end());
    return run_program("/usr/bin/env", where, args);
  };
  const RunResult extracted =
      preloaded({tovrik_tool_binary(), "extract", "old.arc", "-C", "out"}, dir.path());
  EXPECT_EQ(extracted.err, "tovrik-tool: victim: Input/output error\n");
  EXPECT_EQ(extracted.status, 1);
  EXPECT_EQ(snapshot(at("out")), (Files{{"other", "fine"}}));
  // A replacement that fails so keeps the old file, and its temporary goes.
  write_file(at("out") / "other", "old");
  const RunResult replacing = preloaded({"TOVRIK_FAIL_CLOSE_OF=.tovrik-*:#*", tovrik_tool_binary(),
                                         "extract", "old.arc", "-C", "out", "other"},
                                        dir.path());
  EXPECT_EQ(replacing.err, "tovrik-tool: other: Input/output error\n");
  EXPECT_EQ(replacing.status, 1);
  EXPECT_EQ(snapshot(at("out")), (Files{{"other", "old"}}));
  write_file(at("out") / "other", "fine");
  const RunResult unpacked = preloaded({tovrik_binary(), "../old.arc"}, at("out"));
  EXPECT_EQ(unpacked.err, "tovrik: victim: Input/output error\n");
  EXPECT_EQ(unpacked.status, exit_status(-4));
  EXPECT_EQ(snapshot(at("out")), (Files{{"other", "fine"}, {"victim", bytes}}));
}

// A file is made private and given its mode once whole, unless it was made
// unnamed, with its mode, where the file system makes such files: where the
// mode cannot be set, the entry is named with the reason, a file it would
// replace is kept whole, and nothing temporary stays.
TEST_F(WriteSafety, KeepsAFileWhoseReplacementCannotGetItsMode) {
  write_file(at("old.arc"), build_archive({{"a", "payload"}, {"b", "new b"}}));
  for (const bool unnamed : {true, false}) {  // whether the file system makes unnamed files
    SCOPED_TRACE(unnamed ? "unnamed" : "named temporaries");
    fs::remove_all(at("out"));
    fs::create_directory(at("out"));
    write_file(at("out") / "a", "old");
    std::vector<std::string> args = {"LD_PRELOAD=" TOVRIK_FAILING_CHMOD_SHIM
                                     " " TOVRIK_TAKEN_NAME_SHIM,
                                     "TOVRIK_LEAVE_NAMES_FREE=1",
                                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                     tovrik_tool_binary(),
                                     "extract",
                                     "old.arc",
                                     "-C",
                                     "out"};
    if (!unnamed) {
      args.insert(args.begin(), "TOVRIK_NO_UNNAMED_FILES=1");
    }
    const RunResult result = run_program("/usr/bin/env", dir.path(), args);
    if (unnamed) {  // no mode to set, so nothing fails
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(snapshot(at("out")), (Files{{"a", "payload"}, {"b", "new b"}}));
    } else {
      EXPECT_EQ(result.err,
                "tovrik-tool: a: Operation not permitted\n"
                "tovrik-tool: b: Operation not permitted\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(snapshot(at("out")), (Files{{"a", "old"}}));
    }
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  }
}

// The temporary of a run still at work is left by every other run in its
// directory, even one stopped for a while, which then ends as it would have.
TEST_F(WriteSafety, ARunLeavesTheTemporaryOfALiveRun) {
  constexpr std::uint64_t big_size = std::uint64_t{256} << 20U;
  write_file(at("big"), "");
  fs::resize_file(at("big"), big_size);
  write_file(at("out.arc"), build_archive({{"a", "old"}}));
  write_file(at("small.arc"), build_archive({{"sub/x", "1"}}));
  Running live = start_without_unnamed_files(dir.path(), {"create", "live.arc", "big"});
  ASSERT_TRUE(holds_a_temporary(live, dir.path()));
  live.signal(SIGSTOP);
  const std::vector<std::string> held = temporary_files(dir.path());
  ASSERT_EQ(held.size(), 1U);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"create", "other.arc", "a"}, {"update", "out.arc", "a"}, {"extract", "small.arc"}}) {
    SCOPED_TRACE(args.front());
    const RunResult other = start_without_unnamed_files(dir.path(), args).finish();
    EXPECT_EQ(other.err, "");
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(temporary_files(dir.path()), held);
  }
  live.signal(SIGCONT);
  const RunResult ended = live.finish();
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(fs::file_size(at("live.arc")), 2 + 16 * 2 + big_size);  // its record, the end's
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

#endif

}  // namespace
}  // namespace tovrik::testing
