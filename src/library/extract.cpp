// Extracting one entry: the directories of its path created inside the target
// directory, never through a link, and the file written so that an existing
// one is replaced only by a complete new one.
#include <string>

#include "format/archive_layout.hpp"
#include "format/safe_name.hpp"
#include "library/archive_state.hpp"
#include "library/beside.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

using platform::File;
using platform::Path;
using platform::PathKind;

namespace {

[[noreturn]] void fail(const std::string& reason, std::error_code code = {}) {
  throw Error(reason, code);
}

[[noreturn]] void fail(std::error_code code) { fail(code.message(), code); }

// Why an entry cannot be extracted whole from the archive's bytes, or nothing.
std::string unextractable(const Entry& entry, std::uint64_t archive_size, format::NameRules rules) {
  if (entry.name.empty()) {
    return "empty name: not extracted";
  }
  if (!format::is_safe_name(entry.name, rules)) {
    return "unsafe name: not extracted";
  }
  if (const std::string_view why = format::unholdable_reason(entry.name, rules); !why.empty()) {
    return std::string(why);
  }
  if (entry.size > layout::max_entry_size) {
    return "entry size of 2 GiB or more is not unpacked";
  }
  if (entry.size > 0 && entry.start >= archive_size) {
    return "entry starts beyond the end of the archive";
  }
  if (entry.present < entry.size) {
    return "archive ends inside entry data (" + std::to_string(entry.present) + " of " +
           std::to_string(entry.size) + " bytes present)";
  }
  return {};
}

// Creates the directories that lead to relative inside directory, refusing
// any link and anything else that is not a directory on the way.
void make_way(const Path& directory, const Path& relative) {
  Path way = directory;
  const Path parent = relative.parent_path();
  for (const Path& part : parent) {
    way /= part;
    std::error_code error;
    const std::optional<PathKind> kind = platform::kind_of(way, error);
    if (!kind) {
      fail(error);
    }
    if (*kind == PathKind::link) {
      fail("a symbolic link is on the way: " +
           platform::display(way.lexically_relative(directory)));
    }
    if (*kind == PathKind::missing) {
      if (const std::error_code made = platform::make_directory(way); made) {
        fail(made);
      }
    } else if (*kind != PathKind::directory) {
      fail("not a directory: " + platform::display(way.lexically_relative(directory)));
    }
  }
}

// Copies the entry into an open new file; on any failure the file is removed.
void fill(File& output, const Path& path, const Entry& entry, platform::ReadAhead& data) {
  const platform::CopyResult copy = data.copy(entry.start, entry.size, output);
  std::error_code error = copy.write_error ? copy.write_error : copy.read_error;
  if (!error && copy.copied < entry.size) {
    error = std::make_error_code(std::errc::io_error);
  }
  if (const std::error_code closed = output.close(); !error) {
    error = closed;
  }
  if (error) {
    static_cast<void>(platform::remove_file(path));
    fail(error);
  }
}

}  // namespace

Archive::Extracted Archive::extract(const Entry& entry, const std::filesystem::path& directory,
                                    const ExtractOptions& options) const {
  State& state = *state_;
  if (const std::string why = unextractable(entry, state.size, state.rules); !why.empty()) {
    fail(why);
  }
  const Path relative = platform::entry_path(entry.name).lexically_normal();
  make_way(directory, relative);
  const Path target = directory / relative;

  std::error_code error;
  File output = platform::create_new(target, error);
  if (output.is_open()) {  // a new name: written in place, as tovrik writes it
    fill(output, target, entry, state.data);
    return Extracted::written;
  }
  if (error != std::errc::file_exists) {
    fail(error);
  }
  const std::optional<PathKind> kind = platform::kind_of(target, error);
  if (kind == PathKind::directory) {
    fail("is a directory");
  }
  if (const std::optional<platform::FileStatus> existing = platform::status_of(target, error);
      existing && existing->identity == state.identity) {
    fail("is the archive itself: not extracted");
  }
  if (options.keep_existing) {
    return Extracted::kept;
  }
  // An existing file, or a link, is replaced by a complete new file.
  Path temporary;
  File replacement = create_beside(target, ".tovrik-tool-", temporary, error);
  if (!replacement.is_open()) {
    fail(error);
  }
  fill(replacement, temporary, entry, state.data);
  if (const std::error_code moved = platform::replace_file(temporary, target); moved) {
    static_cast<void>(platform::remove_file(temporary));
    fail(moved);
  }
  return Extracted::written;
}

}  // namespace tovrik
