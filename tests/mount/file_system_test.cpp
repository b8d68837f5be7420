// The mounted folder's operations, asked directly: no FUSE, no /dev/fuse.
#include "mount/file_system.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.hpp"
#include "mount/session.hpp"
#include "tool_run.hpp"
#include "tovrik/error.hpp"

namespace tovrik::mount {
namespace {

namespace fs = std::filesystem;
using testing::build_archive;
using testing::random_bytes;

std::error_code errc(std::errc code) { return std::make_error_code(code); }

class MountFileSystem : public ::testing::Test {
 protected:
  void SetUp() override { looks.owner = 1234, looks.group = 5678, looks.time = {77, 0}; }

  std::unique_ptr<FileSystem> open(const std::string& archive_bytes, bool writable) {
    testing::write_file(archive_path(), archive_bytes);
    return open_existing(writable);
  }
  std::unique_ptr<FileSystem> open_existing(bool writable) {
    if (!writable) {
      return std::make_unique<FileSystem>(Archive(archive_path()), looks);
    }
    return std::make_unique<FileSystem>(Writer(archive_path(), Archive(archive_path())),
                                        ScratchStore::beside(archive_path()), looks);
  }
  [[nodiscard]] fs::path archive_path() const { return dir.path() / "test.arc"; }
  [[nodiscard]] std::string archive() const { return testing::read_file(archive_path()); }
  // The scratch folders beside the archive.
  [[nodiscard]] std::vector<fs::path> scratch_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename().string().starts_with(".tovrik-mount-")) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  testing::ScratchDir dir;
  Looks looks;
};

// The node at a path, found name by name as the kernel looks it up.
Node at(const FileSystem& fs, const std::string& path) {
  Node node = 0;
  for (std::size_t from = 0; from < path.size();) {
    const std::size_t slash = std::min(path.find('/', from), path.size());
    std::optional<Node> found;
    struct stat ignored {};
    EXPECT_FALSE(fs.look_up(node, path.substr(from, slash - from), found, ignored)) << path;
    if (!found) {
      ADD_FAILURE() << "no " << path;
      return 0xFFFF'FFFFU;
    }
    node = *found;
    from = slash + 1;
  }
  return node;
}

std::string read_all(const FileSystem& fs, Node node) {
  struct stat status {};
  EXPECT_FALSE(fs.attributes(node, status));
  std::string bytes(static_cast<std::size_t>(status.st_size) + 7, '?');  // asks for more
  std::size_t got = 0;
  EXPECT_FALSE(
      fs.read(node, 0, {reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()}, got));
  bytes.resize(got);
  return bytes;
}

std::error_code write(FileSystem& fs, Node node, std::uint64_t offset, const std::string& text) {
  std::size_t put = 0;
  const std::error_code error = fs.write(
      node, offset, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}, put);
  EXPECT_EQ(put, error ? 0 : text.size());
  return error;
}

FileSystem::Change owner_change(uid_t owner) {
  FileSystem::Change change;
  change.owner = owner;
  return change;
}

std::error_code set_size(FileSystem& fs, Node node, std::uint64_t size) {
  struct stat status {};
  return fs.change(node,
                   {.mode = {}, .owner = {}, .group = {}, .size = size, .access = {}, .modify = {}},
                   status);
}

std::error_code create(FileSystem& fs, const std::string& directory, const std::string& name,
                       Node& made) {
  struct stat status {};
  return fs.create(directory.empty() ? 0 : at(fs, directory), name, made, status);
}

TEST_F(MountFileSystem, ShowsEveryAttributeAUserSees) {
  const std::string big = random_bytes(1025, 3);
  const auto fs = open(build_archive({{"d/e/f", "x"}, {"d/g", big}, {"h", ""}}), false);
  struct Case {
    std::string path;
    mode_t type;
    off_t size;
    nlink_t links;
    blkcnt_t blocks;
  };
  for (const Case& c : std::vector<Case>{{"", S_IFDIR, 0, 3, 0},  // ".", "..", d
                                         {"d", S_IFDIR, 0, 3, 0},
                                         {"d/e", S_IFDIR, 0, 2, 0},
                                         {"d/e/f", S_IFREG, 1, 1, 1},
                                         {"d/g", S_IFREG, 1025, 1, 3},
                                         {"h", S_IFREG, 0, 1, 0}}) {
    struct stat status {};
    const Node node = at(*fs, c.path);
    ASSERT_FALSE(fs->attributes(node, status));
    EXPECT_EQ(status.st_mode & S_IFMT, c.type) << c.path;
    EXPECT_EQ(status.st_mode & 07777, c.type == S_IFDIR ? 0755U : 0644U) << c.path;
    EXPECT_EQ(status.st_size, c.size) << c.path;
    EXPECT_EQ(status.st_nlink, c.links) << c.path;
    EXPECT_EQ(status.st_blocks, c.blocks) << c.path;
    EXPECT_EQ(status.st_ino, node + 1) << c.path;
    EXPECT_EQ(status.st_uid, 1234U);
    EXPECT_EQ(status.st_gid, 5678U);
    EXPECT_EQ(status.st_mtim.tv_sec, 77);
  }
  EXPECT_EQ(read_all(*fs, at(*fs, "d/g")), big);
  std::array<unsigned char, 4> piece{};
  std::size_t got = 0;
  EXPECT_FALSE(fs->read(at(*fs, "d/g"), 1023, piece, got));  // the last two bytes
  EXPECT_EQ(got, 2U);
  EXPECT_EQ(fs->read(at(*fs, "d"), 0, piece, got), errc(std::errc::invalid_argument));
  struct stat ignored {};
  EXPECT_EQ(fs->attributes(999, ignored), errc(std::errc::no_such_file_or_directory));
  std::optional<Node> found;
  EXPECT_EQ(fs->look_up(at(*fs, "h"), "x", found, ignored), errc(std::errc::not_a_directory));
  EXPECT_FALSE(fs->look_up(0, "nothing", found, ignored));
  EXPECT_FALSE(found);
}

