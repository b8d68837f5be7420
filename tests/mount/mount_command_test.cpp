// tovrik-tool mount, with real mounts: the folder holds what extract writes
// into an empty directory, file for file and byte for byte, and refuses to be
// written to. A mount the machine cannot make is a skip here, with the reason,
// and a failure where TOVRIK_REQUIRE_MOUNT is set (as .ci/run sets it).

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "progress_split.hpp"
#include "special_files.hpp"
#include "tool_fixture.hpp"
#include "tovrik/names.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The error a call's result of -1 leaves in errno; 0 when it succeeded.
int error_of(long result) { return result < 0 ? errno : 0; }

// The names a directory lists, without "." and "..".
std::set<std::string> names_in(const fs::path& directory) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

bool mount_required() { return std::getenv("TOVRIK_REQUIRE_MOUNT") != nullptr; }

#define SKIP_OR_FAIL(reason)  \
  if (mount_required()) {     \
    FAIL() << (reason);       \
  } else {                    \
    GTEST_SKIP() << (reason); \
  }

// The scratch folder a writable mount left in `directory`, if any.
std::optional<fs::path> scratch_folder(const fs::path& directory) {
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().starts_with(".tovrik-mount-")) {
      return entry.path();
    }
  }
  return std::nullopt;
}

class Mount : public ToolTest {
 protected:
  void SetUp() override { fs::create_directory(point()); }

  // A test that stops early leaves its mounts (a folder whose program is
  // gone, a tmpfs): they are taken away, innermost first, so that the test's
  // directory can go.
  void TearDown() override { detach_mounts(); }

  void detach_mounts() {
    const std::string below = dir.path().string() + "/";
    std::vector<std::string> points;
    std::ifstream mounts("/proc/self/mounts");
    std::string source;
    std::string at;
    std::string rest;
    while (mounts >> source >> at && std::getline(mounts, rest)) {
      if (at.starts_with(below)) {
        points.push_back(at);
      }
    }
    std::sort(points.rbegin(), points.rend());
    for (const std::string& left : points) {
      if (::umount2(left.c_str(), MNT_DETACH) != 0) {
        static_cast<void>(run_program("/bin/fusermount3", dir.path(), {"-u", "-z", "-q", left}));
      }
    }
  }

  [[nodiscard]] fs::path point() const { return dir.path() / "mnt"; }

  // Waits until done() says so: true then; false once `running` (if given)
  // has ended first, or two minutes have passed. A loaded machine may take
  // long to mount a large archive; a mount that failed ends.
  static bool wait_until(const std::function<bool()>& done, const Running* running = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
      if ((running != nullptr && running->ended()) || std::chrono::steady_clock::now() > until) {
        return done();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Waits until `folder` is a mount point (another device than its parent's),
  // while the mount's process runs.
  static bool wait_until_mounted(const fs::path& folder, const Running& running) {
    struct stat outside {};
    ::stat(folder.parent_path().c_str(), &outside);
    return wait_until(
        [&] {
          struct stat inside {};
          return ::stat(folder.c_str(), &inside) == 0 && inside.st_dev != outside.st_dev;
        },
        &running);
  }

  // Makes an empty file in the folder as `touch` does: 0, or why not.
  [[nodiscard]] int create(const std::string& name) const {
    const int fd = ::open((point() / name).c_str(), O_WRONLY | O_CREAT, 0644);
    const int error = error_of(fd);
    if (fd >= 0) {
      ::close(fd);
    }
    return error;
  }

  // Starts `tovrik-tool mount -f ARCHIVE mnt ...` and waits until the folder
  // is mounted; nothing, with the reason in `why`, when it does not come.
  std::optional<Running> start_mount(const std::vector<std::string>& extra, std::string& why,
                                     const std::string& archive = "test.arc") {
    std::vector<std::string> args = {"mount", "-f", archive, "mnt"};
    args.insert(args.end(), extra.begin(), extra.end());
    Running running = start_program(tovrik_tool_binary(), dir.path(), args);
    if (wait_until_mounted(point(), running)) {
      return running;
    }
    static_cast<void>(
        ::system(("fusermount3 -u -q '" + point().string() + "' 2>/dev/null").c_str()));
    const RunResult ended = running.finish();
    why = "the folder was not mounted: " + ended.err;
    return std::nullopt;
  }

  // Unmounts the folder as a user does, and returns how the mount ended.
  RunResult unmount(Running& running) {
    const RunResult unmounted = run_program("/bin/fusermount3", dir.path(), {"-u", "mnt"});
    EXPECT_EQ(unmounted.status, 0) << unmounted.err;
    return running.finish();
  }

  // What extract writes into an empty directory.
  Files extracted() {
    const fs::path empty = dir.path() / "expected";
    fs::create_directory(empty);
    static_cast<void>(run({"extract", "test.arc", "-C", "expected"}));
    Files files = snapshot(empty);
    fs::remove_all(empty);
    return files;
  }
};

// The folder holds, file for file and byte for byte, what extract writes into
// an empty directory, for archives with every kind of entry: duplicates (the
// last wins), other spellings of one name, names with '/', a file where a
// directory would be, unsafe and empty names, entries cut short, beyond the
// end or too large, and a table cut short. Data is random and some entries are
// larger than one read of the kernel's.
TEST_F(Mount, ShowsWhatExtractWrites) {
  std::mt19937 random(20261224);
  const auto bytes = [&](std::size_t size) {
    return random_bytes(size, static_cast<std::uint32_t>(random()));
  };
  ArchiveSpec cut;
  cut.records = {{"kept", 0}, {"lost", 3}};
  cut.data = "abc";
  cut.end_offset = 3;
  std::string cut_table = build_raw_archive(cut);
  cut_table.resize(2 + 16 + 8);  // the second record is cut
  // A directory listed in many requests. A listing entry with attributes
  // takes 160 bytes for a name of up to 8 bytes and 168 for a longer one;
  // the files are in the order of their names, so that a request of 4 KiB
  // (the first holds "." and "..") and one of 32 KiB each end with room for
  // a short name but not for the long one next, and a short name after it.
  Entries crowded;
  const auto file = [&](bool long_name) {
    std::string name = {static_cast<char>('a' + crowded.size() / 26 / 26),
                        static_cast<char>('a' + crowded.size() / 26 % 26),
                        static_cast<char>('a' + crowded.size() % 26)};
    name.resize(long_name ? 9 + random() % 4 : 3 + random() % 6, 'x');
    crowded.emplace_back(name, bytes(random() % 64));
  };
  const auto shuffled = [&](int short_names, int long_names) {
    std::vector<bool> longs(static_cast<std::size_t>(short_names), false);
    longs.resize(longs.size() + static_cast<std::size_t>(long_names), true);
    std::shuffle(longs.begin(), longs.end(), random);
    for (const bool long_name : longs) {
      file(long_name);
    }
  };
  shuffled(10, 12);  // 320 + 10 * 160 + 12 * 168 = 4096 - 160
  file(true);
  file(false);
  shuffled(174, 3);  // and up to here 32768 - 160
  file(true);
  file(false);
  shuffled(60, 40);
  const std::vector<std::string> archives = {
      build_raw_archive(every_fate()),
      build_archive({{"a", bytes(10)},
                     {"d/b", bytes(3 * 1024 * 1024 + 7)},
                     {"a", bytes(200)},
                     {"./a", bytes(5)},
                     {"d//c", bytes(131072)},
                     {"d/e/f", bytes(1)},
                     {"../up", "x"},
                     {"", "y"},
                     {"a/x", "blocked by the file a"},
                     {"d", "blocked by the directory d"},
                     {"t/", "a directory's name"},
                     {"empty", ""}}),
      cut_table,
      build_archive(crowded),
  };
  for (std::size_t i = 0; i < archives.size(); ++i) {
    SCOPED_TRACE("archive " + std::to_string(i));
    add("test.arc", archives[i]);
    std::string why;
    std::optional<Running> running = start_mount({}, why);
    if (!running) {
      SKIP_OR_FAIL(why);
    }
    const Files shown = snapshot(point());
    const RunResult ended = unmount(*running);
    EXPECT_EQ(shown, extracted());
    EXPECT_EQ(ended.out, "");
    EXPECT_EQ(ended.err, "");
    EXPECT_EQ(ended.status, 0);
  }
}

// Files belong to the caller, with the modes a new file gets and the
// archive's time; nothing can be written, made or removed.
TEST_F(Mount, IsReadOnlyAndOwnedByTheCaller) {
  add("test.arc", build_archive({{"d/f", "bytes"}}));
  struct stat archive {};
  ASSERT_EQ(::stat((dir.path() / "test.arc").c_str(), &archive), 0);
  std::string why;
  std::optional<Running> running = start_mount({}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct stat file {};
  struct stat directory {};
  ASSERT_EQ(::stat((point() / "d/f").c_str(), &file), 0);
  ASSERT_EQ(::stat((point() / "d").c_str(), &directory), 0);
  EXPECT_EQ(file.st_mode, S_IFREG | (0666 & ~mask));
  EXPECT_EQ(directory.st_mode, S_IFDIR | (0777 & ~mask));
  EXPECT_EQ(file.st_uid, ::getuid());
  EXPECT_EQ(file.st_gid, ::getgid());
  EXPECT_EQ(file.st_size, 5);
  EXPECT_EQ(file.st_mtim.tv_sec, archive.st_mtim.tv_sec);
  EXPECT_EQ(file.st_mtim.tv_nsec, archive.st_mtim.tv_nsec);
  EXPECT_EQ(::open((point() / "d/f").c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::open((point() / "new").c_str(), O_WRONLY | O_CREAT, 0644), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::mkdir((point() / "e").c_str(), 0755), -1);
  EXPECT_EQ(errno, EROFS);
  EXPECT_EQ(::unlink((point() / "d/f").c_str()), -1);
  EXPECT_EQ(errno, EROFS);
  struct statvfs space {};
  ASSERT_EQ(::statvfs(point().c_str(), &space), 0);
  EXPECT_EQ(space.f_namemax, 12U);   // a whole path fits in an entry's name
  EXPECT_EQ(space.f_files, 65535U);  // entries an archive holds; used: 1
  EXPECT_EQ(space.f_ffree, 65534U);
  EXPECT_EQ(space.f_bfree, 0U);  // nothing can be written
  EXPECT_EQ(space.f_blocks, 1U);
  // Nor linked, nor given other modes or owners.
  EXPECT_EQ(error_of(::symlink("d/f", (point() / "l").c_str())), EROFS);
  EXPECT_EQ(error_of(::chmod((point() / "d/f").c_str(), 0600)), EROFS);
  const RunResult ended = unmount(*running);
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(read_file(dir.path() / "test.arc"), build_archive({{"d/f", "bytes"}}));
}

// A mount that cannot be made says why, with status 1, and leaves nothing.
TEST_F(Mount, SaysWhyItCannotMount) {
  add("test.arc", build_archive({{"f", "x"}}));
  add("file", "x");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"mount", "missing.arc", "mnt"}, "tovrik-tool: missing.arc: No such file or directory\n"},
      {{"mount", "test.arc", "nowhere"}, "tovrik-tool: nowhere: No such file or directory\n"},
      {{"mount", "test.arc", "file"}, "tovrik-tool: file: Not a directory\n"},
      {{"mount", "test.arc"},
       "tovrik-tool: command line: DIR is required (see tovrik-tool --help)\n"},
      {{"mount", "test.arc", "mnt", "-o", "strict,bogus"},
       "tovrik-tool: command line: -o: unknown mount option 'bogus' (see tovrik-tool --help)\n"},
      {{"mount", "test.arc", "mnt", "-o", "nonempty,strict", "-o", "ro"},
       "tovrik-tool: command line: -o: unknown mount option 'ro' (see tovrik-tool --help)\n"},
  };
  for (const auto& c : cases) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.find("command line") != std::string::npos ? 2 : 1);
  }
  EXPECT_EQ(files(),
            (Files{{"test.arc", build_archive({{"f", "x"}})}, {"file", "x"}, {"mnt/", ""}}));
}

