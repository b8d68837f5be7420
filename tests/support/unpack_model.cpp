/*
 * Predicts an unpack run by walking the entry table in memory, building up the listing, the files
 * left behind, the lost entries and the status. Each entry is listed first, then its name, its
 * size and the bytes present decide whether it is skipped, lost or stored. The lost list, kept in
 * table order, is what err_matches later reads standard error against.
 */
#include "unpack_model.hpp"

#include <algorithm>
#include <cstdint>

#include "archive_fixture.hpp"
#include "format/archive_layout.hpp"
#include "format/safe_name.hpp"
#include "platform/file.hpp"
#include "unpack/unpack.hpp"

namespace tovrik::testing {

using namespace layout;

UnpackOutcome expected_unpack(const std::string& archive, const std::string& archive_name) {
  UnpackOutcome expected;
  expected.files[archive_name] = archive;
  const auto* bytes = reinterpret_cast<const unsigned char*>(archive.data());
  if (archive.size() < count_size) {
    expected.out = "read error\n";
    expected.status = status_read_failure;
    return expected;
  }
  const std::uint16_t count = read_entry_count(bytes);
  const format::NameRules rules = platform::file_name_rules();
  for (std::uint32_t i = 0; i < count; ++i) {
    // An entry's size comes from the next record's offset, so entry i needs the table to reach
    // through offset field i + 1. A shorter table gives the read status even if entries were
    // already lost, and keeps what was gathered so far.
    if (archive.size() < offset_field_end(i + 1)) {
      expected.out += "read error\n";
      expected.status = status_read_failure;
      return expected;
    }
    const unsigned char* record = bytes + record_position(i);
    const EntryName entry = read_entry_name(record);
    const std::string name(entry.view());
    const std::uint32_t offset = read_le32(record + name_size);
    const std::uint32_t size = entry_size(offset, read_le32(record + record_size + name_size));
    expected.out += listing(name, as_signed(offset), as_signed(size));
    // An unsafe name is listed but not counted as lost, so it leaves the status alone.
    if (!format::is_safe_name(name, rules)) {
      continue;
    }
    if (const std::string_view reason = format::unholdable_reason(name, rules); !reason.empty()) {
      expected.lost.push_back({name, std::string(reason)});
      continue;
    }
    // Files are keyed by the normalized name, so a later entry that resolves to the same file
    // replaces the earlier one.
    const std::string file =
        platform::entry_name_of(platform::entry_path(name)
                                    .lexically_normal()
                                    .generic_string<platform::Path::value_type>())
            .value_or(name);
    if (file == archive_name) {
      continue;
    }
    // The directory has no subdirectories, so only plain names open.
    if (file.find_first_of(rules.is_windows() ? "/\\" : "/") != std::string::npos || file == ".") {
      expected.lost.push_back({name, ""});
      continue;
    }
    if (size > max_entry_size) {
      // The file still appears, empty, and an earlier duplicate's bytes are gone.
      expected.files[file].clear();
      expected.lost.push_back({name, "entry size of 2 GiB or more is not unpacked"});
      continue;
    }
    const std::uint64_t start = entry_start(count, offset);
    // With 100 archive bytes, start 90 and size 20, 10 bytes arrive and the entry is both stored
    // and lost.
    const std::uint64_t arrived =
        start >= archive.size() ? 0 : std::min<std::uint64_t>(size, archive.size() - start);
    // substr throws for a start past the end, so position 0 stands in when nothing arrived.
    expected.files[file] = archive.substr(static_cast<std::size_t>(arrived > 0 ? start : 0),
                                          static_cast<std::size_t>(arrived));
    if (arrived < size) {
      expected.lost.push_back({name, "archive ends inside entry data"});
    }
  }
  expected.status = expected.lost.empty() ? status_success : status_entries_lost;
  return expected;
}

bool err_matches(std::string_view err, const std::vector<LostEntry>& lost) {
  for (const LostEntry& entry : lost) {
    const std::string prefix = "tovrik: " + entry.name + ": ";
    if (!err.starts_with(prefix)) {
      return false;
    }
    err.remove_prefix(prefix.size());
    // An empty reason accepts any text up to the newline; a known one fixes where the newline must
    // be.
    const std::size_t end = entry.reason.empty() ? err.find('\n') : entry.reason.size();
    if (end == std::string_view::npos || err.substr(end, 1) != "\n" ||
        (!entry.reason.empty() && !err.starts_with(entry.reason))) {
      return false;
    }
    err.remove_prefix(end + 1);
  }
  return err.empty();
}

}  // namespace tovrik::testing
