// The directory seam's contract: operations relative to a directory handle
// never follow a link below it and never leave it, and a file being made is
// removed unless kept. Each case runs with both ways of resolving a path (one
// call where the system has it, one component at a time), on every system.

#include "platform/directory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tool_run.hpp"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include "swapping_process.hpp"
#endif

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using platform::Directory;
using platform::NewFile;
using platform::PathKind;
using platform::Resolution;

class DirectorySeam : public ::testing::TestWithParam<Resolution> {
 protected:
  void SetUp() override {
    platform::set_resolution(GetParam());
    fs::create_directories(dir.path() / "root" / "a" / "b");
    fs::create_directory(dir.path() / "outside");
    write_file(dir.path() / "root" / "file", "bytes");
    std::error_code error;
    root = Directory::open(dir.path() / "root", error);
    ASSERT_TRUE(root.is_open()) << error.message();
  }
  void TearDown() override { platform::set_resolution(Resolution::single_call_where_available); }

  void link(const std::string& target, const std::string& name, bool directory) {
    directory ? fs::create_directory_symlink(target, dir.path() / "root" / name)
              : fs::create_symlink(target, dir.path() / "root" / name);
  }
  [[nodiscard]] std::map<std::string, std::string> outside() const {
    return snapshot(dir.path() / "outside");
  }

  ScratchDir dir;
  Directory root;
};

INSTANTIATE_TEST_SUITE_P(BothResolutions, DirectorySeam,
                         ::testing::Values(Resolution::single_call_where_available,
                                           Resolution::component_by_component));

// A path of several components opens; each way it can fail says why, the
// same way whichever resolution is used.
TEST_P(DirectorySeam, OpensDirectoriesBelowAndSaysWhyNot) {
  const struct {
    const char* path;
    std::errc expected;
  } refusals[] = {
      {"a/missing", std::errc::no_such_file_or_directory},
      {"file/x", std::errc::not_a_directory},
      {"file", std::errc::not_a_directory},
      {"a/../..", std::errc::invalid_argument},
  };
  std::error_code error;
  const Directory deep = root.open_directory("a/b", error);
  EXPECT_TRUE(deep.is_open()) << error.message();
  EXPECT_FALSE(deep.make_directory("c"));
  EXPECT_TRUE(fs::is_directory(dir.path() / "root" / "a" / "b" / "c"));
  EXPECT_TRUE(root.open_directory(".", error).is_open()) << error.message();
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.path);
    EXPECT_FALSE(root.open_directory(refusal.path, error).is_open());
    EXPECT_EQ(error, refusal.expected) << error.message();
  }
}

// A link anywhere on the way, or at the end, is refused, and so is a link at
// a file's name: nothing outside is opened or made.
TEST_P(DirectorySeam, NeverFollowsALink) {
  if (on_windows) {
    GTEST_SKIP() << "makes POSIX symbolic links";
  }
  link("../outside", "away", true);
  link("../outside/f", "dangling", false);
  link("file", "to-file", false);
  std::error_code error;
  for (const char* path : {"away", "away/.", "a/../away"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(root.open_directory(path, error).is_open());
  }
  EXPECT_FALSE(root.open_directory("away", error).is_open());
  EXPECT_EQ(error, std::errc::too_many_symbolic_link_levels) << error.message();

  EXPECT_FALSE(root.create_file("dangling", 0666, error).is_open());
  EXPECT_EQ(error, std::errc::file_exists);
  EXPECT_FALSE(root.open_file("to-file", error).is_open());
  EXPECT_EQ(outside(), (std::map<std::string, std::string>{}));

  error = std::make_error_code(std::errc::io_error);  // success leaves no error behind
  const std::optional<platform::NameStatus> status = root.status_of("away", error);
  ASSERT_TRUE(status);
  EXPECT_FALSE(error);
  EXPECT_EQ(status->kind, PathKind::link);
  error = std::make_error_code(std::errc::io_error);  // success leaves no error behind
  EXPECT_EQ(root.read_link("away", error), fs::path("../outside"));
  EXPECT_FALSE(error);
  EXPECT_FALSE(root.read_link("file", error));  // not a link
  EXPECT_EQ(error, std::errc::invalid_argument);
  EXPECT_EQ(root.status_of("nothing", error)->kind, PathKind::missing);
  EXPECT_EQ(root.status_of("a", error)->kind, PathKind::directory);
  EXPECT_EQ(root.status_of("file", error)->kind, PathKind::regular);
}

// Every way of putting a file in another's place takes a file or a link's
// place (never what the link leads to) or a free name, and refuses a
// directory's, leaving it and the file as they were. A replace that is given
// somewhere to put the old file hands over the very file or link it put out
// of its name, where the names were swapped (not on Windows), and nothing
// where the name was free.
TEST_P(DirectorySeam, RenamesOverFilesAndLinksButNotDirectories) {
  write_file(dir.path() / "outside" / "target", "untouched");
  enum class Way { rename, replace, replace_holding_old };
  for (const Way way : {Way::rename, Way::replace, Way::replace_holding_old}) {
    SCOPED_TRACE(static_cast<int>(way));
    struct Case {
      const char* to;
      bool done;
    };
    std::vector<Case> cases{{"file", true}, {"free", true}, {"a", false}};
    if (!on_windows) {  // the test makes POSIX symbolic links
      fs::remove(dir.path() / "root" / "link");
      link("../outside/target", "link", false);
      cases.push_back({"link", true});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.to);
      write_file(dir.path() / "root" / "new", c.to);
      std::error_code looked;
      const std::optional<platform::NameStatus> before = root.status_of(c.to, looked);
      ASSERT_TRUE(before) << looked.message();
      platform::File old;
      const std::error_code error = way == Way::rename    ? root.rename("new", c.to)
                                    : way == Way::replace ? root.replace("new", c.to)
                                                          : root.replace("new", c.to, &old);
      EXPECT_EQ(!error, c.done) << error.message();
      if (c.done) {
        EXPECT_EQ(read_file(dir.path() / "root" / c.to), c.to);
        EXPECT_FALSE(fs::exists(dir.path() / "root" / "new"));
      } else {
        EXPECT_TRUE(fs::is_directory(dir.path() / "root" / "a" / "b"));
        EXPECT_EQ(read_file(dir.path() / "root" / "new"), c.to);
      }
      const bool handed = way == Way::replace_holding_old && c.done && !on_windows &&
                          before->kind != PathKind::missing;
      EXPECT_EQ(old.is_open(), handed);
      if (handed) {
        const std::optional<platform::FileStatus> held = platform::status_of(old);
        ASSERT_TRUE(held);
        EXPECT_EQ(held->identity, before->status.identity);
      }
    }
    EXPECT_EQ(outside(), (std::map<std::string, std::string>{{"target", "untouched"}}));
    fs::remove(dir.path() / "root" / "free");
  }
}

