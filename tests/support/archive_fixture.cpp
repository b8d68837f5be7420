/*
 * Builds archives in memory for tests and reads entries back. The raw builder writes a count, the
 * records, a closing nameless record with the end offset, and then the data, taking offsets as
 * given so that tables can be malformed. The well-formed builder computes the offsets and passes
 * them through it.
 */
#include "archive_fixture.hpp"

#include <random>

#include "format/archive_layout.hpp"

namespace tovrik::testing {

using namespace layout;

std::string build_raw_archive(const ArchiveSpec& spec) {
  // The count field has 16 bits, so more than 65535 records would wrap here while the table kept
  // its full size.
  const auto count = static_cast<std::uint16_t>(spec.records.size());
  std::string bytes(count_size + record_size * (spec.records.size() + 1), '\0');
  auto* p = reinterpret_cast<unsigned char*>(bytes.data());
  write_entry_count(p, count);
  for (std::size_t k = 0; k < spec.records.size(); ++k) {
    write_record(p + record_position(static_cast<std::uint32_t>(k)), spec.records[k].name,
                 spec.records[k].offset);
  }
  write_record(p + record_position(static_cast<std::uint32_t>(spec.records.size())), "",
               spec.end_offset);
  return bytes + spec.data;
}

std::string build_archive(const std::vector<std::pair<std::string, std::string>>& entries) {
  ArchiveSpec spec;
  for (const auto& [name, data] : entries) {
    // The offset is taken before the data is appended: entries of 2 and 3 bytes get offsets 0 and
    // 2, and the end is 5.
    spec.records.push_back({name, static_cast<std::uint32_t>(spec.data.size())});
    spec.data += data;
  }
  spec.end_offset = static_cast<std::uint32_t>(spec.data.size());
  return build_raw_archive(spec);
}

std::string listing(const std::string& name, std::int64_t offset, std::int64_t size) {
  const auto pad = [](const std::string& text, std::size_t width) {
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
  };
  return "name: " + pad(name, 12) + " offset: " + pad(std::to_string(offset), 5) +
         " size: " + pad(std::to_string(size), 5) + "\n";
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  // Draws int because the standard does not allow character types for this distribution.
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(size, '\0');
  for (char& b : bytes) {
    b = static_cast<char>(byte(generator));
  }
  return bytes;
}

std::string entry_bytes(const Archive& archive, const Entry& entry) {
  std::string bytes(entry.present, '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t got = archive.read(
        entry, done, reinterpret_cast<unsigned char*>(bytes.data()) + done, bytes.size() - done);
    // A read of zero bytes would otherwise loop forever; the result is then cut to what arrived.
    if (got == 0) {
      break;
    }
    done += got;
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace tovrik::testing
