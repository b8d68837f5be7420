#include "unpack.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "format/archive_layout.hpp"
#include "format/safe_name.hpp"
#include "format/terminal_text.hpp"
#include "platform/standard_stream.hpp"

namespace tovrik {

namespace {

using namespace layout;
using platform::CopyResult;
using platform::File;
using platform::FileStatus;
using platform::IoResult;

// A failure of the archive's header or table. Raised where it is found and
// turned into a message and an exit status in one place, in unpack().
struct RunError {
  int status;
};

// The count and the whole table (the end record included), or as much of it as
// the archive holds. Reading it in one go changes no outcome: the walk still
// handles the entries, and meets a cut table, in table order.
std::vector<unsigned char> read_table(const File& archive) {
  std::vector<unsigned char> table(count_size);
  if (read_at(archive, table, 0).bytes < count_size) {
    throw RunError{status_read_failure};
  }
  const std::uint16_t count = read_entry_count(table.data());
  if (count == 0) {
    return table;
  }
  table.resize(data_base(count));
  const IoResult rest = read_at(archive, std::span(table).subspan(count_size), count_size);
  table.resize(count_size + rest.bytes);
  return table;
}

// The name as a terminal may show it.
EntryName masked(EntryName name) {
  format::mask_for_terminal(std::span(name.text).first(name.length));
  return name;
}

void print_listing_line(std::ostream& out, EntryName name, std::uint32_t offset, std::uint32_t size,
                        bool to_terminal) {
  if (to_terminal) {
    name = masked(name);
  }
  std::array<char, 64> line{};
  const int length = std::snprintf(line.data(), line.size(), "name: %12s offset: %5d size: %5d\n",
                                   name.c_str(), as_signed(offset), as_signed(size));
  out.write(line.data(), length);
}

std::string describe(std::error_code error) { return error.message(); }

// Opens the file for an entry's name, created or emptied, or returns nothing
// when the name designates the archive itself. A new file is made exclusively,
// so it cannot be the archive; only a name that already exists is compared
// with the archive, before it is opened and emptied.
std::optional<File> open_entry_file(const EntryName& name, const std::optional<FileStatus>& archive,
                                    std::error_code& error) {
  const platform::Path path = platform::entry_path(name.view());
  File file = platform::create_new(path, error);
  if (!file.is_open() && error == std::errc::file_exists) {
    const std::optional<FileStatus> existing = platform::status_of(path, error);
    if (archive && existing && existing->identity == archive->identity) {
      return std::nullopt;
    }
    file = platform::create_for_writing(path, error);
  }
  return file;
}

// Writes one entry to its open file and closes it. Returns why it was not
// written in full, or nothing when it was.
std::optional<std::string> write_entry(File& output, platform::ReadAhead& data, std::uint64_t start,
                                       std::uint32_t size) {
  if (size > max_entry_size) {
    return "entry size of 2 GiB or more is not unpacked";  // a size that lists as negative
  }
  const CopyResult copy = data.copy(start, size, output);
  if (copy.write_error) {
    return describe(copy.write_error);
  }
  if (copy.read_error) {
    return describe(copy.read_error);
  }
  if (copy.copied < size) {
    return "archive ends inside entry data";
  }
  if (const std::error_code close_error = output.close(); close_error) {
    return describe(close_error);
  }
  return std::nullopt;
}

void report_lost_entry(std::ostream& out, std::ostream& err, EntryName name,
                       const std::string& reason, bool to_terminal) {
  if (to_terminal) {
    name = masked(name);
  }
  out.flush();  // keep the message after its listing line when both share a file
  err << "tovrik: " + std::string(name.view()) + ": " + reason + '\n';
}

const char* message_for(int status) {
  return status == status_open_failure ? "open error\n" : "read error\n";
}

// A listing or message that could not be written is a failure of the run too.
// It is said on `err`; it decides the status only when nothing else failed.
int settle_output(int status, std::ostream& out, std::ostream& err) {
  const std::error_code error = platform::flush_and_check(out);
  if (!error) {
    return status;
  }
  err << "tovrik: standard output: " + describe(error) + '\n';
  return status == status_success ? status_output_failure : status;
}

int run(const platform::Path& archive_path, std::ostream& out, std::ostream& err,
        const UnpackOptions& options) {
  try {
    std::error_code error;
    const File archive = platform::open_for_reading(archive_path, error);
    if (!archive.is_open()) {
      throw RunError{status_open_failure};
    }
    const std::optional<FileStatus> archive_status = platform::status_of(archive);
    const std::vector<unsigned char> table = read_table(archive);
    const std::uint16_t count = read_entry_count(table.data());
    const platform::CopyBuffer buffer(options.buffer_size);
    const format::NameRules rules = platform::file_name_rules();
    platform::ReadAhead data(archive, buffer.span());
    bool lost = false;

    for (std::uint32_t i = 0; i < count; ++i) {
      // An entry's size needs the next record's offset, so entry i is handled
      // only when both records' offsets are in the table.
      if (table.size() < offset_field_end(i + 1)) {
        throw RunError{status_read_failure};
      }
      const unsigned char* record = table.data() + record_position(i);
      const EntryName name = read_entry_name(record);
      const std::uint32_t offset = read_record_offset(record);
      const std::uint32_t next_offset = read_record_offset(record + record_size);
      const std::uint32_t size = entry_size(offset, next_offset);
      print_listing_line(out, name, offset, size, options.listing_to_terminal);

      if (!format::is_safe_name(name.view(), rules)) {
        continue;
      }
      if (const std::string_view reason = format::unholdable_reason(name.view(), rules);
          !reason.empty()) {
        report_lost_entry(out, err, name, std::string(reason), options.errors_to_terminal);
        lost = true;
        continue;
      }
      std::error_code open_error;
      std::optional<File> output = open_entry_file(name, archive_status, open_error);
      if (!output) {
        continue;  // the archive itself is never written
      }
      const std::optional<std::string> failure =
          output->is_open() ? write_entry(*output, data, entry_start(count, offset), size)
                            : describe(open_error);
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

}  // namespace

int unpack(const platform::Path& archive_path, std::ostream& out, std::ostream& err,
           const UnpackOptions& options) {
  return settle_output(run(archive_path, out, err, options), out, err);
}

int usage(std::ostream& out, std::ostream& err) {
  out << "usgae: tovrik [filename]\n";
  return settle_output(status_usage, out, err);
}

}  // namespace tovrik