TEST_F(MountFileSystem, ListsInPiecesFromWhereItStopped) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 40; ++k) {
    entries.emplace_back("f" + std::to_string(100 + k), "");
  }
  const auto fs = open(build_archive(entries), false);
  std::uint64_t listing = 0;
  ASSERT_FALSE(fs->open_directory(0, listing));
  std::vector<std::string> names;
  std::uint64_t position = 0;
  for (int round = 0; round < 100 && position < 42; ++round) {
    int room = 3;  // three names a piece
    ASSERT_FALSE(fs->list(0, listing, position,
                          [&](std::string_view name, const struct stat&, std::uint64_t next) {
                            if (room-- == 0) {
                              return false;
                            }
                            names.emplace_back(name);
                            position = next;
                            return true;
                          }));
  }
  fs->release_directory(listing);
  ASSERT_EQ(names.size(), 42U);
  EXPECT_EQ(names[0], ".");
  EXPECT_EQ(names[1], "..");
  for (std::size_t k = 0; k < 40; ++k) {
    EXPECT_EQ(names[2 + k], "f" + std::to_string(100 + k));
  }
  EXPECT_EQ(fs->list(0, listing, 0,
                     [](std::string_view, const struct stat&, std::uint64_t) { return true; }),
            errc(std::errc::bad_file_descriptor));
}

TEST_F(MountFileSystem, ReadOnlyRefusesEveryChange) {
  const auto fs = open(build_archive({{"a", "1"}, {"d/b", "2"}}), false);
  const Node a = at(*fs, "a");
  Node made = 0;
  struct stat status {};
  const std::error_code refused = errc(std::errc::read_only_file_system);
  EXPECT_EQ(fs->open(a, O_WRONLY), refused);
  EXPECT_EQ(fs->open(a, O_RDWR | O_TRUNC), refused);
  EXPECT_FALSE(fs->open(a, O_RDONLY));
  EXPECT_EQ(write(*fs, a, 0, "x"), refused);
  EXPECT_EQ(set_size(*fs, a, 0), refused);
  EXPECT_EQ(fs->change(
                a, {.mode = 0600, .owner = {}, .group = {}, .size = {}, .access = {}, .modify = {}},
                status),
            refused);
  EXPECT_EQ(fs->create(0, "n", made, status), refused);
  EXPECT_EQ(fs->make_directory(0, "n", made, status), refused);
  EXPECT_EQ(fs->remove_file(0, "a"), refused);
  EXPECT_EQ(fs->remove_directory(0, "d"), refused);
  EXPECT_EQ(fs->rename(0, "a", 0, "c", false), refused);
  EXPECT_EQ(fs->make_link(), refused);
  // Setting what is already so changes nothing, and is allowed.
  EXPECT_FALSE(fs->change(a,
                          {.mode = S_IFREG | 0644,
                           .owner = 1234,
                           .group = 5678,
                           .size = {},
                           .access = {},
                           .modify = {}},
                          status));
  const struct statvfs space = fs->status();
  EXPECT_EQ(space.f_files, 65535U);
  EXPECT_EQ(space.f_ffree, 65533U);
  EXPECT_EQ(space.f_bfree, 0U);
  EXPECT_EQ(space.f_namemax, 12U);
  EXPECT_NO_THROW(fs->settle());
  EXPECT_EQ(archive(), build_archive({{"a", "1"}, {"d/b", "2"}}));
}

// The bytes of a file written inside, cut and grown, read back before the
// commit and written by it, the rest of the archive as it was.
TEST_F(MountFileSystem, WritesChangedRangesOverTheEntry) {
  const std::string a = random_bytes(5000, 21);
  const std::string b = random_bytes(700, 22);
  const auto fs = open(build_archive({{"a", a}, {"b", b}, {"a", "old"}}), true);
  const Node node = at(*fs, "a");  // the last entry of a shows
  ASSERT_FALSE(fs->open(node, O_RDWR));
  ASSERT_FALSE(write(*fs, node, 1, "XY"));  // inside, keeping the size
  EXPECT_EQ(read_all(*fs, node), "oXY");
  const Node other = at(*fs, "b");
  ASSERT_FALSE(fs->open(other, O_RDWR));
  ASSERT_FALSE(write(*fs, other, 100, "middle"));
  ASSERT_FALSE(set_size(*fs, other, 500));      // cut
  ASSERT_FALSE(set_size(*fs, other, 600));      // and grown: zeros
  ASSERT_FALSE(write(*fs, other, 650, "end"));  // past the end: zeros before
  std::string expected_b = b.substr(0, 500) + std::string(150, '\0') + "end";
  expected_b.replace(100, 6, "middle");
  EXPECT_EQ(read_all(*fs, other), expected_b);
  struct stat status {};
  ASSERT_FALSE(fs->attributes(other, status));
  EXPECT_EQ(status.st_size, 653);
  fs->release(node);
  fs->release(other);
  fs->settle();
  EXPECT_EQ(archive(), build_archive({{"a", "oXY"}, {"b", expected_b}, {"a", "oXY"}}));
  EXPECT_TRUE(scratch_folders().empty());
}

