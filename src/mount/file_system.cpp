// The mounted folder's operations, in node ids and std::error_code.
#include "mount/file_system.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "mount/commit.hpp"
#include "tovrik/error.hpp"
#include "tovrik/names.hpp"

namespace tovrik::mount {

namespace {

constexpr double forever = 365.0 * 24 * 3600;

std::error_code failure(std::errc code) { return std::make_error_code(code); }
std::error_code read_only() { return failure(std::errc::read_only_file_system); }

std::error_code code_of(const Error& error) {
  return error.code() ? error.code() : failure(std::errc::io_error);
}

}  // namespace

FileSystem::FileSystem(Archive archive, const Looks& looks)
    : own_(std::move(archive)), nodes_(*own_, false), looks_(looks) {}

FileSystem::FileSystem(Writer writer, ScratchStore scratch, const Looks& looks)
    : writer_(std::move(writer)),
      nodes_(*writer_->base(), true),
      scratch_(std::move(scratch)),
      looks_(looks) {
  capacity_.emplace(nodes_);
}

FileSystem::~FileSystem() = default;

double FileSystem::cache_seconds() const { return writable() ? 1.0 : forever; }

// ---- reading ----------------------------------------------------------------

struct stat FileSystem::attributes_of(Node node) const {
  struct stat shown {};
  const Tree& tree = nodes_.tree();
  shown.st_ino = node + 1;
  shown.st_uid = looks_.owner;
  shown.st_gid = looks_.group;
  shown.st_atim = looks_.time;
  shown.st_mtim = looks_.time;
  shown.st_ctim = looks_.time;
  shown.st_blksize = 4096;
  if (!tree.is_directory(node)) {
    const std::uint64_t size = nodes_.size_of(node);
    shown.st_mode = S_IFREG | looks_.file_mode;
    shown.st_nlink = 1;
    shown.st_size = static_cast<off_t>(size);
    shown.st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  } else {
    shown.st_mode = S_IFDIR | looks_.directory_mode;
    shown.st_nlink = 2 + static_cast<nlink_t>(tree.subdirectories(node));
  }
  if (tree.is_removed(node)) {
    shown.st_nlink = 0;  // removed, and still open
  }
  return shown;
}

std::error_code FileSystem::directory_of(Node node) const {
  if (!nodes_.is_live(node)) {
    return failure(std::errc::no_such_file_or_directory);
  }
  return nodes_.tree().is_directory(node) ? std::error_code{} : failure(std::errc::not_a_directory);
}

std::error_code FileSystem::attributes(Node node, struct stat& status) const {
  const std::shared_lock reading(lock_);
  if (!nodes_.exists(node)) {
    return failure(std::errc::no_such_file_or_directory);
  }
  status = attributes_of(node);
  return {};
}

std::error_code FileSystem::look_up(Node directory, std::string_view name,
                                    std::optional<Node>& found, struct stat& status) const {
  const std::shared_lock reading(lock_);
  if (const std::error_code error = directory_of(directory); error) {
    return error;
  }
  found = nodes_.tree().child_named(directory, name);
  if (found) {
    status = attributes_of(*found);
  }
  return {};
}

std::error_code FileSystem::open_directory(Node directory, std::uint64_t& listing) {
  const std::shared_lock reading(lock_);
  if (const std::error_code error = directory_of(directory); error) {
    return error;
  }
  const std::scoped_lock listings(listings_lock_);
  listing = next_listing_++;
  listings_.emplace(listing, nodes_.tree().children(directory));
  return {};
}

void FileSystem::release_directory(std::uint64_t listing) {
  const std::scoped_lock listings(listings_lock_);
  listings_.erase(listing);
}

std::error_code FileSystem::list(Node directory, std::uint64_t listing, std::uint64_t position,
                                 const ListingSink& add) const {
  const std::shared_lock reading(lock_);
  if (const std::error_code error = directory_of(directory); error) {
    return error;
  }
  std::unique_lock listings(listings_lock_);
  const auto found = listings_.find(listing);
  if (found == listings_.end()) {
    return failure(std::errc::bad_file_descriptor);
  }
  const std::vector<Node>& children = found->second;  // stays while its directory is open
  listings.unlock();
  const Tree& tree = nodes_.tree();
  for (; position < children.size() + 2; ++position) {
    const Node at = position == 0   ? directory
                    : position == 1 ? tree.parent(directory)
                                    : children[position - 2];
    if (tree.is_removed(at)) {
      continue;  // removed since the directory was opened
    }
    const std::string_view name = position == 0 ? "." : position == 1 ? ".." : tree.name(at);
    if (!add(name, attributes_of(at), position + 1)) {
      break;
    }
  }
  return {};
}

std::error_code FileSystem::open(Node node, int flags) {
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  const auto refusal = [&] {
    if (!nodes_.is_live(node)) {
      return failure(std::errc::no_such_file_or_directory);
    }
    if (nodes_.tree().is_directory(node)) {
      return failure(std::errc::is_a_directory);
    }
    return writing && !writable() ? read_only() : std::error_code{};
  };
  if (!writable()) {
    const std::shared_lock reading(lock_);
    return refusal();
  }
  const std::unique_lock changing(lock_);
  if (const std::error_code error = refusal(); error) {
    return error;
  }
  if ((flags & O_TRUNC) != 0 && writing) {
    if (const std::error_code error = resize(node, 0); error) {
      return error;
    }
  }
  ++nodes_.file(node).opened;
  return {};
}

void FileSystem::release(Node node) {
  if (!writable()) {
    return;
  }
  const std::unique_lock changing(lock_);
  if (!nodes_.exists(node) || nodes_.tree().is_directory(node)) {
    return;
  }
  FileState& file = nodes_.file(node);
  file.opened -= file.opened > 0 ? 1 : 0;
  if (file.opened == 0 && nodes_.tree().is_removed(node)) {
    scratch_->forget(node);  // the last of a removed file
  }
}

std::error_code FileSystem::read_entry(Node node, std::uint64_t offset,
                                       std::span<unsigned char> into, std::size_t& got) const {
  got = 0;
  const std::optional<std::uint32_t> index = nodes_.tree().entry(node);
  if (!index) {
    return {};  // a file made empty
  }
  const Archive& source = nodes_.archive();
  try {
    const Entry entry = source.entry(*index);
    got = source.read(entry, offset, into.data(), into.size());
    const std::uint64_t due =
        offset < entry.size ? std::min<std::uint64_t>(into.size(), entry.size - offset) : 0;
    // The archive was cut short under the mount.
    return got < due ? failure(std::errc::io_error) : std::error_code{};
  } catch (const Error& error) {
    return code_of(error);
  }
}

std::error_code FileSystem::read_changed(Node node, std::uint64_t offset,
                                         std::span<unsigned char> into, std::size_t& got) const {
  got = 0;
  for (const Piece& piece :
       pieces_of(scratch_->content(node), nodes_.file(node).size, offset, into.size())) {
    const std::span<unsigned char> part = into.subspan(
        static_cast<std::size_t>(piece.offset - offset), static_cast<std::size_t>(piece.size));
    std::error_code error;
    std::size_t from_entry = 0;  // all of the piece, or an error: it lies within the entry
    switch (piece.from) {
      case Piece::From::scratch:
        error = scratch_->read(node, piece.offset, part);
        break;
      case Piece::From::entry:
        error = read_entry(node, piece.offset, part, from_entry);
        break;
      case Piece::From::zeros:
        std::fill(part.begin(), part.end(), 0);
        break;
    }
    if (error) {
      return error;
    }
    got += part.size();
  }
  return {};
}

std::error_code FileSystem::read(Node node, std::uint64_t offset, std::span<unsigned char> into,
                                 std::size_t& got) const {
  const std::shared_lock reading(lock_);
  got = 0;
  if (!nodes_.exists(node) || nodes_.tree().is_directory(node)) {
    return failure(std::errc::invalid_argument);
  }
  if (writable() && scratch_->changed(node)) {
    return read_changed(node, offset, into, got);
  }
  return read_entry(node, offset, into, got);
}

struct statvfs FileSystem::status() const {
  const std::shared_lock reading(lock_);
  constexpr std::uint64_t block = 4096;
  const std::uint64_t entries = writable() ? capacity_->entries() : archive().entries().size();
  std::uint64_t data = 0;
  std::uint64_t free_bytes = 0;
  if (writable()) {
    data = capacity_->data_size();
    // What the format's offsets still reach, and the scratch folder's disk takes.
    free_bytes = max_data_size - std::min(data, max_data_size);
    if (const std::optional<std::uint64_t> disk = scratch_->available_space()) {
      free_bytes = std::min(free_bytes, *disk);
    }
  } else {
    data = std::accumulate(archive().entries().begin(), archive().entries().end(), std::uint64_t{0},
                           [](std::uint64_t sum, const Entry& entry) { return sum + entry.size; });
  }
  struct statvfs space {};
  space.f_bsize = block;
  space.f_frsize = block;
  space.f_bfree = static_cast<fsblkcnt_t>(free_bytes / block);
  space.f_bavail = space.f_bfree;
  space.f_blocks = static_cast<fsblkcnt_t>((data + block - 1) / block) + space.f_bfree;
  space.f_files = max_entries;
  space.f_ffree = max_entries - std::min<std::uint64_t>(entries, max_entries);
  space.f_favail = space.f_ffree;
  space.f_namemax = max_name_size;  // the root's: a name below it holds fewer bytes
  return space;
}

// ---- changing -----------------------------------------------------------------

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
  return error;
}

