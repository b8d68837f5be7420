// Extracting one entry: the directories of its path created and opened one by
// one from the destination's handle, never through a link, and the file
// written so that an existing one is replaced only by a complete new one.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_state.hpp"
#include "classify.hpp"
#include "destination_state.hpp"
#include "paths.hpp"
#include "platform/directory.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

using platform::Directory;
using platform::NewFile;
using platform::Path;
using platform::PathKind;

namespace {

// The directory at path, opened, or made first with the missing directories
// above it: each is made in the one above it, through its handle.
Directory open_or_make(const Path& path, std::error_code& error) {
  Directory found = Directory::open(path, error);
  if (found.is_open() || error != std::errc::no_such_file_or_directory) {
    return found;
  }
  Path at = path.lexically_normal();
  if (!at.has_filename()) {
    at = at.parent_path();  // "out/" makes "out"
  }
  std::vector<Path> missing;  // innermost first, up to a directory that exists
  Directory above;
  while (!above.is_open()) {
    const Path name = at.filename();
    if (name.empty() || name == "." || name == ".." || at == at.parent_path()) {
      return {};  // nothing to make: a root, or a drive that is not there
    }
    missing.push_back(name);
    at = at.parent_path();
    above = Directory::open(at.empty() ? Path(".") : at, error);
    if (!above.is_open() && error != std::errc::no_such_file_or_directory) {
      return {};
    }
  }
  std::reverse(missing.begin(), missing.end());  // outermost first
  for (const Path& part : missing) {
    if (const std::error_code made = above.make_directory(part);
        made && made != std::errc::file_exists) {
      error = made;
      return {};
    }
    Directory next = above.open_directory(part, error);
    if (!next.is_open()) {
      return {};
    }
    above = std::move(next);
  }
  return above;
}

}  // namespace

Destination::Destination(const std::filesystem::path& directory, Missing missing)
    : state_(std::make_unique<State>()) {
  paths::refuse_unopenable(directory);
  std::error_code error;
  state_->root =
      missing == Missing::make ? open_or_make(directory, error) : Directory::open(directory, error);
  if (!state_->root.is_open()) {
    throw Error(platform::display(directory), error);
  }
  state_->leftovers->shown_root = directory;
}

std::vector<std::filesystem::path> Destination::take_removed_temporaries() {
  Leftovers& leftovers = *state_->leftovers;
  const std::lock_guard<std::mutex> held(leftovers.lock);
  return std::exchange(leftovers.removed, {});
}

void Leftovers::clear(const Directory& directory, const Path& parent) {
  const std::optional<platform::FileStatus> status = platform::status_of(directory.handle());
  if (!status) {
    return;
  }
  {
    const std::lock_guard<std::mutex> held(lock);
    if (!cleared.insert(status->identity).second) {
      return;
    }
  }
  std::error_code ignored;  // a directory that cannot be listed has nothing to clear
  for (const Path& name : platform::remove_abandoned_temporaries(directory, ignored)) {
    const std::lock_guard<std::mutex> held(lock);
    removed.push_back((shown_root / parent / name).lexically_normal());
  }
}
Destination::Destination(std::unique_ptr<State> state) : state_(std::move(state)) {}
Destination::Destination(Destination&&) noexcept = default;
Destination& Destination::operator=(Destination&&) noexcept = default;
Destination::~Destination() = default;

namespace {

[[noreturn]] void fail(const Entry& entry, std::string reason, std::error_code code = {}) {
  throw Error(entry.name, std::move(reason), code);
}

[[noreturn]] void fail(const Entry& entry, std::error_code code) { throw Error(entry.name, code); }

// Opens, one component at a time, the directories of relative below root,
// creating those that are missing; a link or anything but a directory on the
// way is an error naming it.
Directory make_way(const Entry& entry, const Directory& root, const Path& relative) {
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
        fail(entry, made);
      }
      next = from.open_directory(part, error);
    }
    if (error == std::errc::too_many_symbolic_link_levels) {
      fail(entry, "a symbolic link is on the way: " + platform::display(walked), error);
    }
    if (error == std::errc::not_a_directory) {
      fail(entry, "not a directory: " + platform::display(walked), error);
    }
    if (error) {
      fail(entry, error);
    }
    current = std::move(next);
  }
  return current;
}

// Throws unless the copy wrote the whole entry (the file being made then goes).
void check_copied(const Entry& entry, const platform::CopyResult& copy) {
  std::error_code error = copy.write_error ? copy.write_error : copy.read_error;
  if (!error && copy.copied < entry.size) {  // the archive shrank since its table was read
    error = std::make_error_code(std::errc::io_error);
  }
  if (error) {
    fail(entry, error);
  }
}

}  // namespace

const Directory& Destination::State::directory_for(const Entry& entry, const Path& parent) {
  if (parent.empty()) {
    if (!root_cleared) {
      root_cleared = true;
      leftovers->clear(root, parent);
    }
    return root;
  }
  if (!cached.is_open() || cached_path != parent) {
    cached = {};
    std::error_code error;
    Directory found = root.open_directory(parent, error);
    cached = found.is_open() ? std::move(found) : make_way(entry, root, parent);
    cached_path = parent;
    leftovers->clear(cached, parent);
  }
  return cached;
}