// Editors save by writing a temporary file, with any name, and renaming it
// over the file: the file's entries (both "a" here) take its bytes.
TEST_F(MountFileSystem, TakesARenameOverAFileIntoItsEntries) {
  const auto fs = open(build_archive({{"docs/a", "1"}, {"z", "2"}, {"docs/a", "3"}}), true);
  Node temporary = 0;
  ASSERT_FALSE(create(*fs, "docs", ".a.swp-longer-than-12", temporary));
  ASSERT_FALSE(write(*fs, temporary, 0, "saved"));
  fs->release(temporary);
  ASSERT_FALSE(fs->rename(at(*fs, "docs"), ".a.swp-longer-than-12", at(*fs, "docs"), "a", false));
  EXPECT_EQ(read_all(*fs, at(*fs, "docs/a")), "saved");
  Node added = 0;
  ASSERT_FALSE(create(*fs, "", "new", added));
  fs->release(added);
  fs->settle();
  EXPECT_EQ(archive(),
            build_archive({{"docs/a", "saved"}, {"z", "2"}, {"docs/a", "saved"}, {"new", ""}}));
}

// A file at a path of exactly 12 bytes is an entry; one of 13 is kept aside.
TEST_F(MountFileSystem, KeepsAsideOnlyFilesNoEntryCanHold) {
  const auto fs = open(build_archive({{"a", "1"}}), true);
  Node twelve = 0;
  Node thirteen = 0;
  ASSERT_FALSE(create(*fs, "", "abcdefghijkl", twelve));
  ASSERT_FALSE(create(*fs, "", "abcdefghijklm", thirteen));
  // Dozens more, made in one order and left in another: 'paths' lists them
  // by number.
  std::vector<Node> many(40);
  for (std::size_t k = 0; k < many.size(); ++k) {
    ASSERT_FALSE(create(*fs, "", "too-long-" + std::to_string(1000 + k), many[k]));
  }
  ASSERT_FALSE(write(*fs, twelve, 0, "twelve"));
  ASSERT_FALSE(write(*fs, thirteen, 0, "thirteen"));
  // A file of the archive moved to such a path keeps its bytes there too.
  ASSERT_FALSE(fs->rename(0, "a", 0, "a-name-too-long", false));
  try {
    fs->settle();
    FAIL() << "settled";
  } catch (const Error& error) {
    EXPECT_EQ(error.subject(), archive_path().string());
    const std::string reason = error.reason();
    // Summed up: how many, why, the first few, and where the whole list is.
    EXPECT_EQ(reason, "written without the files at paths no entry can hold, kept in " +
                          scratch_folders().at(0).string() +
                          " (listed in its file 'paths'):\n"
                          "  42 paths: name longer than 12 bytes: a-name-too-long, abcdefghijklm, "
                          "too-long-1000 and 39 more");
  }
  EXPECT_EQ(archive(), build_archive({{"abcdefghijkl", "twelve"}}));
  const fs::path kept = scratch_folders().at(0);
  const std::string paths = testing::read_file(kept / "paths");
  std::string expected = std::to_string(at(*fs, "a-name-too-long")) + "\ta-name-too-long\n" +
                         std::to_string(thirteen) + "\tabcdefghijklm\n";
  for (std::size_t k = 0; k < many.size(); ++k) {
    expected += std::to_string(many[k]) + "\ttoo-long-" + std::to_string(1000 + k) + "\n";
  }
  EXPECT_EQ(paths, expected);
  EXPECT_EQ(testing::read_file(kept / std::to_string(thirteen)), "thirteen");
  EXPECT_EQ(testing::read_file(kept / std::to_string(at(*fs, "a-name-too-long"))), "1");
}

TEST_F(MountFileSystem, RenamesAsAFileSystemDoes) {
  const auto fs = open(build_archive({{"d/x", "1"}, {"e/y", "2"}, {"f", "3"}}), true);
  Node made = 0;
  struct stat status {};
  ASSERT_FALSE(fs->make_directory(0, "empty", made, status));
  struct Case {
    std::string from, to;
    bool no_replace;
    std::errc expected;
  };
  for (const Case& c : std::vector<Case>{
           {"d", "e", false, std::errc::directory_not_empty},  // onto a non-empty directory
           {"d", "f", false, std::errc::not_a_directory},
           {"f", "e", false, std::errc::is_a_directory},
           {"f", "d/x", true, std::errc::file_exists},
           {"d", "d/sub", false, std::errc::invalid_argument},  // into itself
           {"missing", "g", false, std::errc::no_such_file_or_directory},
       }) {
    const std::size_t slash = c.to.rfind('/');
    const Node into = slash == std::string::npos ? 0 : at(*fs, c.to.substr(0, slash));
    EXPECT_EQ(fs->rename(0, c.from, into, c.to.substr(slash + 1), c.no_replace), errc(c.expected))
        << c.from << " -> " << c.to;
  }
  EXPECT_FALSE(fs->rename(0, "d", 0, "empty", false));  // onto an empty directory
  EXPECT_EQ(read_all(*fs, at(*fs, "empty/x")), "1");
  EXPECT_FALSE(fs->rename(0, "f", at(*fs, "e"), "y", false));  // over a file
  fs->settle();
  // d/x's entry goes (nothing is at d/x now); e/y takes f's bytes; f's entry goes.
  EXPECT_EQ(archive(), build_archive({{"e/y", "3"}, {"empty/x", "1"}}));
}