// A file being made is gone unless kept: on destruction, after a failed
// rename, and never another's file when making it failed.
TEST_P(DirectorySeam, NewFilesLiveUntilKept) {
  std::error_code error;
  {
    const NewFile dropped(root, "dropped", 0666, error);
    ASSERT_TRUE(dropped.is_open()) << error.message();
    EXPECT_TRUE(fs::exists(dir.path() / "root" / "dropped"));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "root" / "dropped"));
  {
    const NewFile clash(root, "file", 0666, error);
    EXPECT_FALSE(clash.is_open());
    EXPECT_EQ(error, std::errc::file_exists);
  }
  EXPECT_EQ(read_file(dir.path() / "root" / "file"), "bytes");

  NewFile kept(root, "kept", 0666, error);
  ASSERT_TRUE(kept.is_open());
  EXPECT_FALSE(kept.keep());
  EXPECT_TRUE(fs::exists(dir.path() / "root" / "kept"));
  EXPECT_FALSE(root.remove("kept"));
  EXPECT_EQ(root.remove("kept"), std::errc::no_such_file_or_directory);

  // A temporary: unnamed where the file system makes such files (Linux on
  // this test's file systems), else under a fresh private name; either way
  // it is gone when it cannot take its target's place.
  NewFile temporary = NewFile::temporary(root, error);
  ASSERT_TRUE(temporary.is_open()) << error.message();
  const std::string name = temporary.name().string();
  if (on_windows) {
    EXPECT_EQ(name.size(), 16U);
    EXPECT_EQ(name.rfind(".tovrik-", 0), 0U);
    EXPECT_EQ(temporary_files(dir.path() / "root"), std::vector<std::string>{name});
  } else {
    EXPECT_EQ(name, "") << "named while it is being written";
    EXPECT_EQ(temporary_files(dir.path() / "root"), std::vector<std::string>{});
  }
#ifndef _WIN32
  struct stat unnamed {};
  ASSERT_EQ(::fstat(static_cast<int>(temporary.file().handle()), &unnamed), 0);
  EXPECT_EQ(unnamed.st_mode & 07777U, 0600U);
  EXPECT_EQ(unnamed.st_nlink, 0U);
#endif
  EXPECT_TRUE(temporary.keep_as("a", NewFile::Durability::flushed));  // a directory is in the way
  EXPECT_EQ(temporary_files(dir.path() / "root"), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_directory(dir.path() / "root" / "a"));

  NewFile replacement = NewFile::temporary(root, error);
  ASSERT_TRUE(replacement.is_open());
  ASSERT_FALSE(
      platform::write_all(replacement.file(), std::vector<unsigned char>{'n', 'e', 'w'}).error);
  EXPECT_FALSE(replacement.keep_as("file", NewFile::Durability::none));
  EXPECT_EQ(read_file(dir.path() / "root" / "file"), "new");
  EXPECT_EQ(temporary_files(dir.path() / "root"), std::vector<std::string>{});
}

