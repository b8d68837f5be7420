// The unpack run's copying: each entry's bytes from its offset, whole,
// through the copy buffer and past it, and what is lost when they are not.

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

// A file tovrik makes gets the mode the creation mask leaves of 0666; a file
// that exists keeps its own, as any program's open leaves it.
TEST_F(Unpack, GivesNewFilesTheModeTheUmaskLeaves) {
  if (on_windows) {
    GTEST_SKIP() << "POSIX modes";
  }
  const std::string archive = build_archive({{"new", "1"}, {"old", "2"}});
  for (const int umask : {0022, 0077, 0027, 0002, 0, 0044}) {
    SCOPED_TRACE("umask " + std::to_string(umask));
    fs::remove(dir.path() / "new");
    write_file(dir.path() / "old", "old");
    fs::permissions(dir.path() / "old", fs::perms(0604));
    write_file(dir.path() / "test.arc", archive);
    const RunResult result = run_tovrik(dir.path(), {"test.arc"}, {.umask = umask});
    ASSERT_EQ(result.status, ok) << result.err;
    EXPECT_EQ(static_cast<int>(fs::status(dir.path() / "new").permissions()), 0666 & ~umask);
    EXPECT_EQ(static_cast<int>(fs::status(dir.path() / "old").permissions()), 0604);
    EXPECT_EQ(files(), (Files{{"test.arc", archive}, {"new", "1"}, {"old", "2"}}));
  }
}

// Past the file size limit (ulimit -f, here 1 block of 512 bytes) the write
// that reaches it fails as any failed write does: the entry is lost with
// "File too large", its file holds what was written, and the run goes on.
TEST_F(Unpack, LosesAnEntryPastTheFileSizeLimitAndGoesOn) {
  if (on_windows) {
    GTEST_SKIP() << "POSIX limits";
  }
  const std::string big = random_bytes(5000, 43);
  const std::string archive = build_archive({{"small", "fits"}, {"big", big}, {"after", "fine"}});
  write_file(dir.path() / "test.arc", archive);
  const RunResult result = run_program(
      "/bin/sh", dir.path(), {"-c", "ulimit -f 1; exec \"$0\" test.arc", tovrik_binary()});
  EXPECT_EQ(result.out,
            listing("small", 0, 4) + listing("big", 4, 5000) + listing("after", 5004, 4));
  EXPECT_EQ(result.err, "tovrik: big: File too large\n");
  EXPECT_EQ(result.status, entries_lost);
  EXPECT_EQ(files(), (Files{{"test.arc", archive},
                            {"small", "fits"},
                            {"big", big.substr(0, 512)},
                            {"after", "fine"}}));
}

}  // namespace
}  // namespace tovrik::testing