// A file removed while open is still read and written through what holds it
// open, and goes nowhere.
// Modes and times that programs set (chmod, utimensat, a mode given to
// create or mkdir) are kept while mounted and shown; a written file's
// modify time is the write's; none reaches the archive, which holds none, and
// a change of them alone writes no new archive. An owner other than the
// mount's user is refused. With Looks::strict a mode is refused and times
// are let be, as a mount that keeps none does.
TEST_F(MountFileSystem, KeepsModesAndTimesForTheSession) {
  const std::string original = build_archive({{"a", "1"}, {"b", "2"}});
  for (const bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "kept");
    looks.strict = strict;
    const auto fs = open(original, true);
    const Node a = at(*fs, "a");
    const Node b = at(*fs, "b");
    struct stat status {};
    FileSystem::Change mode;
    mode.mode = S_IFREG | 0755;
    EXPECT_EQ(fs->change(a, mode, status),
              strict ? errc(std::errc::operation_not_permitted) : std::error_code{});
    FileSystem::Change times;
    times.access = timespec{10, 5};
    times.modify = timespec{20, 6};
    EXPECT_FALSE(fs->change(a, times, status));
    ASSERT_FALSE(fs->attributes(a, status));
    EXPECT_EQ(status.st_mode, S_IFREG | (strict ? 0644U : 0755U));
    EXPECT_EQ(status.st_atim.tv_sec, strict ? 77 : 10);
    EXPECT_EQ(status.st_atim.tv_nsec, strict ? 0 : 5);
    EXPECT_EQ(status.st_mtim.tv_sec, strict ? 77 : 20);
    EXPECT_EQ(status.st_mtim.tv_nsec, strict ? 0 : 6);
    if (strict) {
      EXPECT_EQ(status.st_ctim.tv_sec, 77);  // nothing was kept, so nothing changed
    } else {
      EXPECT_NE(status.st_ctim.tv_sec, 77);  // the change time of the change
    }
    ASSERT_FALSE(fs->attributes(b, status));  // the other file as it was
    EXPECT_EQ(status.st_mode, S_IFREG | 0644U);
    EXPECT_EQ(status.st_mtim.tv_sec, 77);
    EXPECT_FALSE(fs->change(a, owner_change(1234), status));
    EXPECT_EQ(fs->change(a, owner_change(0), status), errc(std::errc::operation_not_permitted));
    Node made = 0;
    ASSERT_FALSE(fs->create(0, "x", made, status, 0700));
    EXPECT_EQ(status.st_mode, S_IFREG | (strict ? 0644U : 0700U));
    fs->release(made);
    ASSERT_FALSE(fs->make_directory(0, "d", made, status, 0750));
    EXPECT_EQ(status.st_mode, S_IFDIR | (strict ? 0755U : 0750U));
    fs->settle();
    EXPECT_EQ(archive(), build_archive({{"a", "1"}, {"b", "2"}, {"x", ""}}));
  }
  // A write makes the modify time the write's, after one set before.
  looks.strict = false;
  struct stat status {};
  FileSystem::Change times;
  times.modify = timespec{20, 0};
  {
    const auto fs = open(original, true);
    const Node a = at(*fs, "a");
    ASSERT_FALSE(fs->change(a, times, status));
    ASSERT_FALSE(fs->open(a, O_WRONLY));
    ASSERT_FALSE(write(*fs, a, 1, "more"));
    ASSERT_FALSE(fs->attributes(a, status));
    EXPECT_GT(status.st_mtim.tv_sec, 1'000'000'000);
    fs->release(a);
    fs->settle();
  }
  // Modes alone are no change to commit: the archive's file is not rewritten.
  const auto unchanged = open(original, true);
  FileSystem::Change mode;
  mode.mode = 0600;
  const Node b = at(*unchanged, "b");
  ASSERT_FALSE(unchanged->change(b, mode, status));
  const auto before = fs::last_write_time(archive_path());
  unchanged->settle();
  EXPECT_EQ(fs::last_write_time(archive_path()), before);
  // Read-only, a mode or a time is no change either.
  const auto read_only = open(original, false);
  EXPECT_EQ(read_only->change(at(*read_only, "a"), times, status),
            errc(std::errc::read_only_file_system));
}

// A read-only folder names the files a reader going through it takes next:
// those after the one read, in listing order, small and not empty, each
// once, within the counts asked; a file given back is named again; a
// writable mount names none (its files change).
TEST_F(MountFileSystem, NamesTheFilesAReaderTakesNext) {
  const std::string big(5000, 'b');
  const std::string archive_bytes = build_archive({{"a", "1"},
                                                   {"b", "22"},
                                                   {"c", ""},
                                                   {"d/x", "in a folder"},
                                                   {"e", big},
                                                   {"f", "333"},
                                                   {"g", "4444"},
                                                   {"h", "55555"}});
  const auto fs = open(archive_bytes, false);
  std::map<Node, std::string> name_of;  // the same numbers in every mount of it
  for (const char* name : {"a", "b", "c", "e", "f", "g", "h"}) {
    name_of[at(*fs, name)] = name;
  }
  const auto names = [&](const std::vector<Node>& nodes) {
    std::string joined;
    for (const Node node : nodes) {
      joined += (joined.empty() ? "" : " ") + name_of[node];
    }
    return joined;
  };
  const Node a = at(*fs, "a");
  EXPECT_EQ(names(fs->files_to_bring(a, 3, 4096, 1 << 20)), "b f g");  // not c, d, e
  EXPECT_EQ(names(fs->files_to_bring(a, 3, 4096, 1 << 20)), "h");      // each once
  fs->give_back(at(*fs, "g"));
  EXPECT_EQ(names(fs->files_to_bring(at(*fs, "f"), 8, 4096, 1 << 20)), "g");
  EXPECT_EQ(names(fs->files_to_bring(at(*fs, "h"), 8, 4096, 1 << 20)), "");  // the last
  // What was read itself is not brought later.
  const auto again = open_existing(false);
  EXPECT_EQ(names(again->files_to_bring(at(*again, "f"), 8, 4096, 1 << 20)), "g h");
  EXPECT_EQ(names(again->files_to_bring(at(*again, "a"), 8, 10000, 6)), "b");  // 2 + 5000 > 6
  EXPECT_EQ(names(again->files_to_bring(at(*again, "b"), 8, 10000, 1 << 20)), "e");
  const auto writable = open_existing(true);
  EXPECT_TRUE(writable->files_to_bring(at(*writable, "a"), 8, 4096, 1 << 20).empty());
}