void Archive::copy_to(const Entry& entry, std::ostream& out) const {
  const std::optional<classify::Verdict> lost = classify::by_data(entry, state_->size);
  if (lost && lost->fate != Fate::cut_short) {
    fail(entry, lost->reason);
  }
  constexpr std::size_t piece = std::size_t{256} * 1024;
  std::vector<unsigned char> buffer(
      static_cast<std::size_t>(std::min<std::uint64_t>(entry.present, piece)));
  for (std::uint64_t done = 0; done < entry.present && out;) {
    const std::size_t got = read(entry, done, buffer.data(), buffer.size());
    if (got == 0) {  // the archive shrank since its table was read
      throw Error(entry.name, std::make_error_code(std::errc::io_error));
    }
    out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(got));
    done += got;
  }
  if (lost && out) {
    fail(entry, lost->reason);
  }
}

namespace {

// Where one entry's file goes: its directory and its name there.
struct Place {
  const Entry& entry;
  const Directory& directory;
  const Path& leaf;

  [[nodiscard]] platform::NameStatus existing() const {
    std::error_code error;
    std::optional<platform::NameStatus> found = directory.status_of(leaf, error);
    if (!found) {
      fail(entry, error);
    }
    return *found;
  }

  // What is at the name already decides: an error, kept, or (nothing) replaced.
  [[nodiscard]] std::optional<Archive::Extracted> judge(
      const platform::NameStatus& existing, const std::optional<platform::FileIdentity>& archive,
      const Archive::ExtractOptions& options) const {
    if (existing.kind == PathKind::directory) {
      fail(entry, std::make_error_code(std::errc::is_a_directory));
    }
    if (existing.kind != PathKind::link && existing.status.identity == archive) {
      fail(entry, classify::the_archive().reason);
    }
    if (options.keep_existing) {
      return Archive::Extracted::kept;
    }
    // A file its user may not write is not replaced either: tovrik would not
    // write it, and read-only is how a user keeps a file as it is.
    if (existing.kind == PathKind::regular) {
      if (const std::error_code denied = directory.check_writable(leaf); denied) {
        fail(entry, denied);
      }
    }
    return std::nullopt;
  }

  // The file the entry is written to, which takes its name only once whole:
  // where the file system makes them, an unnamed one, so that nothing partial
  // is left whatever ends the process; elsewhere a private temporary, which
  // an interrupt removes, and which the next extraction here removes when a
  // process was ended harder.
  [[nodiscard]] std::optional<NewFile> new_file(std::uint32_t permissions) const {
    std::error_code error;
    std::optional<NewFile> made = NewFile::unnamed(directory, permissions, error);
    if (!made->is_open()) {
      made.emplace(NewFile::named_temporary(directory, error));
      if (!made->is_open()) {
        fail(entry, error);
      }
    }
    return made;
  }
};

}  // namespace

Archive::Extracted Archive::extract(const Entry& entry, Destination& destination,
                                    const ExtractOptions& options) const {
  const State& state = *state_;
  if (std::optional<classify::Verdict> refused = classify::for_extraction(entry, state.size)) {
    fail(entry, std::move(refused->reason));
  }
  const std::vector<std::string_view> parts =
      format::path_parts(entry.name, state.rules, options.strip_components);
  if (parts.empty()) {
    fail(entry, "no part of its path is left once " + std::to_string(options.strip_components) +
                    " are stripped");
  }
  std::string parent;  // the directories' parts, one '/' between each two
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    parent.append(k == 0 ? "" : "/").append(parts[k]);
  }
  const Path leaf = platform::entry_path(parts.back());
  const Directory& directory = destination.state_->directory_for(
      entry, parent.empty() ? Path() : platform::entry_path(parent));
  ReadAhead::State& data = *destination.state_->data.state_;
  const std::uint32_t permissions = destination.state_->new_file_permissions;

  const Place place{.entry = entry, .directory = directory, .leaf = leaf};
  if (options.keep_existing) {  // an existing file is kept before any byte is copied
    if (const platform::NameStatus existing = place.existing();
        existing.kind != PathKind::missing) {
      return *place.judge(existing, state.identity, options);
    }
  }
  LaterCloses& closes = *destination.state_->closes;
  const std::uint64_t closed_before = closes.closed();
  std::optional<NewFile> whole = place.new_file(permissions);
  platform::CopyResult copied = state.copy_through(data, entry, whole->file());
  if (platform::is_out_of_room(copied.write_error) && closes.finish() != closed_before) {
    // Files replaced before were being freed meanwhile: now they are, and
    // the entry is written once more from its start.
    whole.reset();
    whole.emplace(std::move(*place.new_file(permissions)));
    copied = state.copy_through(data, entry, whole->file());
  }
  check_copied(entry, copied);
  if (!whole->name().empty()) {  // private until whole; an unnamed file was made with them
    if (const std::error_code given = platform::set_permissions(whole->file(), permissions);
        given) {
      fail(entry, given);
    }
  }
  if (const std::error_code named = whole->keep_new(leaf); named != std::errc::file_exists) {
    if (named) {
      fail(entry, named);
    }
    return Extracted::written;
  }
  // The name is taken: these bytes take its place if it may be replaced
  // (a link there is replaced by the file).
  if (const std::optional<Extracted> kept =
          place.judge(place.existing(), state.identity, options)) {
    return *kept;
  }
  platform::File old;
  if (const std::error_code moved = whole->keep_as(leaf, NewFile::Durability::none, &old); moved) {
    fail(entry, moved);
  }
  closes.close_later(std::move(old));
  ++destination.state_->replaced;
  return Extracted::written;
}

Archive::Extracted Archive::extract(const Entry& entry, const std::filesystem::path& directory,
                                    const ExtractOptions& options) const {
  Destination destination(directory);
  return extract(entry, destination, options);
}

}  // namespace tovrik
