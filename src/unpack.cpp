#include "unpack.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "archive_layout.hpp"
#include "posix_file.hpp"
#include "safe_name.hpp"

namespace tovrik {

namespace {

using namespace layout;

// A failure of the archive's header or table. Raised where it is found and
// turned into a message and an exit status in one place, in unpack().
struct RunError {
  int status;
};

// The count and the whole table (the end record included), or as much of it as
// the archive holds.
std::vector<unsigned char> read_table(const File& archive) {
  std::vector<unsigned char> table(count_size);
  if (read_at(archive, table.data(), count_size, 0).bytes < count_size) {
    throw RunError{status_read_failure};
  }
  const std::uint16_t count = read_entry_count(table.data());
  if (count == 0) {
    return table;
  }
  table.resize(data_base(count));
  const IoResult rest =
      read_at(archive, table.data() + count_size, table.size() - count_size, count_size);
  table.resize(count_size + rest.bytes);
  return table;
}

// Control bytes shown as '?', one for one, so the listing keeps its widths.
void mask_control_bytes(std::array<char, name_size + 1>& text) {
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x01 && byte <= 0x1F) || byte == 0x7F) {
      c = '?';
    }
  }
}

void print_listing_line(std::ostream& out, EntryName name, std::uint32_t offset, std::uint32_t size,
                        bool to_terminal) {
  if (to_terminal) {
    mask_control_bytes(name.text);
  }
  std::array<char, 64> line{};
  const int length = std::snprintf(line.data(), line.size(), "name: %12s offset: %5d size: %5d\n",
                                   name.c_str(), as_signed(offset), as_signed(size));
  out.write(line.data(), length);
}

std::string describe(int error) { return std::generic_category().message(error); }

// Writes one entry to the file of its name. Returns why it was not written in
// full, or nothing when it was.
std::optional<std::string> extract_entry(const File& archive, const EntryName& name,
                                         std::uint64_t start, std::uint32_t size,
                                         const CopyBuffer& buffer) {
  int error = 0;
  File output = create_for_writing(name.c_str(), error);
  if (!output.is_open()) {
    return describe(error);
  }
  if (size > max_entry_size) {
    return "entry size of 2 GiB or more is not unpacked";  // a size that lists as negative
  }
  const CopyResult copy = copy_range(archive, start, size, output, buffer.span());
  if (copy.write_error != 0) {
    return describe(copy.write_error);
  }
  if (copy.read_error != 0) {
    return describe(copy.read_error);
  }
  if (copy.copied < size) {
    return "archive ends inside entry data";
  }
  if (const int close_error = output.close(); close_error != 0) {
    return describe(close_error);
  }
  return std::nullopt;
}

void report_lost_entry(std::ostream& out, std::ostream& err, EntryName name,
                       const std::string& reason, bool to_terminal) {
  if (to_terminal) {
    mask_control_bytes(name.text);
  }
  out.flush();  // keep the message after its listing line when both share a file
  err << "tovrik: " << name.c_str() << ": " << reason << '\n';
}

// Whether the name designates the open archive, by any spelling or link.
bool is_the_archive(const EntryName& name, const std::optional<FileStatus>& archive) {
  int error = 0;
  const std::optional<FileStatus> file = status_of(name.c_str(), error);
  return archive && file && file->identity == archive->identity;
}

const char* message_for(int status) {
  return status == status_open_failure ? "open error\n" : "read error\n";
}

}  // namespace

int unpack(const char* archive_path, std::ostream& out, std::ostream& err,
           const UnpackOptions& options) {
  try {
    int error = 0;
    const File archive = open_for_reading(archive_path, error);
    if (!archive.is_open()) {
      throw RunError{status_open_failure};
    }
    const std::optional<FileStatus> archive_status = status_of(archive);
    const std::vector<unsigned char> table = read_table(archive);
    const std::uint16_t count = read_entry_count(table.data());
    const CopyBuffer buffer;
    bool lost = false;

    for (std::uint32_t i = 0; i < count; ++i) {
      // An entry's size needs the next record's offset, so entry i is handled
      // only when both records' offsets are in the table.
      if (table.size() < offset_field_end(i + 1)) {
        throw RunError{status_read_failure};
      }
      const unsigned char* record = table.data() + record_position(i);
      const EntryName name = read_entry_name(record);
      const std::uint32_t offset = read_le32(record + name_size);
      const std::uint32_t next_offset = read_le32(record + record_size + name_size);
      const std::uint32_t size = entry_size(offset, next_offset);
      print_listing_line(out, name, offset, size, options.listing_to_terminal);

      if (!is_safe_name(name.view()) || is_the_archive(name, archive_status)) {
        continue;
      }
      const auto failure = extract_entry(archive, name, entry_start(count, offset), size, buffer);
      if (failure) {
        report_lost_entry(out, err, name, *failure, options.errors_to_terminal);
        lost = true;
      }
    }
    return lost ? status_entries_lost : status_success;
  } catch (const RunError& failure) {
    out << message_for(failure.status);
    return failure.status;
  }
}

}  // namespace tovrik