// With 65,535 entries no new file can be made, and the figures say so:
// no entry and no byte free, one short of it both still free.
TEST_F(MountFileSystem, HasNoRoomOnceTheTableIsFull) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 65534; ++k) {
    entries.emplace_back("f" + std::to_string(k), "");
  }
  const auto fs = open(build_archive(entries), true);
  EXPECT_EQ(fs->status().f_ffree, 1U);
  EXPECT_GT(fs->status().f_bavail, 0U);
  Node made = 0;
  ASSERT_FALSE(create(*fs, "", "last", made));
  EXPECT_EQ(fs->status().f_ffree, 0U);
  EXPECT_EQ(fs->status().f_bavail, 0U);
  EXPECT_EQ(create(*fs, "", "more", made), errc(std::errc::no_space_on_device));
  fs->release(made);
}

TEST_F(MountFileSystem, KeepsARemovedFileWhileItIsOpen) {
  const auto fs = open(build_archive({{"a", "abc"}, {"b", "2"}}), true);
  const Node a = at(*fs, "a");
  ASSERT_FALSE(fs->open(a, O_RDWR));
  ASSERT_FALSE(fs->remove_file(0, "a"));
  struct stat status {};
  ASSERT_FALSE(fs->attributes(a, status));
  EXPECT_EQ(status.st_nlink, 0U);
  EXPECT_EQ(read_all(*fs, a), "abc");
  ASSERT_FALSE(write(*fs, a, 3, "def"));
  EXPECT_EQ(read_all(*fs, a), "abcdef");
  ASSERT_FALSE(set_size(*fs, a, 2));
  EXPECT_EQ(read_all(*fs, a), "ab");
  EXPECT_EQ(fs->status().f_ffree, 65534U);  // it is no longer counted
  fs->release(a);
  EXPECT_EQ(set_size(*fs, a, 1), errc(std::errc::no_such_file_or_directory));
  EXPECT_EQ(fs->open(a, O_RDONLY), errc(std::errc::no_such_file_or_directory));
  fs->settle();
  EXPECT_EQ(archive(), build_archive({{"b", "2"}}));
}

TEST_F(MountFileSystem, CountsTheEntriesAndBytesToBeWritten) {
  const auto fs = open(build_archive({{"a", std::string(5000, 'a')}, {"b", "2"}}), true);
  struct statvfs space = fs->status();
  EXPECT_EQ(space.f_files, 65535U);
  EXPECT_EQ(space.f_ffree, 65533U);
  EXPECT_EQ(space.f_namemax, 12U);
  EXPECT_GT(space.f_bavail, 0U);                  // the scratch folder's disk has room
  EXPECT_EQ(space.f_blocks - space.f_bfree, 2U);  // 5001 bytes in 4096-byte blocks
  Node made = 0;
  ASSERT_FALSE(create(*fs, "", "c", made));
  EXPECT_EQ(fs->status().f_ffree, 65532U);
  ASSERT_FALSE(fs->remove_file(0, "a"));
  ASSERT_FALSE(fs->remove_file(0, "b"));
  space = fs->status();
  EXPECT_EQ(space.f_ffree, 65534U);
  EXPECT_EQ(space.f_blocks - space.f_bfree, 0U);
  struct stat status {};
  EXPECT_EQ(fs->change(made, owner_change(0), status), errc(std::errc::operation_not_permitted));
  EXPECT_EQ(fs->make_link(), errc(std::errc::operation_not_permitted));
}

// Where an entry starts is a limit too (2 GiB): a rename that puts a large
// file before the small one that comes last is refused. Sizes are set, not
// written, so nothing here takes room.
TEST_F(MountFileSystem, RefusesARenameThatWouldStartAnEntryPast2GiB) {
  const auto fs = open(build_archive({{"a", "1"}, {"b", "2"}}), true);
  constexpr std::uint64_t gib = 1ULL << 30U;
  Node first = 0;
  Node tiny = 0;
  Node big = 0;
  ASSERT_FALSE(create(*fs, "", "first", first));
  ASSERT_FALSE(set_size(*fs, first, gib + gib / 5));
  ASSERT_FALSE(create(*fs, "", "tiny", tiny));
  ASSERT_FALSE(create(*fs, "", "big", big));
  ASSERT_FALSE(set_size(*fs, big, gib + gib / 5));  // the last starts at 1.2 GiB
  Node one_more = 0;
  EXPECT_EQ(create(*fs, "", "more", one_more), errc(std::errc::file_too_large));
  // big in a's place: tiny is last, and would start at 2.4 GiB.
  EXPECT_EQ(fs->rename(0, "big", 0, "a", false), errc(std::errc::file_too_large));
  ASSERT_FALSE(set_size(*fs, big, gib / 2));
  EXPECT_FALSE(fs->rename(0, "big", 0, "a", false));  // 1.7 GiB: allowed
  ASSERT_FALSE(set_size(*fs, tiny, gib / 2));         // last, from 1.7 GiB
  EXPECT_EQ(create(*fs, "", "more", one_more), errc(std::errc::file_too_large));  // at 2.2 GiB
}

