// One unpack run, on the library: reads the archive at a path, prints a listing line per entry
// to `out` and writes each entry to a file of its name in the current directory.
// Entries that were to be written but could not be written in full are named on
// `err`, and so is a listing that could not be written. Takes no command line
// and never exits; it returns the run's status.
#pragma once

#include <cstddef>
#include <filesystem>
#include <ostream>

#include "tovrik/archive.hpp"

namespace tovrik {

// Exit statuses. A host that keeps 8 bits sees 255, 254, 253, 252 and 251.
inline constexpr int status_success = 0;
inline constexpr int status_usage = -1;           // no archive path given
inline constexpr int status_open_failure = -2;    // "open error"
inline constexpr int status_read_failure = -3;    // "read error": the header or table is cut short
inline constexpr int status_entries_lost = -4;    // some entry was not written in full
inline constexpr int status_output_failure = -5;  // the listing could not be written

struct UnpackOptions {
  // Show control bytes of names as '?' in the listing, and in messages on
  // `err`, so that an archive cannot drive the user's terminal.
  bool listing_to_terminal = false;
  bool errors_to_terminal = false;
  // The copy buffer; small entries that lie together share one read of it.
  std::size_t buffer_size = ReadAhead::default_size;
};

int unpack(const std::filesystem::path& archive_path, std::ostream& out, std::ostream& err,
           const UnpackOptions& options);

// A run without an archive path: the usage line, and status -1.
int usage(std::ostream& out, std::ostream& err);

}  // namespace tovrik
