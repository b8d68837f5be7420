#include "unpack/unpack.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "program/streams.hpp"
#include "program/terminal_text.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/names.hpp"

namespace tovrik {

namespace {

// The name as it is listed: a terminal is shown the characters the file gets
// and no control bytes.
std::string listed(std::string_view name, bool to_terminal) {
  return to_terminal ? program::shown_on_terminal(name) : std::string(name);
}

void print_listing_line(std::ostream& out, const Entry& entry, bool to_terminal) {
  std::string name = listed(entry.name, to_terminal);
  if (to_terminal) {  // padded by the characters shown, where the bytes may be more
    name.insert(0, max_name_size - std::min(max_name_size, program::shown_width(name)), ' ');
  }
  std::array<char, 128> line{};  // a name of 12 characters, up to 3 bytes each on a terminal
  const int length = std::snprintf(line.data(), line.size(), "name: %12s offset: %5d size: %5d\n",
                                   name.c_str(), as_listed(entry.offset), as_listed(entry.size));
  out.write(line.data(), length);
}

void report_lost_entry(std::ostream& out, std::ostream& err, const Classified& lost,
                       bool to_terminal) {
  out.flush();  // keep the message after its listing line when both share a file
  err << "tovrik: " + listed(lost.entry.name, to_terminal) + ": " + lost.reason + '\n';
}

// A listing or message that could not be written is a failure of the run too.
// It is said on `err`; it decides the status only when nothing else failed.
int settle_output(int status, std::ostream& out, std::ostream& err) {
  const std::error_code error = program::flush_and_check(out);
  if (!error) {
    return status;
  }
  err << "tovrik: standard output: " + error.message() + '\n';
  return status == status_success ? status_output_failure : status;
}

// The walk: every entry whose record is complete is listed, then unpacked as
// the library's classification decides; the first fault in the header or
// table ends the run after the entries before it.
int run(const std::filesystem::path& archive_path, std::ostream& out, std::ostream& err,
        const UnpackOptions& options) {
  std::optional<Archive> archive;
  try {
    archive.emplace(archive_path);
  } catch (const Error&) {
    out << "open error\n";
    return status_open_failure;
  }
  ReadAhead buffer(options.buffer_size);
  bool lost = false;
  for (const Entry& entry : archive->entries()) {
    print_listing_line(out, entry, options.listing_to_terminal);
    const Classified unpacked = archive->unpack(entry, buffer);
    if (is_lost(unpacked.fate)) {
      report_lost_entry(out, err, unpacked, options.errors_to_terminal);
      lost = true;
    }
  }
  if (!archive->table_complete()) {
    out << "read error\n";
    return status_read_failure;
  }
  return lost ? status_entries_lost : status_success;
}

}  // namespace

int unpack(const std::filesystem::path& archive_path, std::ostream& out, std::ostream& err,
           const UnpackOptions& options) {
  return settle_output(run(archive_path, out, err, options), out, err);
}

int usage(std::ostream& out, std::ostream& err) {
  out << "usgae: tovrik [filename]\n";
  return settle_output(status_usage, out, err);
}

}  // namespace tovrik