// When the system refuses the mount itself, the message says what it said,
// and --write leaves no scratch folder behind. (The test gives the program a
// /dev/fuse that is another device, in a mount namespace of its own.)
TEST_F(Mount, SaysWhatTheSystemRefused) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "a mount namespace of its own needs root";
  }
  const std::string bytes = build_archive({{"f", "x"}});
  add("test.arc", bytes);
  // Whether a namespace can be made here is asked first, so that any word
  // the program prints past its own (the library's, on its own) fails.
  const RunResult can =
      run_program("/usr/bin/unshare", dir.path(),
                  {"--mount", "sh", "-c", "mount --bind /dev/null /dev/fuse && echo made"});
  if (can.out != "made\n") {
    SKIP_OR_FAIL("cannot make a mount namespace: " + can.err);
  }
  for (const std::string_view extra : {"", " --write"}) {
    SCOPED_TRACE(std::string("mount") + std::string(extra));
    const RunResult result = run_program(
        "/usr/bin/unshare", dir.path(),
        {"--mount", "sh", "-c",
         "mount --bind /dev/null /dev/fuse && exec \"$0\" mount test.arc mnt" + std::string(extra),
         tovrik_tool_binary()});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "tovrik-tool: mnt: cannot be mounted on: mount failed: Invalid argument\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(files(), (Files{{"test.arc", bytes}, {"mnt/", ""}}));
  }
}

// With --write, changes made through the folder are the archive after
// unmount: a changed file's bytes (changed in place or renamed over it) in the
// place of every entry of its file, removed files gone, moved and new files
// appended, every other entry (an unsafe name) where it was.
TEST_F(Mount, WritesTheChangesAtUnmount) {
  const std::string big = random_bytes(300000, 7);
  add("test.arc", build_archive({{"a", "old a"},
                                 {"../up", "kept"},
                                 {"d/b", "bee"},
                                 {"a", "2nd a"},
                                 {"gone", "x"},
                                 {"d/big", big},
                                 {"keep", "k"},
                                 {"keep", "k2"}}));
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  write_file(point() / "a", "new a!");
  const int removed = ::open((point() / "gone").c_str(), O_RDONLY);
  ASSERT_GE(removed, 0) << std::strerror(errno);
  DIR* listing = ::opendir(point().c_str());  // opened before the removal, read after it
  ASSERT_NE(listing, nullptr);
  fs::remove(point() / "gone");
  std::set<std::string> listed;
  for (const dirent* one = ::readdir(listing); one != nullptr; one = ::readdir(listing)) {
    listed.insert(one->d_name);
  }
  ::closedir(listing);
  EXPECT_EQ(listed, (std::set<std::string>{".", "..", "a", "d", "keep"}));
  // A removed file is read and examined through the descriptor that still
  // holds it, as on any file system, but cannot be opened again.
  std::array<char, 8> got{};
  EXPECT_EQ(::pread(removed, got.data(), got.size(), 0), 1);
  EXPECT_EQ(got[0], 'x');
  struct stat held_status {};
  EXPECT_EQ(::fstat(removed, &held_status), 0);
  EXPECT_EQ(held_status.st_nlink, 0U);
  EXPECT_EQ(held_status.st_size, 1);
  const std::string held = "/proc/self/fd/" + std::to_string(removed);
  EXPECT_EQ(error_of(::open(held.c_str(), O_RDONLY)), ENOENT);
  ::close(removed);
  // One removed while being written takes what is written, and goes nowhere.
  const int writing = ::open((point() / "w").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(writing, 0) << std::strerror(errno);
  EXPECT_EQ(::write(writing, "abc", 3), 3);
  fs::remove(point() / "w");
  EXPECT_EQ(::write(writing, "def", 3), 3);
  EXPECT_EQ(::pread(writing, got.data(), got.size(), 0), 6);
  EXPECT_EQ(std::string(got.data(), 6), "abcdef");
  EXPECT_EQ(::ftruncate(writing, 4), 0);
  struct stat cut {};
  EXPECT_EQ(::fstat(writing, &cut), 0);
  EXPECT_EQ(cut.st_size, 4);
  ::close(writing);
  fs::rename(point() / "d/b", point() / "b2");
  EXPECT_EQ(names_in(point() / "d"), std::set<std::string>{"big"});  // not in both places
  // An exchange of two names has no place in an archive's table.
  EXPECT_EQ(error_of(::renameat2(AT_FDCWD, (point() / "a").c_str(), AT_FDCWD,
                                 (point() / "b2").c_str(), RENAME_EXCHANGE)),
            EINVAL);
  fs::create_directory(point() / "e");
  write_file(point() / "e/n", "new");
  fs::resize_file(point() / "d/big", 1000);
  EXPECT_EQ(read_file(point() / "d/big"), big.substr(0, 1000));
  write_file(point() / "keep.new", "kk");  // saved as editors save: a new file renamed over
  fs::rename(point() / "keep.new", point() / "keep");
  fs::create_directory(point() / "empty");  // holds no file, so stays out
  fs::create_directory(point() / "made");
  fs::remove(point() / "made");
  EXPECT_FALSE(fs::exists(point() / "made"));
  fs::create_directory(point() / "x1");  // a directory renamed onto an empty one takes its place
  fs::create_directory(point() / "x2");
  EXPECT_EQ(error_of(::rename((point() / "x1").c_str(), (point() / "x2").c_str())), 0);
  EXPECT_FALSE(fs::exists(point() / "x1"));
  EXPECT_TRUE(fs::is_directory(point() / "x2"));
  fs::create_directories(point() / "m/n");
  write_file(point() / "m/n/o", "moved with its directory");
  fs::rename(point() / "m", point() / "p");          // every file below it moves
  fs::rename(point() / "p/n/o", point() / "p/n/o");  // onto itself: nothing changes
  EXPECT_EQ(error_of(::rename((point() / "p").c_str(), (point() / "p/n/q").c_str())), EINVAL);
  EXPECT_EQ(error_of(::rmdir((point() / "p").c_str())), ENOTEMPTY);
  EXPECT_EQ(read_file(dir.path() / "test.arc").size(),
            2U + 16 * 9 + 5 + 4 + 3 + 5 + 1 + 300000 + 1 + 2);
  // The file system's figures are the archive that would be written now:
  // its entries of the 65,535 an archive holds, and its entry data in blocks
  // of 4 KiB, with what a new file could take: an entry's most, or less
  // where the offsets or the scratch folder's disk allow less.
  write_file(point() / "more", random_bytes(3 * 4096, 8));
  struct statvfs space {};
  ASSERT_EQ(::statvfs(point().c_str(), &space), 0);
  struct statvfs disk {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &disk), 0);
  const std::uint64_t data = 6U + 4 + 6 + 1000 + 2 + 2 + 3 + 3 + 24 + 3 * 4096;
  const std::uint64_t free_bytes = std::min<std::uint64_t>(
      {0x7FFF'FFFFU, 0xFFFF'FFFFU - data, std::uint64_t{disk.f_bavail} * disk.f_frsize});
  EXPECT_EQ(space.f_files, 65535U);
  EXPECT_EQ(space.f_ffree, 65535U - 10);
  EXPECT_NEAR(static_cast<double>(space.f_bavail), static_cast<double>(free_bytes / 4096), 256.0);
  EXPECT_EQ(space.f_blocks - space.f_bfree, (data + 4095) / 4096);
  EXPECT_EQ(space.f_namemax, 12U);
  // chown to another user or group, and symbolic links, are refused as hard
  // links are; setting what is there already is not, and a mode is kept.
  const std::string more = (point() / "more").string();
  EXPECT_EQ(error_of(::chmod(more.c_str(), 0600)), 0);
  EXPECT_EQ(error_of(::chown(more.c_str(), ::getuid() + 1, static_cast<gid_t>(-1))), EPERM);
  EXPECT_EQ(error_of(::chown(more.c_str(), static_cast<uid_t>(-1), ::getgid() + 1)), EPERM);
  struct stat before {};
  ASSERT_EQ(::stat(more.c_str(), &before), 0);
  EXPECT_EQ(error_of(::chmod(more.c_str(), before.st_mode & 07777)), 0);
  EXPECT_EQ(error_of(::chown(more.c_str(), ::getuid(), ::getgid())), 0);
  EXPECT_EQ(error_of(::symlink("more", (point() / "l").c_str())), EPERM);
  EXPECT_EQ(error_of(::link(more.c_str(), (point() / "h").c_str())), EPERM);
  fs::remove(point() / "more");
  const RunResult ended = unmount(*running);
  // The folders that hold no file are named: an archive keeps none.
  EXPECT_EQ(ended.err,
            "tovrik-tool: test.arc: an archive keeps no empty folder; these are gone: "
            "empty, x2\n");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(archive(), build_archive({{"a", "new a!"},
                                      {"../up", "kept"},
                                      {"a", "new a!"},
                                      {"d/big", big.substr(0, 1000)},
                                      {"keep", "kk"},
                                      {"keep", "kk"},
                                      {"b2", "bee"},
                                      {"e/n", "new"},
                                      {"p/n/o", "moved with its directory"}}));
  for (const auto& [name, bytes] : files()) {
    EXPECT_EQ(name.find(".tovrik-"), std::string::npos) << name;  // no scratch folder left
  }
}