// A directory made where an archive's last file was is no entry: the file
// before it is last, and starts at 1 GiB, so it may grow.
TEST_F(MountFileSystem, CountsNoDirectoryAsAnEntry) {
  constexpr std::uint32_t tenth = (1U << 30U) / 10;
  testing::ArchiveSpec spec;
  spec.records = {{"c", 0}, {"b", 10 * tenth}, {"a", 22 * tenth}};
  spec.end_offset = 22 * tenth;
  testing::write_file(archive_path(), testing::build_raw_archive(spec));
  fs::resize_file(archive_path(), 2 + 16 * 4 + std::uint64_t{spec.end_offset});
  const auto fs = open_existing(true);
  ASSERT_FALSE(fs->remove_file(0, "a"));
  Node directory = 0;
  struct stat status {};
  ASSERT_FALSE(fs->make_directory(0, "a", directory, status));
  EXPECT_FALSE(set_size(*fs, at(*fs, "c"), 10 * tenth + 1));  // b, last, starts below 2 GiB
}

// 65,535 entries and not one more, by a rename too: a file moved to the
// path of an archive's file fills all of that file's entries ("dup" has three).
TEST_F(MountFileSystem, RenamesUpToTheLastEntryAndNoFurther) {
  std::vector<std::pair<std::string, std::string>> entries = {
      {"dup", ""}, {"dup", ""}, {"dup", ""}};
  for (int k = 3; k < 65535; ++k) {
    entries.emplace_back("f" + std::to_string(k), "");
  }
  const auto fs = open(build_archive(entries), true);
  ASSERT_FALSE(fs->remove_file(0, "dup"));  // 65,532 entries
  std::array<Node, 3> made{};
  for (std::size_t k = 0; k < made.size(); ++k) {
    ASSERT_FALSE(create(*fs, "", "n" + std::to_string(k), made[k]));  // 65,535
  }
  EXPECT_EQ(fs->rename(0, "n2", 0, "dup", false), errc(std::errc::no_space_on_device));
  ASSERT_FALSE(fs->remove_file(0, "n0"));
  ASSERT_FALSE(fs->remove_file(0, "n1"));
  EXPECT_FALSE(fs->rename(0, "n2", 0, "dup", false));  // exactly 65,535 again
  EXPECT_EQ(fs->status().f_ffree, 0U);
  // A write reaches only a file that is there (the kernel writes only what it opened).
  EXPECT_EQ(write(*fs, 0, 0, "x"), errc(std::errc::bad_file_descriptor));
  EXPECT_EQ(write(*fs, 1'000'000, 0, "x"), errc(std::errc::bad_file_descriptor));
}

