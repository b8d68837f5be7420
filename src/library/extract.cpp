// Extracting one entry: the directories of its path created and opened one by
// one from the destination's handle, never through a link, and the file
// written so that an existing one is replaced only by a complete new one.
#include <string>

#include "format/archive_layout.hpp"
#include "format/safe_name.hpp"
#include "library/archive_state.hpp"
#include "platform/directory.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

using platform::Directory;
using platform::NewFile;
using platform::Path;
using platform::PathKind;

struct Destination::State {
  Directory root;
  // The directory the last entry went into, by its path below root: entries
  // that lie together reuse it.
  Path cached_path;
  Directory cached;
  std::uint32_t new_file_permissions = platform::new_file_permissions();
};

Destination::Destination(const std::filesystem::path& directory)
    : state_(std::make_unique<State>()) {
  std::error_code error;
  state_->root = Directory::open(directory, error);
  if (!state_->root.is_open()) {
    throw Error(error.message(), error);
  }
}
Destination::Destination(Destination&&) noexcept = default;
Destination& Destination::operator=(Destination&&) noexcept = default;
Destination::~Destination() = default;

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
  if (!format::names_a_file(entry.name, rules)) {
    return "the name designates a directory, not a file: not extracted";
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

// Opens, one component at a time, the directories of relative below root,
// creating those that are missing; a link or anything but a directory on the
// way is an error naming it.
Directory make_way(const Directory& root, const Path& relative) {
  Directory current;
  Path walked;
  for (const Path& part : relative) {
    const Directory& from = current.is_open() ? current : root;
    walked /= part;
    std::error_code error;
    Directory next = from.open_directory(part, error);
    if (error == std::errc::no_such_file_or_directory) {
      if (const std::error_code made = from.make_directory(part);
          made && made != std::errc::file_exists) {
        fail(made);
      }
      next = from.open_directory(part, error);
    }
    if (error == std::errc::too_many_symbolic_link_levels) {
      fail("a symbolic link is on the way: " + platform::display(walked));
    }
    if (error == std::errc::not_a_directory) {
      fail("not a directory: " + platform::display(walked));
    }
    if (error) {
      fail(error);
    }
    current = std::move(next);
  }
  return current;
}

// The directory an entry's file goes into: the destination itself, the one
// the entry before used, or one opened now in a single resolution, or made.
const Directory& directory_for(Destination::State& destination, const Path& parent) {
  if (parent.empty()) {
    return destination.root;
  }
  if (!destination.cached.is_open() || destination.cached_path != parent) {
    destination.cached = {};
    std::error_code error;
    Directory found = destination.root.open_directory(parent, error);
    destination.cached = found.is_open() ? std::move(found) : make_way(destination.root, parent);
    destination.cached_path = parent;
  }
  return destination.cached;
}

// Copies the entry into a file being made; on any failure the file goes with it.
void fill(const NewFile& output, const Entry& entry, platform::ReadAhead& data) {
  const platform::CopyResult copy = data.copy(entry.start, entry.size, output.file());
  std::error_code error = copy.write_error ? copy.write_error : copy.read_error;
  if (!error && copy.copied < entry.size) {
    error = std::make_error_code(std::errc::io_error);
  }
  if (error) {
    fail(error);
  }
}

}  // namespace

Archive::Extracted Archive::extract(const Entry& entry, Destination& destination,
                                    const ExtractOptions& options) const {
  State& state = *state_;
  if (const std::string why = unextractable(entry, state.size, state.rules); !why.empty()) {
    fail(why);
  }
  const Path relative = platform::entry_path(entry.name).lexically_normal();
  const Path name = relative.filename();
  const Directory& directory = directory_for(*destination.state_, relative.parent_path());
  const std::uint32_t permissions = destination.state_->new_file_permissions;

  std::error_code error;
  NewFile output(directory, name, permissions, error);
  if (output.is_open()) {  // a new name: written in place, as tovrik writes it
    fill(output, entry, state.data);
    if (const std::error_code kept = output.keep(); kept) {
      fail(kept);
    }
    return Extracted::written;
  }
  if (error != std::errc::file_exists) {
    fail(error);
  }
  const std::optional<platform::NameStatus> existing = directory.status_of(name, error);
  if (!existing) {
    fail(error);
  }
  if (existing->kind == PathKind::directory) {
    fail("is a directory");
  }
  if (existing->kind != PathKind::link && existing->status.identity == state.identity) {
    fail("is the archive itself: not extracted");
  }
  if (options.keep_existing) {
    return Extracted::kept;
  }
  // An existing file, or a link, is replaced by a complete new file.
  NewFile replacement = NewFile::temporary(directory, error);
  if (!replacement.is_open()) {
    fail(error);
  }
  fill(replacement, entry, state.data);
  if (const std::error_code given = platform::set_permissions(replacement.file(), permissions);
      given) {
    fail(given);
  }
  if (const std::error_code moved = replacement.keep_as(name, NewFile::Durability::none); moved) {
    fail(moved);
  }
  return Extracted::written;
}

Archive::Extracted Archive::extract(const Entry& entry, const std::filesystem::path& directory,
                                    const ExtractOptions& options) const {
  Destination destination(directory);
  return extract(entry, destination, options);
}

}  // namespace tovrik
