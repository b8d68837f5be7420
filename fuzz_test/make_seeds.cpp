// Writes the fuzz target's seed corpus: small archives that reach each path of
// the unpack run, built with the test suite's archive fixtures.
//
// Usage: make_fuzz_seeds DIRECTORY

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "archive_fixture.hpp"

using tovrik::testing::ArchiveSpec;
using tovrik::testing::build_raw_archive;

// Builds all seeds in memory, then writes each to a file of its own named after the case it
// exercises. The cut seeds are prefixes of one well-formed archive, and the rest state their
// records directly, so offsets may run backwards or past the data.
int main(int argc, char** argv) {
  if (argc != 2) {
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  // An existing directory is accepted, so a rerun rewrites these seeds and leaves other files
  // there alone.
  std::filesystem::create_directories(directory);

  // Records carry offsets, not sizes: an entry's size is the next offset minus its own, and
  // end_offset closes the last.
  const auto raw = [](std::vector<tovrik::testing::Record> records, std::uint32_t end_offset,
                      std::string data) {
    return build_raw_archive(ArchiveSpec{std::move(records), end_offset, std::move(data)});
  };
  // The explicit length 12 keeps the bytes after the embedded NUL. LONGNAME.DAT gets 12 - 5 = 7
  // bytes, and "empty" gets none.
  const std::string well_formed = raw({{"A.BIN", 0}, {"LONGNAME.DAT", 5}, {"empty", 12}}, 12,
                                      std::string("hello\x80\xFF\x00tail", 12));
  // Sizes wrap modulo 2^32: in near-2-32, "wraps" is 16 - 0xFFFFFFF0 = 32 bytes, while "back" in
  // negative-size is 40 - 100 = 4294967236.
  std::vector<std::pair<std::string, std::string>> seeds = {
      {"empty-archive", std::string(2, '\0')},
      {"one-byte", std::string(1, '\x01')},
      {"well-formed", well_formed},
      {"cut-in-table", well_formed.substr(0, 30)},
      {"cut-in-end-record", well_formed.substr(0, 60)},
      {"cut-in-data", well_formed.substr(0, well_formed.size() - 4)},
      {"unsafe-names",
       raw({{"../up", 0}, {"/abs", 1}, {"\\back", 2}, {"C:x", 3}, {"a\\..\\b", 4}, {"", 5}}, 6,
           "abcdef")},
      {"the-archive", raw({{"archive.arc", 0}, {"./archive.arc", 2}, {"ok", 4}}, 6, "xxyyzz")},
      {"duplicates", raw({{"same", 0}, {"same", 4}, {"./same", 6}}, 7, "firstab!")},
      {"subdirectory", raw({{"dir/x", 0}, {"x/", 1}, {".", 2}}, 3, "abc")},
      {"negative-size", raw({{"back", 100}, {"next", 40}}, 50, std::string(120, 'n'))},
      {"near-2-31", raw({{"big", 0x7FFFFFF0U}, {"huge", 0}}, 0x80000000U, "data")},
      {"near-2-32", raw({{"wraps", 0xFFFFFFF0U}, {"small", 16}}, 20, "0123456789abcdefXYZW")},
      {"twelve-chars", raw({{"TWELVE.CHARS", 0}}, 3, "\x1b[m")},
      {"jumps-back", raw({{"A", 10}, {"B", 15}, {"C", 0}, {"D", 5}}, 10, "0123456789abcdefghij")},
      {"back-after-streaming", raw({{"a", 0}, {"big", 8}, {"skip", 400}, {"back", 4}}, 12,
                                   tovrik::testing::random_bytes(420, 420))},
  };
  for (const auto& [name, bytes] : seeds) {
    std::ofstream file(directory / name, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  return 0;
}
