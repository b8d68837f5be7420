// Archives for tests, built from records and data so a test can say exactly
// which bytes it means, including malformed tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovrik/archive.hpp"

namespace tovrik::testing {

struct Record {
  std::string name;  // up to 12 raw bytes; NUL-padded in the table
  std::uint32_t offset = 0;
};

struct ArchiveSpec {
  std::vector<Record> records;
  std::uint32_t end_offset = 0;
  std::string data;  // the data area
};

std::string build_raw_archive(const ArchiveSpec& spec);

// A well-formed archive: the entries back to back from offset 0.
std::string build_archive(const std::vector<std::pair<std::string, std::string>>& entries);

// The listing line tovrik prints for an entry, padded by hand rather than by
// printf, with the offset and size as the signed values the listing shows.
std::string listing(const std::string& name, std::int64_t offset, std::int64_t size);

// Bytes drawn from a generator with a fixed seed: the same for one seed on
// every run, and with no period that a buffer size could divide.
std::string random_bytes(std::size_t size, std::uint32_t seed);

// Every byte of an entry that the archive holds, read through Archive::read.
std::string entry_bytes(const Archive& archive, const Entry& entry);

}  // namespace tovrik::testing
