// The scratch store without a mount: ranges, pieces, and the folder's life.
#include "mount/scratch.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"
#include "tovrik/error.hpp"

namespace tovrik::mount {
namespace {

namespace fs = std::filesystem;
using testing::random_bytes;
using Ranges = std::map<std::uint64_t, std::uint64_t>;

// Each case starts from a fresh set, adds its ranges in the order given and compares the whole
// map, so a leftover fragment fails as surely as a missing merge. Ranges are half-open: 10 to 20
// and 20 to 30 share no byte, yet become 10 to 30.
TEST(MountRanges, MergeWhatOverlapsOrTouchesAndCutAtASize) {
  struct Case {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> added;
    Ranges expected;
  };
  const std::vector<Case> cases = {
      {{{0, 0}, {5, 5}}, {}},                                  // empty ranges add nothing
      {{{10, 20}, {30, 40}}, {{10, 20}, {30, 40}}},            // apart
      {{{10, 20}, {20, 30}}, {{10, 30}}},                      // touching
      {{{20, 30}, {10, 20}}, {{10, 30}}},                      // touching, from below
      {{{10, 20}, {30, 40}, {15, 35}}, {{10, 40}}},            // bridging two
      {{{10, 20}, {30, 40}, {50, 60}, {0, 100}}, {{0, 100}}},  // swallowing all
      {{{10, 40}, {20, 30}}, {{10, 40}}},                      // inside one
      {{{10, 20}, {19, 21}}, {{10, 21}}},                      // overlapping its end
  };
  for (const Case& c : cases) {
    RangeSet set;
    for (const auto& [start, end] : c.added) {
      set.add(start, end);
    }
    EXPECT_EQ(set.ranges(), c.expected);
  }
  RangeSet set;
  set.add(10, 20);
  set.add(30, 40);
  set.add(50, 60);
  EXPECT_EQ(set.bytes(), 30U);
  // The cut falls inside 30 to 40, which shrinks to 30 to 35, while 50 to 60 lies wholly past it
  // and is dropped.
  set.cut(35);
  EXPECT_EQ(set.ranges(), (Ranges{{10, 20}, {30, 35}}));
  set.cut(30);  // a range that would start at the size goes
  EXPECT_EQ(set.ranges(), (Ranges{{10, 20}}));
  set.cut(0);
  EXPECT_TRUE(set.empty());
}

// Written ranges win over the entry, the entry fills what is left below the kept limit, and zeros
// run from there to the file's size.
TEST(MountRanges, PiecesComeFromTheScratchFileTheEntryOrZeros) {
  Content content;
  content.kept = 100;  // the entry's first 100 bytes
  content.written.add(10, 20);
  // This range straddles the kept limit of 100, so the entry gives only 20 to 90 and zeros start
  // at 120, not at 100.
  content.written.add(90, 120);
  using From = Piece::From;
  struct Case {
    std::uint64_t file_size, offset, size;
    std::vector<Piece> expected;
  };
  const std::vector<Case> cases = {
      {150,
       0,
       150,
       {{From::entry, 0, 10},
        {From::scratch, 10, 10},
        {From::entry, 20, 70},
        {From::scratch, 90, 30},
        {From::zeros, 120, 30}}},
      {150, 12, 4, {{From::scratch, 12, 4}}},                         // inside a range
      {150, 15, 10, {{From::scratch, 15, 5}, {From::entry, 20, 5}}},  // out of one
      {150, 140, 100, {{From::zeros, 140, 10}}},                      // cut at the file's end
      {150, 150, 10, {}},                                             // at the end
      {150, 200, 10, {}},                                             // past it
      {15, 0, 100, {{From::entry, 0, 10}, {From::scratch, 10, 5}}},   // a file cut short
  };
  for (const Case& c : cases) {
    const std::vector<Piece> pieces = pieces_of(content, c.file_size, c.offset, c.size);
    // The loop below indexes both vectors by the same number, so a difference in length has to end
    // the test here.
    ASSERT_EQ(pieces.size(), c.expected.size()) << c.offset;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      EXPECT_EQ(pieces[k].from, c.expected[k].from) << c.offset << " " << k;
      EXPECT_EQ(pieces[k].offset, c.expected[k].offset) << c.offset << " " << k;
      EXPECT_EQ(pieces[k].size, c.expected[k].size) << c.offset << " " << k;
    }
  }
}

// The one folder beside the archive whose name starts as the store's do.
fs::path folder_in(const fs::path& directory) {
  // Stays empty when no name matches, which the callers use to see that the folder is gone.
  fs::path found;
  for (const auto& entry : fs::directory_iterator(directory)) {
    if (entry.path().filename().string().starts_with(".tovrik-mount-")) {
      EXPECT_TRUE(found.empty()) << "two scratch folders";
      found = entry.path();
    }
  }
  return found;
}

std::span<const unsigned char> bytes_of(const std::string& text) {
  // The span only points into the string. A temporary made from a literal lives until the end of
  // the full expression, long enough for the write call it is passed to.
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(MountScratch, IsPrivateLabelledAndGoneWhenItGoes) {
  const testing::ScratchDir dir;
  {
    ScratchStore store = ScratchStore::beside(dir.path() / "a.arc");
    const fs::path folder = folder_in(dir.path());
    EXPECT_EQ(store.path(), folder);
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // The mask drops the file type bits that st_mode also carries, so the comparison is with the
    // permission, set-id and sticky bits alone.
    EXPECT_EQ(status.st_mode & 07777, 0700U);
    store.change(7, 0, "docs/a.txt");
    std::size_t put = 0;
    // A false result means no error; the number of bytes written comes back through the last
    // argument.
    ASSERT_FALSE(store.write(7, 0, bytes_of("hello"), put));
    EXPECT_EQ(put, 5U);
    ASSERT_EQ(::stat(store.file_path(7).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
    store.note_path(7, "docs/b.txt");  // moved
    // Notes accumulate: the first line comes from change, the second from note_path, and the older
    // path stays above the newer.
    EXPECT_EQ(testing::read_file(folder / "paths"), "7\tdocs/a.txt\n7\tdocs/b.txt\n");
    ASSERT_EQ(::stat((folder / "paths").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600U);
  }
  // The store's destructor ran at the end of the scope above and took the folder, its scratch file
  // and the paths file with it.
  EXPECT_TRUE(folder_in(dir.path()).empty());
  {
    ScratchStore store = ScratchStore::beside(dir.path() / "a.arc");
    store.change(3, 0, "x");
    std::size_t put = 0;
    ASSERT_FALSE(store.write(3, 0, bytes_of("kept"), put));
    // After this the destructor leaves the folder in place, so the file named by its number can
    // still be read below.
    store.keep();
  }
  const fs::path kept = folder_in(dir.path());
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(testing::read_file(kept / "3"), "kept");
}

TEST(MountScratch, RefusesAFolderItCannotMake) {
  const testing::ScratchDir dir;
  // The parent folder does not exist, so construction throws instead of returning a store without
  // a folder. The cast discards the unused result.
  EXPECT_THROW(static_cast<void>(ScratchStore::beside(dir.path() / "missing" / "a.arc")), Error);
}

// A byte written far into a large file takes a block, not the file's size.
TEST(MountScratch, HoldsOnlyTheRangesWritten) {
  const testing::ScratchDir dir;
  ScratchStore store = ScratchStore::beside(dir.path() / "a.arc");
  constexpr std::uint64_t far = 300ULL << 20U;
  store.change(1, far + 1, "big");
  std::size_t put = 0;
  ASSERT_FALSE(store.write(1, far, bytes_of("x"), put));
  struct stat status {};
  ASSERT_EQ(::stat(store.file_path(1).c_str(), &status), 0);
  // On Linux st_blocks counts units of 512 bytes, so this measures disk space and not length:
  // under 1 MiB for a file more than 300 MiB long. It needs a file system that leaves holes
  // unallocated.
  EXPECT_LT(status.st_blocks * 512, 1 << 20);
  std::array<unsigned char, 1> back{};
  ASSERT_FALSE(store.read(1, far, back));
  EXPECT_EQ(back[0], 'x');
  EXPECT_EQ(store.content(1).written.ranges(), (Ranges{{far, far + 1}}));
}

// Completed, a scratch file holds the whole file: the entry's bytes where
// nothing was written, zeros past what was kept.
TEST(MountScratch, CompletesAFileFromItsEntry) {
  const testing::ScratchDir dir;
  ScratchStore store = ScratchStore::beside(dir.path() / "a.arc");
  const std::string entry = random_bytes(3 << 20U, 41);  // pieces larger than one read
  store.change(2, entry.size(), "f");
  std::size_t put = 0;
  ASSERT_FALSE(store.write(2, 1000, bytes_of("WRITTEN"), put));
  // This gives up the entry's last ten bytes for good: growing the file later must show zeros
  // there, not the old bytes.
  ASSERT_FALSE(store.truncate(2, entry.size() - 10));
  const std::uint64_t size = entry.size() + 5;  // grown again: zeros
  const auto read_entry = [&](std::uint64_t offset, std::span<unsigned char> into) {
    // There is no bounds check here, so complete must ask only for ranges that lie within the
    // entry.
    std::memcpy(into.data(), entry.data() + offset, into.size());
    return std::error_code{};
  };
  ASSERT_FALSE(store.complete(2, size, read_entry));
  // The 15 zeros are the ten bytes cut off plus the five past the entry's old end.
  std::string expected = entry.substr(0, entry.size() - 10) + std::string(15, '\0');
  expected.replace(1000, 7, "WRITTEN");
  EXPECT_EQ(testing::read_file(store.file_path(2)), expected);
  // The whole file now counts as written and nothing as kept, so later reads no longer need the
  // entry.
  EXPECT_EQ(store.content(2).written.ranges(), (Ranges{{0, size}}));
  EXPECT_EQ(store.content(2).kept, 0U);
  // A reader that fails says so.
  store.change(4, 10, "g");
  // Nothing has been written under this number, so the ten bytes must come from the reader, and
  // its error is returned unchanged.
  EXPECT_EQ(store.complete(4, 10,
                           [](std::uint64_t, std::span<unsigned char>) {
                             return std::make_error_code(std::errc::io_error);
                           }),
            std::make_error_code(std::errc::io_error));
}

}  // namespace
}  // namespace tovrik::mount