// A file emptied on opening is a change, also when it is the only one and
// the file was opened for writing before (and so already copied).
TEST_F(Mount, WritesAFileEmptiedOnOpening) {
  add("test.arc", build_archive({{"a", "bytes"}, {"b", "kept"}}));
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  const std::string a = (point() / "a").string();
  ::close(::open(a.c_str(), O_WRONLY));  // copied to the scratch folder, not changed
  ::close(::open(a.c_str(), O_WRONLY | O_TRUNC));
  const RunResult ended = unmount(*running);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(archive(), build_archive({{"a", ""}, {"b", "kept"}}));
}

// Every change is checked against the format as it is made: a path longer
// than a name can hold, an unsafe one, one entry too many, an entry of 2 GiB
// or more, entry data past 4 GiB; each fails with its own error and changes
// nothing.
// A few bytes written inside a large file: opening it copies nothing, the
// scratch folder holds about what was written, the size stays (also once the
// kernel asks again, after the attribute timeout), and every byte reads back.
TEST_F(Mount, WritesInsideAFileWithoutCopyingIt) {
  const std::string big = random_bytes(8 << 20U, 51);
  add("test.arc", build_archive({{"big", big}, {"after", "z"}}));
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  const int fd = ::open((point() / "big").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::pwrite(fd, "inside", 6, 3 << 20U), 6);
  ::close(fd);
  const std::optional<fs::path> scratch = scratch_folder(dir.path());
  ASSERT_TRUE(scratch);
  std::uintmax_t held = 0;
  for (const auto& entry : fs::directory_iterator(*scratch)) {
    struct stat status {};
    ASSERT_EQ(::stat(entry.path().c_str(), &status), 0);
    held += static_cast<std::uintmax_t>(status.st_blocks) * 512;
  }
  EXPECT_LT(held, 64U * 1024) << "the scratch folder holds " << held << " bytes";
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // past the attribute timeout
  struct stat shown {};
  ASSERT_EQ(::stat((point() / "big").c_str(), &shown), 0);
  struct stat archived {};
  ASSERT_EQ(::stat((dir.path() / "test.arc").c_str(), &archived), 0);
  EXPECT_EQ(shown.st_size, static_cast<off_t>(big.size()));
  // Written to, it has the write's time, after the archive's.
  EXPECT_GE(shown.st_mtim.tv_sec, archived.st_mtim.tv_sec);
  EXPECT_TRUE(shown.st_mtim.tv_sec != archived.st_mtim.tv_sec ||
              shown.st_mtim.tv_nsec > archived.st_mtim.tv_nsec);
  EXPECT_EQ(shown.st_nlink, 1U);
  EXPECT_EQ(shown.st_blocks, static_cast<blkcnt_t>(big.size() / 512));
  std::string expected = big;
  expected.replace(3 << 20U, 6, "inside");
  EXPECT_EQ(read_file(point() / "big"), expected);
  const RunResult ended = unmount(*running);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(archive(), build_archive({{"big", expected}, {"after", "z"}}));
  EXPECT_FALSE(scratch_folder(dir.path()));
}