std::error_code FileSystem::change(Node node, const Change& wanted, struct stat& status) {
  const std::unique_lock changing(lock_);
  if (!nodes_.exists(node)) {
    return failure(std::errc::no_such_file_or_directory);
  }
  // Owners and modes are the mount's own: setting them to what they are is
  // allowed, a change is not; times are left as they are.
  const struct stat now = attributes_of(node);
  const bool changes_mode = wanted.mode && (*wanted.mode & 07777) != (now.st_mode & 07777);
  const bool changes_owner = (wanted.owner && *wanted.owner != now.st_uid) ||
                             (wanted.group && *wanted.group != now.st_gid);
  if (changes_mode || changes_owner) {
    return writable() ? failure(std::errc::operation_not_permitted) : read_only();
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
                                   struct stat& status) {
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
  status = attributes_of(made);
  return {};
}

std::error_code FileSystem::make_directory(Node directory, std::string_view name, Node& made,
                                           struct stat& status) {
  const std::unique_lock changing(lock_);
  if (const std::error_code error = new_name_in(directory, name); error) {
    return error;
  }
  made = nodes_.add(directory, name, true);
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
// (and its scratch file goes once nothing holds it open).
void FileSystem::remove_node(Node node) {
  const bool file = !nodes_.tree().is_directory(node);
  if (file) {
    capacity_->removed(node);
  }
  nodes_.remove(node);
  if (file && nodes_.file(node).opened == 0) {
    scratch_->forget(node);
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

// ---- the commit -----------------------------------------------------------------

std::optional<std::filesystem::path> FileSystem::scratch_path() const {
  return scratch_ ? std::optional(scratch_->path()) : std::nullopt;
}

void FileSystem::note(const std::string& name, const std::string& text) const {
  if (scratch_) {
    scratch_->write_note(name, text);
  }
}

// Gives a file's scratch file all of its bytes, so that it alone holds them.
std::error_code FileSystem::keep_whole(Node node) {
  make_changed(node);
  return scratch_->complete(
      node, nodes_.file(node).size, [&](std::uint64_t offset, std::span<unsigned char> into) {
        std::size_t got = 0;
        const std::error_code error = read_entry(node, offset, into, got);
        return error || got == into.size() ? error : failure(std::errc::io_error);
      });
}

namespace {

std::string listed_in(const std::filesystem::path& scratch) {
  return scratch.string() + " (listed in its file 'paths')";
}

}  // namespace

// Writes the new archive; names the files left out, which are then kept in
// the scratch folder.
std::string FileSystem::commit_and_keep_left() {
  const CommitPlan plan = plan_commit(nodes_, [&](Node node) { return scratch_->changed(node); });
  std::string left;
  for (const Node node : plan.left) {
    if (const std::error_code error = keep_whole(node); error) {
      throw Error(nodes_.tree().path(node), error);
    }
    const std::string path = nodes_.tree().path(node);
    left += "; " + path + ": " + name_refusal(path)->reason;
  }
  add_to(*writer_, plan, nodes_, [&](Node node) -> Writer::ByteSource {
    return [this, node](std::uint64_t offset, unsigned char* into, std::size_t size) {
      std::size_t got = 0;
      const std::error_code error = read_changed(node, offset, {into, size}, got);
      return error || got == size ? error : failure(std::errc::io_error);
    };
  });
  writer_->commit();
  // Only the files left out stay.
  for (const Node node : scratch_->changed_files()) {
    if (std::find(plan.left.begin(), plan.left.end(), node) == plan.left.end()) {
      scratch_->forget(node);
    }
  }
  return left;
}

// Says in 'paths' anew which path each scratch file of a live file holds.
void FileSystem::describe_scratch() const {
  std::string paths;
  for (const Node node : scratch_->changed_files()) {
    if (nodes_.is_live(node)) {
      paths += std::to_string(node) + "\t" + nodes_.tree().path(node) + "\n";
    }
  }
  scratch_->write_note("paths", paths);
}

void FileSystem::settle() {
  if (!writable()) {
    return;
  }
  const std::unique_lock changing(lock_);
  std::string left;
  if (dirty_) {
    try {
      left = commit_and_keep_left();
    } catch (const Error& failure) {
      // Every changed file whole, for the user to recover.
      describe_scratch();
      for (const Node node : scratch_->changed_files()) {
        if (nodes_.is_live(node)) {
          static_cast<void>(keep_whole(node));  // what cannot be read stays as written
        }
      }
      scratch_->keep();
      throw Error(
          failure.subject(),
          failure.reason() + "; the changed files are kept in " + listed_in(scratch_->path()),
          failure.code());
    }
  }
  if (left.empty()) {
    scratch_.reset();  // removes the folder
    return;
  }
  describe_scratch();
  scratch_->keep();
  throw Error(archive().path().string(),
              "written without the files at paths no entry can hold, kept in " +
                  listed_in(scratch_->path()) + left);
}

}  // namespace tovrik::mount