// A rename that may not replace: what is at the target (a file, a
// directory, a link, even a dangling one) stays, and so does the source.
TEST_P(DirectorySeam, RenamesToANewNameOnly) {
  const fs::path at = dir.path() / "root";
  write_file(at / "moving", "m");
  EXPECT_FALSE(root.rename_new("moving", "moved"));
  EXPECT_EQ(read_file(at / "moved"), "m");
  EXPECT_FALSE(fs::exists(at / "moving"));
  std::vector<std::string> taken = {"file", "a"};
  if (!on_windows) {
    link("missing", "dangling", false);
    taken.emplace_back("dangling");
  }
  for (const std::string& target : taken) {
    SCOPED_TRACE(target);
    EXPECT_EQ(root.rename_new("moved", target), std::errc::file_exists);
    EXPECT_EQ(read_file(at / "moved"), "m");
  }
  EXPECT_EQ(read_file(at / "file"), "bytes");
  EXPECT_TRUE(fs::is_directory(at / "a" / "b"));
}

// Only this library's own temporaries that nobody holds go: the name exactly
// ".tovrik-" and eight lowercase hexadecimal digits, a regular file, this
// user's, and no process (this one included) holding it as a temporary's
// maker does.
TEST_P(DirectorySeam, RemovesOnlyAbandonedTemporaries) {
  const fs::path at = dir.path() / "root";
  // Each a name of its own where names are compared in any case (Windows).
  const std::vector<std::string> not_temporaries = {".tovrik-4567ABCD",  ".tovrik-0123abc",
                                                    ".tovrik-0123abcde", "tovrik-0123abcd",
                                                    ".tovrik-0123abcg",  ".Tovrik-89abcdef"};
  for (const std::string& name : not_temporaries) {
    write_file(at / name, "keep");
  }
  write_file(at / ".tovrik-0123abcd", "left");
  write_file(at / ".tovrik-ffffffff", "left");
  fs::create_directory(at / ".tovrik-00000000");
  std::vector<std::string> kept = not_temporaries;
  kept.emplace_back(".tovrik-00000000/");
#ifndef _WIN32
  link("file", ".tovrik-11111111", false);
  ASSERT_EQ(::mkfifo((at / ".tovrik-22222222").c_str(), 0600), 0);  // and no waiting for a writer
  kept.insert(kept.end(), {".tovrik-11111111", ".tovrik-22222222"});
  if (::geteuid() == 0) {
    write_file(at / ".tovrik-33333333", "another user's");
    ASSERT_EQ(::chown((at / ".tovrik-33333333").c_str(), 65534, 65534), 0);
    kept.emplace_back(".tovrik-33333333");
  }
#endif
  std::error_code error;
  NewFile held = NewFile::named_temporary(root, error);
  ASSERT_TRUE(held.is_open()) << error.message();
  EXPECT_TRUE(platform::is_temporary_name(held.name()));
  kept.push_back(held.name().string());

  // What is not a file to remove is no error either: a link, a name gone.
  for (const char* name : {".tovrik-11111111", ".tovrik-44444444", ".tovrik-00000000"}) {
    SCOPED_TRACE(name);
    if (!on_windows || std::string(name) != ".tovrik-11111111") {
      EXPECT_FALSE(root.remove_unheld(name, error));
      EXPECT_FALSE(error) << error.message();
    }
  }
  std::vector<platform::Path> removed = platform::remove_abandoned_temporaries(root, error);
  EXPECT_FALSE(error) << error.message();
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<platform::Path>{".tovrik-0123abcd", ".tovrik-ffffffff"}));
  std::vector<std::string> left;  // by name alone: a FIFO is not to be read
  for (const fs::directory_entry& entry : fs::directory_iterator(at)) {
    const std::string name = entry.path().filename().string();
    if (name != "file" && name != "a") {
      left.push_back(name + (entry.is_directory() && !entry.is_symlink() ? "/" : ""));
    }
  }
  std::sort(left.begin(), left.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(left, kept);
  EXPECT_EQ(read_file(at / "file"), "bytes");

  // Its maker done with it, a temporary goes as it always did; one made
  // while another process's sweep might take it is held from the start.
  EXPECT_FALSE(held.keep_new("named"));
  EXPECT_TRUE(platform::remove_abandoned_temporaries(root, error).empty());
  EXPECT_EQ(read_file(at / "named"), "");
}

