// The mounted folder's changes: each checked against the format's limits
// (capacity.hpp) as it is made, its bytes kept in the scratch store.
#include <fcntl.h>

#include <algorithm>

#include "failures.hpp"
#include "mount/file_system.hpp"

namespace tovrik::mount {

void FileSystem::make_changed(Node node) {
  if (!scratch_->changed(node)) {
    // Its entry's bytes, as many as it still has.
    const std::optional<std::uint32_t> entry = nodes_.tree().entry(node);
    const std::uint64_t kept =
        entry ? std::min<std::uint64_t>(nodes_.file(node).size, archive().entry(*entry).size) : 0;
    scratch_->change(node, kept, nodes_.tree().path(node));
  }
}

// Sets a file's size as truncate does.
std::error_code FileSystem::resize(Node node, std::uint64_t size) {
  if (const std::error_code error = capacity_->may_resize(node, size); error) {
    return error;
  }
  make_changed(node);
  if (const std::error_code error = scratch_->truncate(node, size); error) {
    return error;
  }
  capacity_->resize(node, size);
  dirty_ = dirty_ || nodes_.is_live(node);
  touched(node);
  return {};
}

std::error_code FileSystem::write(Node node, std::uint64_t offset,
                                  std::span<const unsigned char> bytes, std::size_t& put) {
  put = 0;
  if (!writable()) {
    return read_only();
  }
  const std::unique_lock changing(lock_);
  if (!nodes_.exists(node) || nodes_.tree().is_directory(node)) {
    return failure(std::errc::bad_file_descriptor);
  }
  const std::uint64_t end = offset + bytes.size();
  if (const std::error_code error = capacity_->may_resize(node, end); error) {
    return error;
  }
  const bool was_changed = scratch_->changed(node);
  make_changed(node);
  const std::error_code error = scratch_->write(node, offset, bytes, put);
  if (put == 0 && !was_changed) {
    scratch_->forget(node);  // nothing written: its bytes are still its entry's
    return error;
  }
  capacity_->resize(node, std::max(nodes_.file(node).size, offset + put));
  dirty_ = dirty_ || nodes_.is_live(node);
  touched(node);
  return error;
}

namespace {

timespec clock_now() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

}  // namespace

void FileSystem::touched(Node node) {
  SessionLooks& looks = session_[node];
  looks.modify = looks.change = clock_now();
}

// Owners are the mount's user's: setting them to what they are is allowed,
// a change is not. Modes and times are kept for the session, or on a strict
// mount a mode is refused and times are let be.
std::error_code FileSystem::change_looks(Node node, const Change& wanted) {
  const struct stat now = attributes_of(node);
  const bool changes_mode = wanted.mode && (*wanted.mode & 07777) != (now.st_mode & 07777);
  const bool changes_owner = (wanted.owner && *wanted.owner != now.st_uid) ||
                             (wanted.group && *wanted.group != now.st_gid);
  const bool changes_times = !looks_.strict && (wanted.access || wanted.modify);
  if (!writable() && (changes_mode || changes_owner || changes_times)) {
    return read_only();
  }
  if (changes_owner || (changes_mode && looks_.strict)) {
    return failure(std::errc::operation_not_permitted);
  }
  if (changes_mode || changes_times) {
    SessionLooks& looks = session_[node];
    if (changes_mode) {
      looks.mode = *wanted.mode & 07777;
    }
    looks.access = wanted.access ? wanted.access : looks.access;
    looks.modify = wanted.modify ? wanted.modify : looks.modify;
    looks.change = clock_now();
  }
  return {};
}

std::error_code FileSystem::change(Node node, const Change& wanted, struct stat& status) {
  const std::unique_lock changing(lock_);
  if (!nodes_.exists(node)) {
    return failure(std::errc::no_such_file_or_directory);
  }
  if (const std::error_code refused = change_looks(node, wanted); refused) {
    return refused;
  }
  if (wanted.size) {
    if (!writable()) {
      return read_only();
    }
    if (nodes_.tree().is_directory(node)) {
      return failure(std::errc::is_a_directory);
    }
    if (!nodes_.is_live(node) && nodes_.file(node).opened == 0) {
      return failure(std::errc::no_such_file_or_directory);
    }
    if (const std::error_code error = resize(node, *wanted.size); error) {
      return error;
    }
  }
  status = attributes_of(node);
  return {};
}

// Why no new name may be made in `directory`: a read-only mount, no such
// directory, or the name is taken.
std::error_code FileSystem::new_name_in(Node directory, std::string_view name) const {
  if (!writable()) {
    return read_only();
  }
  if (const std::error_code error = directory_of(directory); error) {
    return error;
  }
  return nodes_.tree().child_named(directory, name) ? failure(std::errc::file_exists)
                                                    : std::error_code{};
}

std::error_code FileSystem::create(Node directory, std::string_view name, Node& made,
                                   struct stat& status, std::optional<mode_t> mode) {
  const std::unique_lock changing(lock_);
  if (const std::error_code error = new_name_in(directory, name); error) {
    return error;
  }
  // Any path will do while mounted (a save's temporary name, say): only a
  // file left at a path no entry can hold at unmount is not written.
  const std::string path = nodes_.child_path(directory, name);
  if (const std::error_code error = capacity_->may_create(path); error) {
    return error;
  }
  made = nodes_.add(directory, name, false);
  capacity_->created(made, path);
  scratch_->change(made, 0, path);
  ++nodes_.file(made).opened;
  dirty_ = true;
  if (mode && !looks_.strict) {
    session_[made].mode = *mode & 07777;
  }
  status = attributes_of(made);
  return {};
}

std::error_code FileSystem::make_directory(Node directory, std::string_view name, Node& made,
                                           struct stat& status, std::optional<mode_t> mode) {
  const std::unique_lock changing(lock_);
  if (const std::error_code error = new_name_in(directory, name); error) {
    return error;
  }
  made = nodes_.add(directory, name, true);
  if (mode && !looks_.strict) {
    session_[made].mode = *mode & 07777;
  }
  status = attributes_of(made);
  return {};
}

// The node `name` names in `directory`, to be changed.
std::error_code FileSystem::child_to_change(Node directory, std::string_view name,
                                            Node& found) const {
  if (!writable()) {
    return read_only();
  }
  if (const std::error_code error = directory_of(directory); error) {
    return error;
  }
  const std::optional<Node> child = nodes_.tree().child_named(directory, name);
  if (!child) {
    return failure(std::errc::no_such_file_or_directory);
  }
  found = *child;
  return {};
}

// Takes a node out of its directory; a file leaves the archive to be written
// (and its scratch file goes once nothing holds it open; until then 'paths'
// says it is at no path).
void FileSystem::remove_node(Node node) {
  const bool file = !nodes_.tree().is_directory(node);
  if (file) {
    capacity_->removed(node);
  }
  nodes_.remove(node);
  if (file && nodes_.file(node).opened == 0) {
    scratch_->forget(node);
  } else if (file && scratch_->changed(node)) {
    scratch_->note_path(node, {});  // still open: at no path from now
  }
  dirty_ = true;
}

std::error_code FileSystem::remove_file(Node directory, std::string_view name) {
  const std::unique_lock changing(lock_);
  Node node = 0;
  if (const std::error_code error = child_to_change(directory, name, node); error) {
    return error;
  }
  if (nodes_.tree().is_directory(node)) {
    return failure(std::errc::is_a_directory);
  }
  remove_node(node);
  return {};
}

std::error_code FileSystem::remove_directory(Node directory, std::string_view name) {
  const std::unique_lock changing(lock_);
  Node node = 0;
  if (const std::error_code error = child_to_change(directory, name, node); error) {
    return error;
  }
  if (!nodes_.tree().is_directory(node)) {
    return failure(std::errc::not_a_directory);
  }
  if (!nodes_.tree().children(node).empty()) {
    return failure(std::errc::directory_not_empty);
  }
  remove_node(node);
  return {};
}

namespace {

// Why a rename may not put `node` in the place of `there`.
std::error_code replacing_error(const Tree& tree, Node node, Node there, bool no_replace) {
  if (no_replace) {
    return failure(std::errc::file_exists);
  }
  if (tree.is_directory(there) != tree.is_directory(node)) {
    return failure(tree.is_directory(node) ? std::errc::not_a_directory
                                           : std::errc::is_a_directory);
  }
  return tree.is_directory(there) && !tree.children(there).empty()
             ? failure(std::errc::directory_not_empty)
             : std::error_code{};
}

}  // namespace

std::error_code FileSystem::rename(Node directory, std::string_view name, Node new_directory,
                                   std::string_view new_name, bool no_replace) {
  const std::unique_lock changing(lock_);
  Node node = 0;
  if (const std::error_code error = child_to_change(directory, name, node); error) {
    return error;
  }
  if (const std::error_code error = directory_of(new_directory); error) {
    return error;
  }
  const Tree& tree = nodes_.tree();
  for (Node up = new_directory; up != Tree::root; up = tree.parent(up)) {
    if (up == node) {
      return failure(std::errc::invalid_argument);  // a directory into itself
    }
  }
  const std::optional<Node> replaced = tree.child_named(new_directory, new_name);
  if (replaced == node) {
    return {};
  }
  if (replaced) {
    if (const std::error_code error = replacing_error(tree, node, *replaced, no_replace); error) {
      return error;
    }
  }
  const std::string new_path = nodes_.child_path(new_directory, new_name);
  const std::vector<Capacity::Move> moves = capacity_->moves_of(node, new_path);
  if (const std::error_code error = capacity_->may_move(node, new_path, replaced, moves); error) {
    return error;
  }
  if (replaced) {
    remove_node(*replaced);
  }
  nodes_.move(node, new_directory, new_name);
  capacity_->moved(moves);
  for (const Capacity::Move& move : moves) {
    if (scratch_->changed(move.file)) {
      scratch_->note_path(move.file, move.new_path);
    }
  }
  dirty_ = true;
  return {};
}

std::error_code FileSystem::make_link() const {
  return writable() ? failure(std::errc::operation_not_permitted) : read_only();
}

std::error_code FileSystem::allocate(Node node, int mode, std::uint64_t offset,
                                     std::uint64_t length) {
  if (!writable()) {
    return read_only();
  }
  if ((mode & ~FALLOC_FL_KEEP_SIZE) != 0) {
    return failure(std::errc::operation_not_supported);
  }
  const std::unique_lock changing(lock_);
  if (!nodes_.exists(node) || nodes_.tree().is_directory(node)) {
    return failure(std::errc::bad_file_descriptor);
  }
  const std::uint64_t end = offset + length;
  if (end < offset) {
    return failure(std::errc::file_too_large);
  }
  if (end <= nodes_.size_of(node)) {
    return {};
  }
  if ((mode & FALLOC_FL_KEEP_SIZE) != 0) {
    return capacity_->may_resize(node, end);
  }
  return resize(node, end);
}

}  // namespace tovrik::mount