// An entry holds 2 GiB less a byte, and not a byte more.
TEST_F(MountFileSystem, GrowsAFileToTheLargestEntryAndNoFurther) {
  const auto fs = open(build_archive({{"a", "1"}}), true);
  Node edge = 0;
  ASSERT_FALSE(create(*fs, "", "edge", edge));
  EXPECT_EQ(set_size(*fs, edge, 0x8000'0000U), errc(std::errc::file_too_large));
  EXPECT_FALSE(set_size(*fs, edge, 0x7FFF'FFFFU));
  EXPECT_EQ(write(*fs, edge, 0x7FFF'FFFFU, "x"), errc(std::errc::file_too_large));
  struct stat status {};
  ASSERT_FALSE(fs->attributes(edge, status));
  EXPECT_EQ(status.st_size, 0x7FFF'FFFF);
}

// A file of the archive moved to a new path is appended at commit: after it
// the others start later. Here "a" goes to the end, so growing "b" would
// start it past 2 GiB. (A sparse archive: nothing is written.)
TEST_F(MountFileSystem, CountsAMovedFileWhereTheCommitPutsIt) {
  constexpr std::uint32_t gib = 1U << 30U;
  testing::ArchiveSpec spec;
  spec.records = {{"a", 0}, {"d", 1}, {"b", 1 + gib / 2}};
  spec.end_offset = 1 + gib / 2 + gib / 10 * 14;  // b: 1.4 GiB
  spec.data = "x";
  testing::write_file(archive_path(), testing::build_raw_archive(spec));
  fs::resize_file(archive_path(), 2 + 16 * 4 + std::uint64_t{spec.end_offset});
  const auto reopened = open_existing(true);
  ASSERT_FALSE(reopened->rename(0, "a", 0, "c", false));  // d, b, then c
  const Node b = at(*reopened, "b");
  EXPECT_FALSE(set_size(*reopened, b, gib / 10 * 14 + 1000));  // c starts below 2 GiB still
  EXPECT_EQ(set_size(*reopened, b, gib / 10 * 16), errc(std::errc::file_too_large));
}

// A file renamed over one of the archive's files takes that file's place: as
// the last entry here ("b"), it starts at 0.8 GiB, and the rename is allowed,
// though the archive to be written holds 2.7 GiB.
TEST_F(MountFileSystem, CountsAFileRenamedIntoAnArchivesPlace) {
  constexpr std::uint32_t tenth = (1U << 30U) / 10;
  testing::ArchiveSpec spec;
  spec.records = {{"a", 0}, {"c", 3 * tenth}, {"b", 8 * tenth}};
  spec.end_offset = 8 * tenth;
  testing::write_file(archive_path(), testing::build_raw_archive(spec));
  fs::resize_file(archive_path(), 2 + 16 * 4 + std::uint64_t{spec.end_offset});
  const auto fs = open_existing(true);
  Node x = 0;
  ASSERT_FALSE(create(*fs, "", "x", x));
  ASSERT_FALSE(set_size(*fs, x, 19 * tenth));
  EXPECT_FALSE(fs->rename(0, "x", 0, "b", false));
  EXPECT_EQ(fs->status().f_ffree, 65535U - 3);
}

// What the folder counts as its changes are made is what its commit writes:
// after random creates, writes, cuts, renames (over the archive's files
// too) and removals, on an archive with a name repeated, the entries and
// bytes the folder says the archive will hold are those of the archive
// written.
TEST_F(MountFileSystem, CountsWhatItsCommitWrites) {
  std::mt19937 random(20270103);
  const auto seed = [&] { return static_cast<std::uint32_t>(random()); };
  // Files of the archive ("a" twice), new ones, and one no entry can hold.
  const std::vector<std::string> names = {"a", "b", "c", "n1", "n2", "name-13-bytes"};
  const auto pick = [&] { return names[random() % names.size()]; };
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const auto fs = open(build_archive({{"a", random_bytes(random() % 6000, seed())},
                                        {"b", random_bytes(random() % 6000, seed())},
                                        {"a", random_bytes(random() % 6000, seed())},
                                        {"c", random_bytes(random() % 6000, seed())}}),
                         true);
    const auto find = [&](const std::string& name) {
      std::optional<Node> found;
      struct stat ignored {};
      static_cast<void>(fs->look_up(0, name, found, ignored));
      return found;
    };
    std::string done;  // the changes, as a failure names them
    for (int change = 0; change < 12; ++change) {
      const std::string name = pick();
      const std::optional<Node> node = find(name);
      Node made = 0;
      switch (random() % 5) {
        case 0:
          done += "create " + name + "; ";
          if (!create(*fs, "", name, made)) {
            fs->release(made);
          }
          break;
        case 1:
          done += "write " + name + "; ";
          if (node && !fs->open(*node, O_RDWR)) {
            static_cast<void>(
                write(*fs, *node, random() % 7000, random_bytes(1 + random() % 5000, seed())));
            fs->release(*node);
          }
          break;
        case 2:
          done += "resize " + name + "; ";
          if (node && !fs->open(*node, O_RDWR)) {
            static_cast<void>(set_size(*fs, *node, random() % 9000));
            fs->release(*node);
          }
          break;
        case 3: {
          const std::string to = pick();
          done += "rename " + name + " " + to + "; ";
          static_cast<void>(fs->rename(0, name, 0, to, false));
          break;
        }
        default:
          done += "remove " + name + "; ";
          static_cast<void>(fs->remove_file(0, name));
          break;
      }
    }
    const struct statvfs counted = fs->status();
    try {
      fs->settle();
    } catch (const Error& left) {  // the archive is written all the same
      EXPECT_NE(std::string(left.what()).find("1 path: name longer than 12 bytes: name-13-bytes"),
                std::string::npos)
          << left.what();
    }
    const Archive written(archive_path());
    std::uint64_t bytes = 0;
    for (const Entry& entry : written.entries()) {
      bytes += entry.size;
    }
    EXPECT_EQ(written.entries().size(), counted.f_files - counted.f_ffree) << done;
    EXPECT_EQ((bytes + counted.f_bsize - 1) / counted.f_bsize, counted.f_blocks - counted.f_bfree)
        << done;
  }
}

// The entry the archive to be written ends with is found wherever it is:
// in a folder, after the file that was last is removed; a removed file
// still open is no entry, and grows as far as an entry may; a file of the
// archive moved away and back counts its own entries again. Sizes are set,
// not written, so nothing here takes room.
TEST_F(MountFileSystem, KnowsTheLastEntryWhereverItIs) {
  constexpr std::uint32_t gib = 1U << 30U;
  testing::ArchiveSpec spec;  // a: 1 GiB, c: a byte, d/b: a byte, last
  spec.records = {{"a", 0}, {"c", gib}, {"d/b", gib + 1}};
  spec.end_offset = gib + 2;
  spec.data = "";
  testing::write_file(archive_path(), testing::build_raw_archive(spec));
  fs::resize_file(archive_path(), 2 + 16 * 4 + std::uint64_t{spec.end_offset});
  {
    const auto fs = open_existing(true);
    const Node c = at(*fs, "c");
    // d/b, last, would start at 2.2 GiB.
    EXPECT_EQ(set_size(*fs, c, gib / 10 * 12), errc(std::errc::file_too_large));
    ASSERT_FALSE(fs->remove_file(at(*fs, "d"), "b"));
    EXPECT_FALSE(set_size(*fs, c, gib / 10 * 12));  // c is last now, from 1 GiB
  }

  testing::ArchiveSpec full;  // 4 GiB of data less a byte
  full.records = {{"h1", 0}, {"h2", 0x7FFF'FFFFU}, {"s", 0xFFFF'FFFEU}};
  full.end_offset = 0xFFFF'FFFFU;
  full.data = "";
  testing::write_file(archive_path(), testing::build_raw_archive(full));
  fs::resize_file(archive_path(), 2 + 16 * 4 + std::uint64_t{full.end_offset});
  {
    const auto fs = open_existing(true);
    const Node s = at(*fs, "s");
    EXPECT_EQ(set_size(*fs, s, 2), errc(std::errc::file_too_large));
    ASSERT_FALSE(fs->open(s, O_RDWR));
    ASSERT_FALSE(fs->remove_file(0, "s"));
    EXPECT_FALSE(set_size(*fs, s, 0x7FFF'FFFFU));  // no entry any more
    fs->release(s);
  }

  // "a" twice, its entries of 100 and 5000 bytes: moved away and back as it
  // was, it is carried as it was, 5101 bytes with "b".
  const auto fs = open(
      build_archive({{"a", random_bytes(100, 1)}, {"b", "1"}, {"a", random_bytes(5000, 2)}}), true);
  ASSERT_FALSE(fs->rename(0, "a", 0, "x", false));
  EXPECT_EQ(fs->status().f_blocks - fs->status().f_bfree, 2U);  // x: 5000 bytes, appended
  ASSERT_FALSE(fs->rename(0, "x", 0, "a", false));
  const struct statvfs counted = fs->status();
  EXPECT_EQ(counted.f_files - counted.f_ffree, 3U);
  EXPECT_EQ(counted.f_blocks - counted.f_bfree, 2U);  // 5101 bytes, not 10,001
  fs->settle();
  const Archive written(archive_path());
  ASSERT_EQ(written.entries().size(), 3U);
  EXPECT_EQ(written.entry(0).size + written.entry(1).size + written.entry(2).size, 5101U);
}

// The bytes a changed file still takes from its entry are EIO once the
// archive no longer holds them.
TEST_F(MountFileSystem, SaysAChangedFilesEntryCutAwayIsUnreadable) {
  const std::string a = random_bytes(10000, 61);
  const auto fs = open(build_archive({{"a", a}}), true);
  const Node node = at(*fs, "a");
  ASSERT_FALSE(fs->open(node, O_RDWR));
  ASSERT_FALSE(write(*fs, node, 10, "changed"));
  fs::resize_file(archive_path(), 5000);
  std::string bytes(10000, '\0');
  std::size_t got = 0;
  EXPECT_FALSE(fs->read(node, 0, {reinterpret_cast<unsigned char*>(bytes.data()), 100}, got));
  EXPECT_EQ(bytes.substr(0, 100), a.substr(0, 10) + "changed" + a.substr(17, 83));
  EXPECT_EQ(fs->read(node, 0, {reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()}, got),
            errc(std::errc::io_error));
  fs->release(node);
}

// Reads from many threads while another thread writes and renames: the
// answers are whole (ThreadSanitizer runs this).
TEST_F(MountFileSystem, AnswersManyThreadsAtOnce) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::uint32_t k = 0; k < 32; ++k) {
    entries.emplace_back("f" + std::to_string(k), random_bytes(3000 + k, 100 + k));
  }
  const auto fs = open(build_archive(entries), true);
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        const int k = (t * 7 + round) % 16;  // the first half stays as it is
        std::string bytes(4000, '\0');
        std::size_t got = 0;
        std::optional<Node> found;
        struct stat status {};
        if (fs->look_up(0, "f" + std::to_string(k), found, status) || !found ||
            fs->read(*found, 0, {reinterpret_cast<unsigned char*>(bytes.data()), bytes.size()},
                     got) ||
            bytes.substr(0, got) != entries[static_cast<std::size_t>(k)].second) {
          ++wrong;
        }
        static_cast<void>(fs->status());
      }
    });
  }
  for (int k = 16; k < 32; ++k) {
    const Node node = at(*fs, "f" + std::to_string(k));
    EXPECT_FALSE(fs->open(node, O_RDWR));
    EXPECT_FALSE(write(*fs, node, 10, "changed"));
    fs->release(node);
    EXPECT_FALSE(fs->rename(0, "f" + std::to_string(k), 0, "g" + std::to_string(k), false));
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

// A commit refused because another program replaced the archive leaves that
// archive, and every changed file whole in the scratch folder.
TEST_F(MountFileSystem, KeepsChangedFilesWholeWhenTheCommitFails) {
  const std::string a = random_bytes(3 << 20U, 31);
  const auto fs = open(build_archive({{"a", a}}), true);
  const Node node = at(*fs, "a");
  ASSERT_FALSE(fs->open(node, O_RDWR));
  ASSERT_FALSE(write(*fs, node, 2 << 20U, "one change"));
  fs->release(node);
  const fs::path scratch = scratch_folders().at(0);
  struct stat status {};
  ASSERT_EQ(::stat((scratch / std::to_string(node)).c_str(), &status), 0);
  EXPECT_LT(status.st_blocks * 512, 1 << 20);  // only what was written
  const std::string theirs = build_archive({{"b", "theirs"}});
  testing::write_file(dir.path() / "other.arc", theirs);
  fs::rename(dir.path() / "other.arc", archive_path());
  try {
    fs->settle();
    FAIL() << "settled";
  } catch (const Error& error) {
    EXPECT_EQ(error.reason(),
              "changed since it was read; it is left as it is now; the changed "
              "files are kept in " +
                  scratch.string() + " (listed in its file 'paths')");
  }
  EXPECT_EQ(archive(), theirs);
  std::string expected = a;
  expected.replace(2 << 20U, 10, "one change");
  EXPECT_EQ(testing::read_file(scratch / std::to_string(node)), expected);
  EXPECT_EQ(testing::read_file(scratch / "paths"), std::to_string(node) + "\ta\n");
}

// unmount hears only from the mount's own user, or root, and only the
// mount's own user, or root, asks.
TEST(MountSession, BelievesOnlyTheMountsUserOrRoot) {
  struct Case {
    std::uint32_t asking, owner, answering;
    bool believed;
  };
  for (const Case& c : std::vector<Case>{{1000, 1000, 1000, true},
                                         {1000, 1000, 0, true},
                                         {1000, 1000, 65534, false},
                                         {0, 0, 0, true},
                                         {0, 0, 1000, false},
                                         {0, 1000, 1000, true},
                                         {1000, 0, 0, false},
                                         {65534, 1000, 1000, false}}) {
    EXPECT_EQ(believes(c.asking, c.owner, c.answering), c.believed)
        << c.asking << " " << c.owner << " " << c.answering;
  }
}

}  // namespace
}  // namespace tovrik::mount