// A file made unnamed takes a temporary name for the moment it replaces
// another: held all the while, so that a sweep racing it (another run's, or
// another thread's of the same extraction) never takes the name from it.
TEST_P(DirectorySeam, AReplacementIsHeldWhileItHasATemporaryName) {
  write_file(dir.path() / "root" / "target", "old");
  std::atomic<bool> done{false};
  std::thread sweeping([&] {
    while (!done) {
      std::error_code ignored;
      static_cast<void>(platform::remove_abandoned_temporaries(root, ignored));
    }
  });
  for (int k = 0; k < 3000; ++k) {
    std::error_code error;
    NewFile made = NewFile::unnamed(root, 0644, error);
    if (!made.is_open()) {
      break;  // no unnamed files here: a named temporary is held from its start
    }
    const std::error_code kept = made.keep_as("target", NewFile::Durability::none);
    EXPECT_FALSE(kept) << k << ": " << kept.message();
    if (kept) {
      break;
    }
  }
  done = true;
  sweeping.join();
  EXPECT_EQ(read_file(dir.path() / "root" / "target"), on_windows ? "old" : "");
}

#ifndef _WIN32
// A sweep that took a name between a file's creation and its maker's mark is
// told: the maker then goes on under another name.
TEST_P(DirectorySeam, AHoldSaysWhenTheNameWasTakenAway) {
  std::error_code error;
  const platform::File made = root.create_file("made", 0600, error);
  ASSERT_TRUE(made.is_open()) << error.message();
  ASSERT_FALSE(root.remove("made"));
  EXPECT_EQ(root.hold(made, "made"), std::errc::file_exists);
  write_file(dir.path() / "root" / "made", "another file under the name");
  EXPECT_EQ(root.hold(made, "made"), std::errc::file_exists);
}
#endif

#ifndef _WIN32
// The whole point: a second process that swaps a directory on the way with a
// link to a directory outside, as fast as it can, never gets a handle opened
// outside - whichever resolution is used.
TEST_P(DirectorySeam, HoldsAgainstASwappingProcess) {
  const fs::path base = dir.path() / "root";
  fs::create_directory(base / "d");
  fs::create_directory_symlink("../outside", base / "s");
  const SwappingProcess swapper(base / "d", base / "s");
  struct stat outside_status {};
  ASSERT_EQ(::stat((dir.path() / "outside").c_str(), &outside_status), 0);
  int opened = 0;
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::error_code error;
    const Directory got = root.open_directory("d", error);
    if (!got.is_open()) {
      ++refused;
      continue;
    }
    ++opened;
    const std::optional<platform::FileStatus> status = platform::status_of(got.handle());
    ASSERT_TRUE(status);
    ASSERT_NE(status->identity.inode, static_cast<std::uint64_t>(outside_status.st_ino));
  }
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0) << "the swap never showed: the race was not run";
}

// A program with handlers of its own for interrupts (as a Python interpreter
// has) keeps them: an interrupt removes the file being made and then runs the
// handler that was there before, plain or with siginfo, each for its own
// signal. Run in a process of its own by the test below, so that no file was
// made in it before these handlers were installed.
volatile std::sig_atomic_t terms = 0;    // NOLINT(*-avoid-non-const-global-variables)
volatile std::sig_atomic_t hangups = 0;  // NOLINT(*-avoid-non-const-global-variables)

TEST(NewFileInterrupts, DISABLED_InAFreshProcess) {
  struct sigaction term {};
  term.sa_handler = [](int) { terms = terms + 1; };
  ASSERT_EQ(::sigaction(SIGTERM, &term, nullptr), 0);
  struct sigaction hangup {};
  hangup.sa_sigaction = [](int, siginfo_t*, void*) { hangups = hangups + 1; };
  hangup.sa_flags = SA_SIGINFO;
  ASSERT_EQ(::sigaction(SIGHUP, &hangup, nullptr), 0);
  const ScratchDir dir;
  std::error_code error;
  const Directory root = Directory::open(dir.path(), error);
  for (const int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    NewFile file(root, "pending", 0666, error);
    ASSERT_TRUE(file.is_open()) << error.message();
    ASSERT_EQ(::raise(signal_number), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "pending"));
    EXPECT_EQ(file.keep(), std::errc::interrupted);  // what the interrupt removed stays removed
  }
  EXPECT_EQ(terms, 1);
  EXPECT_EQ(hangups, 1);
}

TEST(NewFileInterrupts, RemoveTheFileThenRunTheHandlersBefore) {
  const ScratchDir dir;
  const RunResult result = run_program(fs::read_symlink("/proc/self/exe").string(), dir.path(),
                                       {"--gtest_filter=NewFileInterrupts.DISABLED_InAFreshProcess",
                                        "--gtest_also_run_disabled_tests"});
  EXPECT_EQ(result.status, 0) << result.out;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test."), std::string::npos) << result.out;
}

#endif

}  // namespace
}  // namespace tovrik::testing