TEST_F(Mount, RefusesChangesTheFormatCannotHold) {
  // Two entries of 2 GiB less one byte and one of a byte fill the 32-bit
  // offsets; the file is sparse, so it costs no disk.
  ArchiveSpec full;
  full.records = {{"s", 0}, {"h1", 1}, {"h2", 0x8000'0000U}};
  full.end_offset = 0xFFFF'FFFFU;
  full.data = "s";
  std::string bytes = build_raw_archive(full);
  add("test.arc", bytes);
  fs::resize_file(dir.path() / "test.arc", 2 + 16 * 4 + std::uint64_t{0xFFFF'FFFFU});
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  const int fd = ::open((point() / "s").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_EQ(error_of(static_cast<int>(::pwrite(fd, "x", 1, 1))), EFBIG);  // past 4 GiB of data
  EXPECT_EQ(error_of(::ftruncate(fd, 0x8000'0000LL)), EFBIG);             // an entry of 2 GiB
  ::close(fd);
  const RunResult ended = unmount(*running);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(fs::file_size(dir.path() / "test.arc"), 2 + 16 * 4 + std::uint64_t{0xFFFF'FFFFU});

  // A rename that makes a file fill more entries (here both of "s") is
  // refused when their data would pass 4 GiB. (That mount is killed, so that
  // no 4 GiB archive is written.)
  ArchiveSpec twice;
  twice.records = {{"s", 0}, {"s", 1}, {"h1", 2}, {"h2", 0x8000'0001U}};
  twice.end_offset = 0xFFFF'FFFFU;
  twice.data = "st";
  add("test.arc", build_raw_archive(twice));
  fs::resize_file(dir.path() / "test.arc", 2 + 16 * 5 + std::uint64_t{0xFFFF'FFFFU});
  std::optional<Running> renaming = start_mount({"--write"}, why);
  ASSERT_TRUE(renaming) << why;
  EXPECT_EQ(create("t"), EFBIG);  // appended, it would start past 2 GiB
  fs::remove(point() / "s");      // two bytes fewer
  // "h1" (2 GiB less a byte) at "s" would fill both of its entries.
  const std::string h1 = (point() / "h1").string();
  const std::string s = (point() / "s").string();
  EXPECT_EQ(error_of(::rename(h1.c_str(), s.c_str())), EFBIG);
  fs::resize_file(point() / "h1", 1);
  EXPECT_EQ(error_of(::rename(h1.c_str(), s.c_str())), 0);  // two bytes again
  renaming->signal(SIGKILL);
  static_cast<void>(renaming->finish());
  detach_mounts();

  // 65535 entries: not one more. A file made or moved at the path of one of
  // the archive's files fills all of that file's entries ("dup" has three).
  std::vector<std::pair<std::string, std::string>> many = {{"dup", ""}, {"dup", ""}, {"dup", ""}};
  for (int i = 3; i < 65535; ++i) {
    many.emplace_back("f" + std::to_string(i), "");
  }
  add("test.arc", build_archive(many));
  std::optional<Running> again = start_mount({"--write"}, why);
  ASSERT_TRUE(again) << why;
  EXPECT_EQ(create("one.more"), ENOSPC);
  fs::remove(point() / "f7");
  EXPECT_EQ(create("one.more"), 0);  // room again
  fs::remove(point() / "dup");       // three entries fewer
  EXPECT_EQ(create("n0"), 0);
  EXPECT_EQ(create("n1"), 0);
  EXPECT_EQ(create("dup"), ENOSPC);  // it would fill three
  EXPECT_EQ(error_of(::rename((point() / "n1").c_str(), (point() / "dup").c_str())), ENOSPC);
  fs::remove(point() / "n0");
  EXPECT_EQ(error_of(::rename((point() / "n1").c_str(), (point() / "dup").c_str())), 0);
  EXPECT_EQ(create("n2"), ENOSPC);  // full again
  EXPECT_EQ(unmount(*again).status, 0);
  many.erase(many.begin() + 7);  // f7
  many.emplace_back("one.more", "");
  EXPECT_EQ(archive(), build_archive(many));
}

// In the foreground the commit at unmount shows the progress line when asked
// (here into a pipe), takes it away at the end, and writes the same archive;
// without --progress a pipe gets nothing but the messages.
TEST_F(Mount, ShowsTheCommitsProgressInTheForeground) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::mt19937 random(20261225);
  for (int k = 0; k < 30; ++k) {
    entries.emplace_back("f" + std::to_string(k),
                         random_bytes(random() % 300000, static_cast<std::uint32_t>(random())));
  }
  for (const char* flag : {"--progress", "--no-progress", ""}) {
    SCOPED_TRACE(flag);
    add("test.arc", build_archive(entries));
    std::string why;
    std::vector<std::string> extra = {"--write"};
    if (*flag != '\0') {
      extra.emplace_back(flag);
    }
    std::optional<Running> running = start_mount(extra, why);
    if (!running) {
      SKIP_OR_FAIL(why);
    }
    write_file(point() / "f3", "changed");
    write_file(point() / "new", random_bytes(70000, 3));
    const RunResult ended = unmount(*running);
    EXPECT_EQ(ended.status, 0);
    const Split split = split_progress(ended.err);
    EXPECT_EQ(split.problem, "");
    EXPECT_EQ(split.messages, "");
    EXPECT_EQ(split.drawings > 0, std::string(flag) == "--progress") << split.drawings;
    std::vector<std::pair<std::string, std::string>> expected = entries;
    expected[3].second = "changed";
    expected.emplace_back("new", random_bytes(70000, 3));
    EXPECT_TRUE(archive() == build_archive(expected));
  }
}

// A commit that fails (here the file system fills) leaves the archive as it
// was and the changed files in the scratch folder, which a message names.
TEST_F(Mount, KeepsTheChangesWhenTheCommitFails) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  }
  const fs::path small = dir.path() / "small";
  fs::create_directory(small);
  if (::system(("mount -t tmpfs -o size=1m tmpfs '" + small.string() + "'").c_str()) != 0) {
    SKIP_OR_FAIL("cannot mount a tmpfs");
  }
  const std::string before = build_archive({{"a", random_bytes(400000, 11)}});
  write_file(small / "test.arc", before);
  fs::create_directory(small / "mnt");
  Running running =
      start_program(tovrik_tool_binary(), small, {"mount", "-f", "--write", "test.arc", "mnt"});
  ASSERT_TRUE(wait_until_mounted(small / "mnt", running));
  // A file the scratch folder has no room for fails as the disk says.
  const int huge = ::open((small / "mnt/huge").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(huge, 0) << std::strerror(errno);
  const std::string chunk = random_bytes(128 * 1024, 13);
  int failed = 0;
  for (int k = 0; k < 16 && failed == 0; ++k) {
    failed = error_of(::write(huge, chunk.data(), chunk.size()));
  }
  EXPECT_EQ(failed, ENOSPC);
  // So does a write into a file of the archive: opening it copies nothing,
  // the bytes written go there.
  const int into_a = ::open((small / "mnt/a").c_str(), O_WRONLY);
  ASSERT_GE(into_a, 0) << std::strerror(errno);
  EXPECT_EQ(error_of(static_cast<int>(::pwrite(into_a, chunk.data(), 4096, 8192))), ENOSPC);
  ::close(into_a);
  ::close(huge);
  fs::remove(small / "mnt/huge");
  const std::string added = random_bytes(300000, 12);
  write_file(small / "mnt/b", added);
  EXPECT_EQ(run_program("/bin/fusermount3", small, {"-u", "mnt"}).status, 0);
  const RunResult ended = running.finish();
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.err.find("tovrik-tool: "), std::string::npos) << ended.err;
  EXPECT_NE(ended.err.find("No space left on device; the changed files are kept in "),
            std::string::npos)
      << ended.err;
  EXPECT_EQ(read_file(small / "test.arc"), before);
  const std::string scratch = scratch_folder(small).value_or("").string();
  ASSERT_FALSE(scratch.empty());
  EXPECT_NE(ended.err.find(scratch), std::string::npos);
  EXPECT_EQ(read_file(fs::path(scratch) / "paths")
                .substr(read_file(fs::path(scratch) / "paths").find('\t')),
            "\tb\n");
  bool kept = false;
  for (const auto& entry : fs::directory_iterator(scratch)) {
    kept = kept || read_file(entry.path()) == added;
  }
  EXPECT_TRUE(kept);
}

// An archive another process replaces while it is mounted is not overwritten
// at unmount: the commit is refused, the other archive stays, and the changes
// stay in the scratch folder.
TEST_F(Mount, LeavesAnArchiveThatChangedMeanwhile) {
  add("test.arc", build_archive({{"a", "1"}}));
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  write_file(point() / "a", "changed through the mount");
  const std::string theirs = build_archive({{"b", "someone else's"}});
  write_file(dir.path() / "other.arc", theirs);
  fs::rename(dir.path() / "other.arc", dir.path() / "test.arc");
  const RunResult ended = unmount(*running);
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE(ended.err.find("tovrik-tool: test.arc: changed since it was read; it is left as "
                           "it is now; the changed files are kept in "),
            std::string::npos)
      << ended.err;
  EXPECT_EQ(archive(), theirs);
  bool kept = false;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    kept =
        kept || (entry.is_regular_file() && read_file(entry.path()) == "changed through the mount");
  }
  EXPECT_TRUE(kept);
}

// A --write mount holds the archive's writer lock from mount to commit:
// a second --write mount of it, update and delete are refused at once, and
// change nothing; reading goes on. After the commit both sets of changes are
// there: none is lost.
TEST_F(Mount, HoldsTheArchiveUntilItsChangesAreWritten) {
  add("test.arc", build_archive({{"a", "1"}, {"b", "2"}}));
  add("c", "3");
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  write_file(point() / "a", "through the mount");
  fs::create_directory(dir.path() / "mnt2");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mount", "--write", "test.arc", "mnt2"},
        {"update", "test.arc", "c"},
        {"delete", "test.arc", "b"}}) {
    SCOPED_TRACE(args.front());
    const RunResult refused = run(args);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "tovrik-tool: test.arc: in use by another writer\n");
    EXPECT_EQ(refused.status, 1);
  }
  EXPECT_EQ(archive(), build_archive({{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(run({"extract", "test.arc", "b", "-C", "mnt2"}).status, 0);
  EXPECT_EQ(read_file(dir.path() / "mnt2/b"), "2");
  const RunResult ended = unmount(*running);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.status, 0);
  EXPECT_EQ(run({"update", "test.arc", "c"}).status, 0);
  EXPECT_EQ(archive(), build_archive({{"a", "through the mount"}, {"b", "2"}, {"c", "3"}}));
}

// In the background the mount lets its caller's standard streams go once it
// is mounted, so a caller that reads them to the end (`$(tovrik-tool mount
// ...)`, a pipe) goes on; a commit that fails then is said in the scratch
// folder's file 'error' (and the system log), beside the files it keeps.
TEST_F(Mount, LetsItsCallerGoOnceMountedInTheBackground) {
  add("test.arc", build_archive({{"a", "1"}}));
  auto mounting = std::async(std::launch::async, [&] {
    return run({"mount", "--write", "test.arc", "mnt"});
  });
  if (mounting.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    static_cast<void>(run_program("/bin/fusermount3", dir.path(), {"-u", "-z", "mnt"}));
    FAIL() << "the caller was kept waiting until unmount";
  }
  const RunResult mounted = mounting.get();
  if (mounted.status != 0) {
    SKIP_OR_FAIL("cannot mount: " + mounted.err);
  }
  EXPECT_EQ(mounted.out, "");
  EXPECT_EQ(mounted.err, "");
  write_file(point() / "a", "changed through the mount");
  const std::string theirs = build_archive({{"b", "someone else's"}});
  write_file(dir.path() / "other.arc", theirs);
  fs::rename(dir.path() / "other.arc", dir.path() / "test.arc");
  EXPECT_EQ(run_program("/bin/fusermount3", dir.path(), {"-u", "mnt"}).status, 0);
  // The word comes once the daemon has tried to commit: a scratch folder
  // whose file 'error' holds a whole line.
  std::optional<fs::path> scratch;
  wait_until([&] {
    const std::optional<fs::path> found = scratch_folder(dir.path());
    if (found && fs::exists(*found / "error") && read_file(*found / "error").ends_with('\n')) {
      scratch = found;
    }
    return scratch.has_value();
  });
  ASSERT_TRUE(scratch) << "no word of the failed commit";
  EXPECT_EQ(read_file(*scratch / "error"),
            "tovrik-tool: test.arc: changed since it was read; it is left as it is now; the "
            "changed files are kept in " +
                scratch->string() + " (listed in its file 'paths')\n");
  EXPECT_EQ(read_file(*scratch / "paths"), "1\ta\n");
  EXPECT_EQ(read_file(*scratch / "1"), "changed through the mount");
  EXPECT_EQ(archive(), theirs);
}

// An archive cut short under a live mount: a read of bytes the archive no
// longer holds fails with EIO instead of coming back short; what it still
// holds reads as before.
// A file that cannot be read while an archive is written from it (here a
// mounted entry whose bytes were cut from under the mount: a real EIO) is
// named with the system's reason, whether it is read ahead whole on a worker
// or copied piece by piece when its turn comes, and nothing is written.
TEST_F(Mount, CreateNamesAFileThatCannotBeRead) {
  add("test.arc",
      build_archive(
          {{"small", "s"}, {"mid", random_bytes(100000, 22)}, {"big", random_bytes(300000, 23)}}));
  std::string why;
  std::optional<Running> running = start_mount({}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  fs::resize_file(dir.path() / "test.arc", 2 + 16 * 4 + 1 + 50000);  // mid halved, big gone
  for (const char* file : {"mnt/mid", "mnt/big"}) {
    for (const char* jobs : {"1", "8"}) {
      SCOPED_TRACE(std::string(file) + " at -j " + jobs);
      const RunResult made = run({"create", "out.arc", "-j", jobs, "mnt/small", file});
      EXPECT_EQ(made.status, 1);
      EXPECT_EQ(made.err, std::string("tovrik-tool: ") + file + ": Input/output error\n");
      EXPECT_FALSE(fs::exists(dir.path() / "out.arc"));
      EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    }
  }
  EXPECT_EQ(unmount(*running).status, 0);
}

TEST_F(Mount, SaysAnArchiveCutUnderItIsUnreadable) {
  const std::string big = random_bytes(100000, 21);
  add("test.arc", build_archive({{"small", "s"}, {"big", big}}));
  std::string why;
  std::optional<Running> running = start_mount({}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  fs::resize_file(dir.path() / "test.arc", 2 + 16 * 2 + 1 + 49950);
  const int fd = ::open((point() / "big").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // Read as cp reads: to the end, or to the first error.
  std::string got(100000, '\0');
  std::size_t done = 0;
  ssize_t last = 0;
  while ((last = ::pread(fd, got.data() + done, got.size() - done, static_cast<off_t>(done))) > 0) {
    done += static_cast<std::size_t>(last);
  }
  EXPECT_EQ(last, -1) << "ended quietly after " << done << " bytes";
  EXPECT_EQ(errno, EIO);
  EXPECT_LE(done, 49950U);
  EXPECT_TRUE(got.substr(0, done) == big.substr(0, done));
  ::close(fd);
  EXPECT_EQ(read_file(point() / "small"), "s");
  EXPECT_EQ(unmount(*running).status, 0);
}

// While mounted a file may have any path, so that programs that save by
// writing a temporary file and renaming it over the old one work in any
// directory (sed -i, mkstemp and os.replace). At unmount every file at a path
// an entry can hold is written, 12 bytes of path included; one left at a path
// no entry can hold (13 bytes, an unsafe name) is not, nor lost: it is kept in
// the scratch folder, named there and in the message, and the status is 1.
TEST_F(Mount, LetsProgramsSaveAsTheyDo) {
  add("test.arc", build_archive({{"docs/a.txt", "hello world\n"}, {"b", "bee"}}));
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  const RunResult sed =
      run_program("/usr/bin/sed", dir.path(), {"-i", "s/world/there/", "mnt/docs/a.txt"});
  EXPECT_EQ(sed.err, "");
  EXPECT_EQ(sed.status, 0);
  const RunResult python = run_program("/usr/bin/env", dir.path(),
                                       {"python3", "-c",
                                        "import os, tempfile\n"
                                        "fd, path = tempfile.mkstemp(dir='mnt/docs')\n"
                                        "os.write(fd, b'replaced')\n"
                                        "os.close(fd)\n"
                                        "os.replace(path, 'mnt/docs/c.txt')\n"});
  EXPECT_EQ(python.err, "");
  EXPECT_EQ(python.status, 0);
  const std::string twelve = random_bytes(700, 31);
  write_file(point() / "twelve.bytes", twelve);
  fs::rename(point() / "b", point() / "b-moved-further");  // an entry's bytes, moved out of reach
  write_file(point() / "thirteen.char", "13");
  write_file(point() / "..\\x", "unsafe");
  fs::create_directory(point() / "elevenchars");
  write_file(point() / "elevenchars/f", "below");
  const RunResult ended = unmount(*running);
  const std::optional<fs::path> scratch = scratch_folder(dir.path());
  ASSERT_TRUE(scratch) << "nothing kept";
  EXPECT_EQ(ended.err,
            "tovrik-tool: test.arc: written without the files at paths no entry can "
            "hold, kept in " +
                scratch->string() +
                " (listed in its file 'paths'):\n"
                "  1 path: unsafe name: ..\\x\n"
                "  3 paths: name longer than 12 bytes: b-moved-further, thirteen.char, "
                "elevenchars/f\n");
  EXPECT_EQ(ended.status, 1);
  EXPECT_TRUE(archive() == build_archive({{"docs/a.txt", "hello there\n"},
                                          {"docs/c.txt", "replaced"},
                                          {"twelve.bytes", twelve}}));
  // The scratch folder holds the files left, each under the number its line
  // in 'paths' gives, and nothing else.
  std::map<std::string, std::string> kept;
  std::istringstream paths(read_file(*scratch / "paths"));
  for (std::string line; std::getline(paths, line);) {
    const std::size_t tab = line.find('\t');
    kept[line.substr(tab + 1)] = read_file(*scratch / line.substr(0, tab));
  }
  EXPECT_EQ(kept, (std::map<std::string, std::string>{{"b-moved-further", "bee"},
                                                      {"thirteen.char", "13"},
                                                      {"..\\x", "unsafe"},
                                                      {"elevenchars/f", "below"}}));
  // The four files, 'paths' and 'archive', which names the archive.
  EXPECT_EQ(std::distance(fs::directory_iterator(*scratch), fs::directory_iterator()), 6);
  EXPECT_EQ(read_file(*scratch / "archive"), "test.arc\n");
}

// A --write mount killed before its commit (SIGKILL: nothing runs) leaves
// its scratch folder readable: the file 'paths' gives, on the last line of
// each number, the path of the scratch file of that number, as it was when
// the mount ended, and no path for a file removed while still open (its
// scratch file stays while it is open; closed, it may still be, as the
// system says a close to the mount after close() returns); the archive is as
// it was.
TEST_F(Mount, LeavesAReadableScratchFolderWhenKilled) {
  const std::string before = build_archive({{"a", "1"}, {"d/b", "2"}});
  add("test.arc", before);
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  write_file(point() / "a", "changed a");
  write_file(point() / "n", "new");
  fs::rename(point() / "n", point() / "d/m");
  write_file(point() / "d/b", "changed b");
  fs::rename(point() / "d", point() / "e");  // both files below it move
  write_file(point() / "gone", "removed again");
  fs::remove(point() / "gone");
  const std::string_view held_bytes = "removed while open";
  const int held = ::open((point() / "held").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_NE(held, -1);
  ASSERT_EQ(::write(held, held_bytes.data(), held_bytes.size()),
            static_cast<ssize_t>(held_bytes.size()));
  fs::remove(point() / "held");
  running->signal(SIGKILL);
  static_cast<void>(running->finish());
  ::close(held);
  detach_mounts();
  const std::optional<fs::path> scratch = scratch_folder(dir.path());
  ASSERT_TRUE(scratch);
  std::map<std::string, std::string> path_of;  // by number: the last line's
  std::istringstream paths(read_file(*scratch / "paths"));
  for (std::string line; std::getline(paths, line);) {
    path_of[line.substr(0, line.find('\t'))] = line.substr(line.find('\t') + 1);
  }
  std::map<std::string, std::string> kept;
  std::vector<std::string> removed;
  for (const auto& entry : fs::directory_iterator(*scratch)) {
    const std::string number = entry.path().filename().string();
    if (number != "paths" && number != "archive") {
      ASSERT_EQ(path_of.count(number), 1U) << number;
      if (path_of[number].empty()) {
        removed.push_back(read_file(entry.path()));
      } else {
        kept[path_of[number]] = read_file(entry.path());
      }
    }
  }
  EXPECT_EQ(kept, (std::map<std::string, std::string>{
                      {"a", "changed a"}, {"e/m", "new"}, {"e/b", "changed b"}}));
  EXPECT_EQ(std::ranges::count(removed, held_bytes), 1) << removed.size();
  EXPECT_EQ(archive(), before);
}

// Every entry of the archive to be written must start below 2 GiB of the
// file, and that is checked as files are made and grow, not found at
// unmount: with "a" (one byte) and two files of sparse scratch bytes, a
// third file may be made exactly while it would start at 2 GiB less one
// byte; a byte more, or the files grown as `truncate -s` grows them, is
// "File too large". (The mount is killed, so that no 2 GiB archive is written.)
TEST_F(Mount, RefusesAnEntryThatWouldStartPast2GiBWhenItIsMade) {
  add("test.arc", build_archive({{"a", "1"}}));
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  const auto resize = [&](const std::string& name, off_t size) {
    return error_of(::truncate((point() / name).c_str(), size));
  };
  // With four entries the data starts at 2 + 16 * 5 = 82: f3 would start at
  // 82 + 1 + f1 + f2, which must stay below 2^31.
  const off_t f1 = off_t{1536} << 20U;
  const off_t f2 = (off_t{1} << 31U) - 84 - f1;
  ASSERT_EQ(create("f1"), 0);
  EXPECT_EQ(resize("f1", f1), 0);
  ASSERT_EQ(create("f2"), 0);
  EXPECT_EQ(resize("f2", f2), 0);
  // Free space is what a new file could take: while one may still start,
  // an entry's most at best; none once it would start at 2^31.
  const auto free_bytes = [&] {
    struct statvfs space {};
    EXPECT_EQ(::statvfs(point().c_str(), &space), 0);
    return std::uint64_t{space.f_bavail} * space.f_frsize;
  };
  EXPECT_GT(free_bytes(), 0U);
  EXPECT_LE(free_bytes(), std::uint64_t{tovrik::max_entry_size});
  EXPECT_EQ(create("f3"), 0);  // at 2^31 - 1
  fs::remove(point() / "f3");
  EXPECT_EQ(resize("f2", f2 + 1), 0);  // the last entry may grow: it starts where it did
  EXPECT_EQ(free_bytes(), 0U);
  EXPECT_EQ(create("f3"), EFBIG);  // at 2^31
  EXPECT_EQ(resize("f2", off_t{1024} << 20U), 0);
  EXPECT_EQ(create("f3"), EFBIG);
  EXPECT_EQ(resize("f1", (off_t{1} << 31U) - 1), EFBIG);  // f2 would start past 2 GiB
  EXPECT_EQ(resize("f1", 10), 0);                         // shrinking always may
  EXPECT_EQ(create("f3"), 0);
  running->signal(SIGKILL);
  static_cast<void>(running->finish());
  detach_mounts();
  EXPECT_EQ(archive(), build_archive({{"a", "1"}}));
}

// What programs set on the files they write (modes, times) is kept while
// mounted, so that rsync -a, cp -a and tar -x work and a second rsync -a
// copies nothing; extended attributes are none (an empty list) and
// fallocate makes room. None of it reaches the archive, which extracts to
// the same bytes. With -o strict a mode is refused, as before.
TEST_F(Mount, KeepsWhatProgramsSetUntilUnmounted) {
  for (const char* program : {"rsync", "getfattr", "fallocate", "tar"}) {
    if (run_program("/bin/sh", dir.path(), {"-c", std::string("command -v ") + program}).status !=
        0) {
      GTEST_SKIP() << "needs " << program;
    }
  }
  fs::create_directories(dir.path() / "src/sub");
  const std::string script = "#!/bin/sh\necho run\n";
  write_file(dir.path() / "src/a", "first");
  write_file(dir.path() / "src/run.sh", script);
  write_file(dir.path() / "src/sub/d", random_bytes(70000, 39));
  fs::permissions(dir.path() / "src/run.sh", fs::perms::owner_all | fs::perms::group_read |
                                                 fs::perms::group_exec | fs::perms::others_read |
                                                 fs::perms::others_exec);
  ASSERT_EQ(
      run_program("/bin/sh", dir.path(), {"-c", "touch -d '2020-01-02 03:04:05' src/a"}).status, 0);
  add("test.arc", build_archive({{"a", "old"}}));
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  const auto sh = [&](const std::string& command) {
    return run_program("/bin/sh", dir.path(), {"-c", command});
  };
  const RunResult copied = sh("rsync -a src/ mnt/");
  EXPECT_EQ(copied.err, "");
  EXPECT_EQ(copied.status, 0);
  const RunResult again = sh("rsync -a --itemize-changes src/ mnt/");
  EXPECT_EQ(again.out, "");  // nothing to copy: sizes and times match
  EXPECT_EQ(again.status, 0);
  const RunResult shown = sh("stat -c '%n %a %Y' mnt/a mnt/run.sh mnt/sub");
  EXPECT_EQ(shown.out.substr(0, shown.out.find('\n')), "mnt/a 644 1577934245");
  EXPECT_NE(shown.out.find("mnt/run.sh 755 "), std::string::npos) << shown.out;
  EXPECT_EQ(sh("cp -a src/run.sh mnt/copy.sh && test -x mnt/copy.sh").status, 0);
  const RunResult untarred = sh("tar -C src -cf - . | tar -C mnt -xf - && echo done");
  EXPECT_EQ(untarred.err, "");
  EXPECT_EQ(untarred.out, "done\n");
  EXPECT_EQ(sh("touch -d '2021-06-07 08:09:10' mnt/a && stat -c %Y mnt/a").out, "1623053350\n");
  const RunResult attributes = sh("getfattr -d mnt/a");
  EXPECT_EQ(attributes.out + attributes.err, "");
  EXPECT_EQ(attributes.status, 0);
  EXPECT_EQ(sh("fallocate -l 100 mnt/room && stat -c %s mnt/room").out, "100\n");
  const RunResult ended = unmount(*running);
  EXPECT_EQ(ended.err, "");
  EXPECT_EQ(ended.status, 0);
  const RunResult listed = run({"list", "--names", "test.arc"});
  fs::create_directory(dir.path() / "out");
  ASSERT_EQ(run({"extract", "test.arc", "-C", "out"}).status, 0);
  Files expected = snapshot(dir.path() / "src");
  expected["copy.sh"] = script;
  expected["room"] = std::string(100, '\0');
  EXPECT_EQ(snapshot(dir.path() / "out"), expected) << listed.out;

  // -o strict: a mode is refused, and no time is kept.
  std::optional<Running> strict = start_mount({"--write", "-o", "strict"}, why);
  ASSERT_TRUE(strict) << why;
  const RunResult refused = sh("chmod 700 mnt/a");
  EXPECT_NE(refused.err.find("Operation not permitted"), std::string::npos) << refused.err;
  EXPECT_NE(refused.status, 0);
  EXPECT_EQ(sh("touch -d 2021-06-07 mnt/a && stat -c %a mnt/a").out, "644\n");
  EXPECT_EQ(unmount(*strict).status, 0);
}

// tovrik-tool unmount DIR unmounts and returns once the mount has ended,
// its changes committed, with the mount's status and message: right after it
// the archive is the new one; a commit that fails is said by unmount itself.
// A directory no mount of tovrik-tool serves is refused and left as it is.
TEST_F(Mount, UnmountEndsAsTheMountDoes) {
  const RunResult nothing = run({"unmount", "mnt"});
  EXPECT_EQ(nothing.out, "");
  EXPECT_EQ(nothing.err, "tovrik-tool: mnt: not a mount of tovrik-tool\n");
  EXPECT_EQ(nothing.status, 1);

  add("test.arc", build_archive({{"a", "1"}}));
  const RunResult mounted = run({"mount", "--write", "test.arc", "mnt"});
  if (mounted.status != 0) {
    SKIP_OR_FAIL("cannot mount: " + mounted.err);
  }
  const std::string big = random_bytes(3'000'000, 41);
  write_file(point() / "a", big);
  const RunResult unmounted = run({"unmount", "mnt"});
  EXPECT_EQ(unmounted.out, "");
  EXPECT_EQ(unmounted.err, "");
  EXPECT_EQ(unmounted.status, 0);
  EXPECT_TRUE(archive() == build_archive({{"a", big}}));  // already, not some time later
  EXPECT_EQ(files().size(), 2U) << "a scratch folder is left";

  ASSERT_EQ(run({"mount", "test.arc", "mnt"}).status, 0);  // read-only
  // Without fusermount3 on PATH nothing is unmounted, and unmount says so.
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", dir.path().c_str(), 1);
  const RunResult no_fusermount = run({"unmount", "mnt"});
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(no_fusermount.err, "tovrik-tool: mnt: fusermount3 did not unmount it\n");
  EXPECT_EQ(no_fusermount.status, 1);
  EXPECT_FALSE(fs::is_empty(point()));  // still mounted
  EXPECT_EQ(run({"unmount", "mnt"}).status, 0);
  EXPECT_TRUE(fs::is_empty(point()));

  ASSERT_EQ(run({"mount", "--write", "test.arc", "mnt"}).status, 0);
  write_file(point() / "b", "new");
  const std::string theirs = build_archive({{"c", "someone else's"}});
  write_file(dir.path() / "other.arc", theirs);
  fs::rename(dir.path() / "other.arc", dir.path() / "test.arc");
  const RunResult failed = run({"unmount", "mnt"});
  const std::string scratch = scratch_folder(dir.path()).value_or("").string();
  EXPECT_EQ(failed.err,
            "tovrik-tool: test.arc: changed since it was read; it is left as it is "
            "now; the changed files are kept in " +
                scratch + " (listed in its file 'paths')\n");
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(archive(), theirs);
  EXPECT_TRUE(fs::is_empty(point()));
}

// unmount asks the mount how it ended on a socket in a folder only the
// mount's user may write (root's: /run/tovrik-tool). Another user who is
// there first everywhere it can be (the abstract name and the /tmp folder
// older versions used, each listening and answering "0") takes nothing: root's
// unmount hears its own mount and unmounts it, and the other user's own
// unmount of root's mount is refused and changes nothing.
TEST_F(Mount, UnmountBelievesNoOtherUser) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to be a user other than the one who answers";
  }
  const std::string path = fs::canonical(point()).string();
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : path) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  std::array<char, 40> name{};
  std::snprintf(name.data(), name.size(), "%016llx", static_cast<unsigned long long>(hash));
  const std::string impostor =
      "import os, socket, sys, time\n"
      "listening = []\n"
      "for address in ['\\0tovrik-mount-' + sys.argv[1], '/run/tovrik-tool/mount-' + sys.argv[1],\n"
      "                '/tmp/tovrik-tool-0/mount-' + sys.argv[1]]:\n"
      "    try:\n"
      "        if address.startswith('/tmp/'):\n"
      "            os.makedirs(os.path.dirname(address), exist_ok=True)\n"
      "        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
      "        s.bind(address)\n"
      "        s.listen(8)\n"
      "        s.setblocking(False)\n"
      "        listening.append(s)\n"
      "    except OSError:\n"
      "        pass\n"
      "print(len(listening), flush=True)\n"
      "while True:\n"
      "    for s in listening:\n"
      "        try:\n"
      "            c, _ = s.accept()\n"
      "            c.sendall(b'0\\0\\0')\n"
      "            c.close()\n"
      "        except BlockingIOError:\n"
      "            pass\n"
      "    time.sleep(0.005)\n";
  std::optional<Running> answering;
  try {
    answering.emplace(start_program("/usr/bin/python3", dir.path(), {"-c", impostor, name.data()},
                                    {.unprivileged = true}));
  } catch (const std::runtime_error& unavailable) {  // no unprivileged user can run it here
    GTEST_SKIP() << unavailable.what();
  }
  const bool listening = wait_until(
      [&] {
        std::ifstream sockets("/proc/net/unix");
        std::string line;
        bool found = false;
        while (std::getline(sockets, line)) {
          found = found || line.ends_with(std::string(" @tovrik-mount-") + name.data());
        }
        return found;
      },
      &*answering);
  ASSERT_TRUE(listening) << "the other user's socket did not come";
  add("test.arc", build_archive({{"a", "1"}}));
  const RunResult mounted = run({"mount", "--write", "test.arc", "mnt"});
  if (mounted.status != 0) {
    answering->signal(SIGKILL);
    SKIP_OR_FAIL("cannot mount: " + mounted.err);
  }
  write_file(point() / "b", "mine");
  const RunResult theirs = run({"unmount", "mnt"}, {.unprivileged = true});
  EXPECT_EQ(theirs.err, "tovrik-tool: mnt: not a mount of tovrik-tool\n");
  EXPECT_EQ(theirs.status, 1);
  EXPECT_EQ(read_file(point() / "a"), "1");  // still mounted
  const RunResult unmounted = run({"unmount", "mnt"});
  EXPECT_EQ(unmounted.err, "");
  EXPECT_EQ(unmounted.status, 0);
  EXPECT_FALSE(fs::exists(point() / "a"));  // unmounted, and committed:
  EXPECT_EQ(archive(), build_archive({{"a", "1"}, {"b", "mine"}}));
  answering->signal(SIGKILL);
  static_cast<void>(answering->finish());
  fs::remove_all("/tmp/tovrik-tool-0");
}

// An interrupt while the mount commits (SIGINT, SIGTERM or SIGHUP) stops the
// commit as a failed one ends: the archive as it was, the changes kept in
// the scratch folder, and the mount's message and status 1. One that comes
// once the last byte is written (the flush is under way) lets the commit end
// as it would have. SIGKILL leaves the old archive or the whole new one, and
// no temporary file beside it.
TEST_F(Mount, AnInterruptDuringTheCommitEndsItWithTheMessage) {
  const std::string big = random_bytes(std::size_t{96} << 20U, 43);
  const std::string before = build_archive({{"big", big}});
  const std::string after = build_archive({{"big", big}, {"new", "changed"}});
  int stopped = 0;
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal_number));
    add("test.arc", before);
    std::string why;
    std::optional<Running> running = start_mount({"--write"}, why);
    if (!running) {
      SKIP_OR_FAIL(why);
    }
    write_file(point() / "new", "changed");
    Running unmounting = start_program("/bin/fusermount3", dir.path(), {"-u", "mnt"});
    bool committing = false;
    for (int wait = 0; wait < 100000 && !committing; ++wait) {
      committing = !temporaries_held(*running, dir.path()).empty();
      if (!committing) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    ASSERT_TRUE(committing) << "the commit did not begin";
    running->signal(signal_number);
    const RunResult ended = running->finish();
    static_cast<void>(unmounting.finish());
    const std::optional<fs::path> scratch = scratch_folder(dir.path());
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    const std::string archived = archive();
    EXPECT_TRUE(archived == before || archived == after) << "a torn archive";
    if (archived == after) {  // done before it could stop
      EXPECT_EQ(ended.status, signal_number == SIGKILL ? 128 + SIGKILL : 0) << ended.err;
    } else {
      ++stopped;
      ASSERT_TRUE(scratch) << "the changes were not kept: " << ended.status << " " << ended.err;
      EXPECT_NE(read_file(*scratch / "paths").find("\tnew\n"), std::string::npos);
      if (signal_number == SIGKILL) {
        EXPECT_EQ(ended.status, 128 + SIGKILL);
      } else {
        const char* name = signal_number == SIGINT    ? "SIGINT"
                           : signal_number == SIGTERM ? "SIGTERM"
                                                      : "SIGHUP";
        EXPECT_EQ(ended.err, std::string("tovrik-tool: test.arc: interrupted by ") + name +
                                 " before the commit was done; the changed files are kept in " +
                                 scratch->string() + " (listed in its file 'paths')\n");
        EXPECT_EQ(ended.status, 1);
      }
    }
    if (scratch) {
      fs::remove_all(*scratch);
    }
  }
  EXPECT_GT(stopped, 0) << "no commit was stopped: the signals came too late to tell";
}

// A writable mount writes beside the archive, so as it starts it removes the
// temporaries that killed runs left there, and says so; a read-only mount
// writes nothing and leaves them.
TEST_F(Mount, AWritableMountRemovesWhatAKilledRunLeftBesideTheArchive) {
  add("test.arc", build_archive({{"a", "1"}}));
  for (const bool writable : {false, true}) {
    SCOPED_TRACE(writable ? "--write" : "read-only");
    add(".tovrik-0123abcd", "left by a killed run");
    std::string why;
    std::optional<Running> running = start_mount(
        writable ? std::vector<std::string>{"--write"} : std::vector<std::string>{}, why);
    if (!running) {
      SKIP_OR_FAIL(why);
    }
    EXPECT_EQ(fs::exists(dir.path() / ".tovrik-0123abcd"), !writable);
    const RunResult ended = unmount(*running);
    EXPECT_EQ(ended.err, writable ? "tovrik-tool: .tovrik-0123abcd: removed, left by an earlier "
                                    "run that was stopped\n"
                                  : "");
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(archive(), build_archive({{"a", "1"}}));
    EXPECT_EQ(temporary_files(dir.path()),
              writable ? std::vector<std::string>{} : std::vector<std::string>{".tovrik-0123abcd"});
  }
}

// A mount killed by SIGKILL leaves its answer socket's file behind; the next
// mount at that folder tells it from a live one, takes its place, and its
// unmount hears it.
TEST_F(Mount, AKilledMountsSocketIsTakenOverByTheNext) {
  add("test.arc", build_archive({{"a", "1"}}));
  std::string why;
  std::optional<Running> killed = start_mount({}, why);
  if (!killed) {
    SKIP_OR_FAIL(why);
  }
  killed->signal(SIGKILL);
  static_cast<void>(killed->finish());
  static_cast<void>(run_program("/bin/fusermount3", dir.path(), {"-u", "mnt"}));  // the dead one
  const RunResult mounted = run({"mount", "test.arc", "mnt"});
  ASSERT_EQ(mounted.status, 0) << mounted.err;
  EXPECT_EQ(read_file(point() / "a"), "1");
  const RunResult unmounted = run({"unmount", "mnt"});
  EXPECT_EQ(unmounted.err, "");
  EXPECT_EQ(unmounted.status, 0);
  EXPECT_FALSE(fs::exists(point() / "a"));
}

// A tree no archive can hold whole (a repository made inside) is written
// without the paths it cannot hold, and the message sums them up in a few
// lines: how many, why, the first few, where the whole list is.
TEST_F(Mount, SumsUpThePathsItCouldNotWrite) {
  add("test.arc", build_archive({{"a", "1"}}));
  std::string why;
  std::optional<Running> running = start_mount({"--write"}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  const RunResult made =
      run_program("/bin/sh", dir.path(),
                  {"-c",
                   "command -v git > /dev/null || exit 77; cd mnt && git init -q && echo x > f && "
                   "git add f && git -c user.name=t -c user.email=t@t commit -q -m one"});
  if (made.status == 77) {
    GTEST_SKIP() << "needs git";
  }
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult ended = unmount(*running);
  EXPECT_EQ(ended.status, 1);
  const std::optional<fs::path> scratch = scratch_folder(dir.path());
  ASSERT_TRUE(scratch);
  const std::string head =
      "tovrik-tool: test.arc: written without the files at paths no entry can "
      "hold, kept in " +
      scratch->string() + " (listed in its file 'paths'):\n";
  EXPECT_TRUE(ended.err.starts_with(head)) << ended.err;
  EXPECT_LE(std::count(ended.err.begin(), ended.err.end(), '\n'), 4) << ended.err;
  EXPECT_LT(ended.err.size(), 1000U) << ended.err;
  EXPECT_NE(ended.err.find(" paths: name longer than 12 bytes: .git/"), std::string::npos)
      << ended.err;
  EXPECT_NE(ended.err.find(" more"), std::string::npos) << ended.err;
  // Every path left is in 'paths', which the message points to.
  std::size_t listed = 0;
  std::istringstream paths(read_file(*scratch / "paths"));
  for (std::string line; std::getline(paths, line);) {
    ++listed;
  }
  EXPECT_GT(listed, 10U);
  // The rest is written, as the manual says: the files, and of .git the few
  // short paths (a repository belongs outside the mount).
  const std::string names = run({"list", "--names", "test.arc"}).out;
  EXPECT_TRUE(names.starts_with("a\n")) << names;
  EXPECT_NE(names.find("\nf\n"), std::string::npos) << names;
  EXPECT_EQ(names.find(".git/objects"), std::string::npos) << names;
}

// The changes a mount could not write stay in its scratch folder; the next
// --write mount of that archive says where they are as it starts, and its
// unmount says it again, status 0. Another archive's folder is not named.
TEST_F(Mount, NamesTheChangesAnEarlierMountLeft) {
  add("test.arc", build_archive({{"a", "1"}}));
  add("other.arc", build_archive({{"b", "2"}}));
  std::string why;
  std::optional<Running> killed = start_mount({"--write"}, why, "other.arc");
  if (!killed) {
    SKIP_OR_FAIL(why);
  }
  write_file(point() / "b", "changed, never written");
  killed->signal(SIGKILL);
  static_cast<void>(killed->finish());
  detach_mounts();
  const std::optional<fs::path> left = scratch_folder(dir.path());
  ASSERT_TRUE(left);
  const RunResult quiet = run({"mount", "--write", "test.arc", "mnt"});  // not test.arc's
  EXPECT_EQ(quiet.err, "");
  ASSERT_EQ(quiet.status, 0);
  EXPECT_EQ(run({"unmount", "mnt"}).err, "");

  const std::string note =
      "tovrik-tool: other.arc: an earlier mount left changes not written to "
      "it in " +
      left->string() + " (listed in its file 'paths')\n";
  const RunResult mounted = run({"mount", "--write", "other.arc", "mnt"});
  EXPECT_EQ(mounted.err, note);
  ASSERT_EQ(mounted.status, 0);
  EXPECT_EQ(read_file(point() / "b"), "2");
  const RunResult unmounted = run({"unmount", "mnt"});
  EXPECT_EQ(unmounted.err, note);
  EXPECT_EQ(unmounted.status, 0);
  EXPECT_EQ(read_file(*left / "paths").empty(), false);  // left as it was
}

// A user's own mount answers that user's unmount, with the commit's status.
TEST_F(Mount, UnmountAnswersTheUserWhoMounted) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root, to become another user";
  }
  add("test.arc", build_archive({{"a", "1"}}));
  for (const fs::path& path : {dir.path(), dir.path() / "test.arc", point()}) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << std::strerror(errno);
  }
  const RunResult mounted =
      run_program(tovrik_tool_binary(), dir.path(), {"mount", "--write", "test.arc", "mnt"},
                  {.unprivileged = true});
  SKIP_UNLESS_SET_UP(mounted);
  if (mounted.status != 0) {  // /dev/fuse may be root's alone
    GTEST_SKIP() << "another user cannot mount here: " << mounted.err;
  }
  write_file(point() / "b", "theirs");
  const RunResult unmounted =
      run_program(tovrik_tool_binary(), dir.path(), {"unmount", "mnt"}, {.unprivileged = true});
  EXPECT_EQ(unmounted.err, "");
  EXPECT_EQ(unmounted.status, 0);
  EXPECT_EQ(archive(), build_archive({{"a", "1"}, {"b", "theirs"}}));
}

// The mount's entry in the system's table of mounts: the source and the
// options, as /proc/self/mounts shows them.
std::pair<std::string, std::string> mount_entry(const fs::path& at) {
  std::ifstream mounts("/proc/self/mounts");
  std::string source;
  std::string point;
  std::string type;
  std::string options;
  std::string rest;
  std::pair<std::string, std::string> found;
  while (mounts >> source >> point >> type >> options && std::getline(mounts, rest)) {
    if (point == at.string()) {
      found = {source, options};  // the last one is on top
    }
  }
  return found;
}

// An archive's name is only a name: a comma in it adds no option to the
// mount (others may not read a private archive; a read-only mount stays one),
// and the table of mounts names a plain archive by its path.
TEST_F(Mount, TakesNoOptionFromTheArchivesName) {
  const std::string bytes = build_archive({{"f", "private"}});
  const struct {
    std::string archive;
    std::string source;
  } cases[] = {
      {"q,allow_other", "tovrik"},
      {"x,rw", "tovrik"},
      {"back\\slash", "tovrik"},
      {"tab\there", "tovrik"},
      {"test.arc", (dir.path() / "test.arc").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    add(c.archive, bytes);
    std::string why;
    std::optional<Running> running = start_mount({}, why, c.archive);
    if (!running) {
      SKIP_OR_FAIL(why);
    }
    const auto [source, options] = mount_entry(point());
    EXPECT_EQ(source, c.source);
    EXPECT_TRUE(options.starts_with("ro,")) << options;
    EXPECT_EQ(options.find("allow_other"), std::string::npos) << options;
    EXPECT_EQ(error_of(::mkdir((point() / "d").c_str(), 0755)), EROFS);
    EXPECT_EQ(read_file(point() / "f"), "private");
    EXPECT_EQ(unmount(*running).status, 0);
    EXPECT_EQ(read_file(dir.path() / c.archive), bytes);
  }
}

// The folder is mounted on an empty directory that is not a mount point
// already; -o nonempty covers whatever is there. Nothing is left behind.
TEST_F(Mount, CoversOnlyAnEmptyDirectoryUnlessAsked) {
  const std::string bytes = build_archive({{"f", "x"}});
  add("test.arc", bytes);
  fs::create_directory(dir.path() / "full");
  add("full/kept", "kept");
  for (const std::string_view write : {"", "--write"}) {
    SCOPED_TRACE(std::string(write));
    std::vector<std::string> args = {"mount", "test.arc", "full"};
    if (!write.empty()) {
      args.emplace_back(write);
    }
    const RunResult refused = run(args);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "tovrik-tool: full: not an empty directory\n");
    EXPECT_EQ(refused.status, 1);
  }
  const RunResult unknown = run({"mount", "-o", "allow_other", "test.arc", "mnt"});
  EXPECT_EQ(unknown.err,
            "tovrik-tool: command line: -o: unknown mount option 'allow_other' (see "
            "tovrik-tool --help)\n");
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(files(),
            (Files{{"test.arc", bytes}, {"full/", ""}, {"full/kept", "kept"}, {"mnt/", ""}}));

  std::string why;
  std::optional<Running> running = start_mount({}, why);
  if (!running) {
    SKIP_OR_FAIL(why);
  }
  const RunResult again = run({"mount", "test.arc", "mnt"});
  EXPECT_EQ(again.err, "tovrik-tool: mnt: already a mount point\n");
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(mount_entry(point()).first, (dir.path() / "test.arc").string());
  EXPECT_EQ(read_file(point() / "f"), "x");  // the first mount, still serving
  EXPECT_EQ(unmount(*running).status, 0);

  // Asked to, it covers a directory's files until it is unmounted.
  Running covering = start_program(tovrik_tool_binary(), dir.path(),
                                   {"mount", "-f", "-o", "nonempty", "test.arc", "full"});
  ASSERT_TRUE(wait_until([&] { return fs::exists(dir.path() / "full/f"); }, &covering))
      << covering.finish().err;
  EXPECT_FALSE(fs::exists(dir.path() / "full/kept"));
  EXPECT_EQ(run_program("/bin/fusermount3", dir.path(), {"-u", "full"}).status, 0);
  EXPECT_EQ(covering.finish().status, 0);
  EXPECT_EQ(read_file(dir.path() / "full/kept"), "kept");
}

// --write refuses at once an archive it could not replace at unmount, with
// update's words: a read-only archive to a user who is not root, an
// immutable or append-only one to anyone. Nothing is mounted, no scratch folder made.
TEST_F(Mount, RefusesToWriteAnArchiveItMayNotReplace) {
  const std::string bytes = build_archive({{"f", "x"}});
  const ScratchDir place;
  fs::permissions(place.path(), fs::perms::all);  // the unprivileged user may write here
  fs::create_directory(place.path() / "mnt");
  fs::permissions(place.path() / "mnt", fs::perms::all);
  const fs::path archive = place.path() / "test.arc";
  write_file(archive, bytes);
  write_file(place.path() / "f", "y");
  fs::permissions(place.path() / "f", fs::perms::all);
  fs::permissions(archive, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const RunOptions unprivileged{.unprivileged = true};
  const RunResult mounted =
      run_tovrik_tool(place.path(), {"mount", "--write", "test.arc", "mnt"}, unprivileged);
  SKIP_UNLESS_SET_UP(mounted);
  EXPECT_EQ(mounted.err, "tovrik-tool: test.arc: Permission denied\n");
  EXPECT_EQ(mounted.status, 1);
  const RunResult updated =
      run_tovrik_tool(place.path(), {"update", "test.arc", "f"}, unprivileged);
  EXPECT_EQ(updated.err, mounted.err);

  fs::permissions(archive, fs::perms::owner_read | fs::perms::owner_write);
  // An append-only archive may be written to, but a commit could not put the
  // new archive in its place: every change would be lost at unmount.
  for (const auto& [what, attribute] : {std::pair{"immutable", Attribute::immutable},
                                        std::pair{"append-only", Attribute::append_only}}) {
    SCOPED_TRACE(what);
    if (!set_attribute(archive, attribute, true)) {
      std::cout << "[ SKIPPED  ] " << what
                << ": the file system or the user sets no such attribute\n";
      continue;
    }
    const RunResult frozen = run_tovrik_tool(place.path(), {"mount", "--write", "test.arc", "mnt"});
    const RunResult frozen_update = run_tovrik_tool(place.path(), {"update", "test.arc", "f"});
    set_attribute(archive, attribute, false);  // so that the directory can go
    EXPECT_EQ(frozen.err, "tovrik-tool: test.arc: Operation not permitted\n");
    EXPECT_EQ(frozen.status, 1);
    EXPECT_EQ(frozen_update.err, frozen.err);
  }
  EXPECT_EQ(snapshot(place.path()), (Files{{"f", "y"}, {"mnt/", ""}, {"test.arc", bytes}}));
}

// An archive that cannot be carried over whole is refused for --write, with
// update's reasons, before anything is mounted.
TEST_F(Mount, RefusesToWriteAnArchiveItCannotCarryOver) {
  ArchiveSpec cut;
  cut.records = {{"a", 0}};
  cut.data = "ab";
  cut.end_offset = 5;
  add("test.arc", build_raw_archive(cut));
  const RunResult result = run({"mount", "--write", "test.arc", "mnt"});
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("its entries cannot all be carried over"), std::string::npos)
      << result.err;
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(fs::is_empty(point()));
}

}  // namespace
}  // namespace tovrik::testing
