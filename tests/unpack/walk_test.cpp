// The unpack run's walk of the table: the listing in table order, the first
// argument only, and the statuses of an archive that cannot be opened or
// whose header or table is cut short, at every length.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "unpack_fixture.hpp"
#include "unpack_model.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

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

// Hundreds of entries drawn from a dozen names, so that each name comes back
// dozens of times (other spellings, unsafe and empty names, the archive's own
// name, a name in a missing directory among them), with sizes from nothing
// to more than the copy buffer, some archives cut inside the data: the run
// does what the model says.
TEST_F(Unpack, MatchesTheModelOnManyRepeatedNames) {
  // The model compares names by their bytes; where the volume folds case,
  // "B" would be "b" (the Windows tests cover that), so another name stands in.
  const std::string other_case = on_windows ? "e" : "B";
  const std::vector<std::string> names = {"a",   "./a", "b",   other_case, "../up",       "", "c.d",
                                          "d/x", ".a",  "a..", "test.arc", "twelve.bytes"};
  std::mt19937 random(20261227);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<std::pair<std::string, std::string>> entries;
    for (int k = 0; k < 300; ++k) {
      const std::size_t size = random() % 23 == 0 ? 270000 + random() % 3000 : random() % 40;
      entries.emplace_back(names[random() % names.size()],
                           random_bytes(size, static_cast<std::uint32_t>(random())));
    }
    std::string archive = build_archive(entries);
    if (round % 2 == 1) {
      archive.resize(archive.size() - random() % (archive.size() / 4));  // inside the data
    }
    fs::remove_all(dir.path());
    fs::create_directory(dir.path());
    const UnpackOutcome expected = expected_unpack(archive, "test.arc");
    write_file(dir.path() / "test.arc", archive);
    const RunResult result = run_tovrik(dir.path(), {"test.arc"});
    EXPECT_EQ(result.out, expected.out);
    EXPECT_TRUE(err_matches(result.err, expected.lost)) << result.err;
    EXPECT_EQ(result.status, exit_status(expected.status));
    EXPECT_EQ(files(), expected.files);
  }
}

}  // namespace
}  // namespace tovrik::testing
