// The mounted folder's operations, in node ids and std::error_code: making
// it, and reading (file_system_changes.cpp changes it, file_system_commit.cpp
// writes the new archive).
#include "mount/file_system.hpp"

#include <fcntl.h>

#include <algorithm>
#include <numeric>

#include "failures.hpp"
#include "tovrik/error.hpp"
#include "tovrik/names.hpp"

namespace tovrik::mount {

namespace {

// One year in seconds, 31,536,000.
constexpr double forever = 365.0 * 24 * 3600;

// An Error that carries no code becomes io_error, because an empty code would tell the caller that
// the failed call had worked.
std::error_code code_of(const Error& error) {
  return error.code() ? error.code() : failure(std::errc::io_error);
}

}  // namespace

// The nodes are built over the archive held in own_, since the parameter has been moved from by
// then. brought_ gets one flag for each node, so files_to_bring can index it by node id.
FileSystem::FileSystem(Archive archive, const Looks& looks)
    : own_(std::move(archive)),
      nodes_(*own_, false),
      looks_(looks),
      brought_(nodes_.tree().size()) {}

// The nodes describe the writer's base archive, so the writer must come with one.
FileSystem::FileSystem(Writer writer, ScratchStore scratch, const Looks& looks)
    : writer_(std::move(writer)),
      nodes_(*writer_->base(), true),
      scratch_(std::move(scratch)),
      looks_(looks) {
  // The counts are taken from nodes_ and keep a pointer to it, so this waits until the nodes are
  // built.
  capacity_.emplace(nodes_);
}

FileSystem::~FileSystem() = default;

// A writable folder's names and sizes can change, so an answer about them is kept for one second
// only.
double FileSystem::cache_seconds() const { return writable() ? 1.0 : forever; }

// ---- reading ----------------------------------------------------------------

struct stat FileSystem::attributes_of(Node node) const {
  // The caller holds lock_. Values are laid down from general to particular: the shared looks,
  // then the node's kind, then removal, then what was set on this node during the session.
  struct stat shown {};
  const Tree& tree = nodes_.tree();
  // Node 0 becomes inode 1, because programs commonly take inode 0 for no file at all.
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
    // Counted in 512-byte units whatever st_blksize says, rounding up: 1 and 512 bytes take one,
    // 513 take two.
    shown.st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  } else {
    shown.st_mode = S_IFDIR | looks_.directory_mode;
    // A directory is linked by its own name and its ".", and by the ".." of each directory in it:
    // three subdirectories give 5.
    shown.st_nlink = 2 + static_cast<nlink_t>(tree.subdirectories(node));
  }
  if (tree.is_removed(node)) {
    shown.st_nlink = 0;  // removed, and still open
  }
  if (const auto set = session_.find(node); set != session_.end()) {
    const SessionLooks& looks = set->second;
    if (looks.mode) {
      // The type bits stay as the node's kind set them and only the permission bits change: a
      // regular file at 0644 given 0600 remains a regular file.
      shown.st_mode = (shown.st_mode & S_IFMT) | (*looks.mode & 07777);
    }
    shown.st_atim = looks.access.value_or(shown.st_atim);
    shown.st_mtim = looks.modify.value_or(shown.st_mtim);
    shown.st_ctim = looks.change.value_or(shown.st_ctim);
  }
  return shown;
}

// The caller holds lock_. Liveness is tested first, so a removed directory is reported as missing
// and its kind is not looked at.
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

// A name that is not there is no error: the result is success with found empty and status
// untouched, so callers must look at found.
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

// The children are copied at opening, so each keeps its position in the listing while files are
// made or removed between calls to list.
std::error_code FileSystem::open_directory(Node directory, std::uint64_t& listing) {
  const std::shared_lock reading(lock_);
  if (const std::error_code error = directory_of(directory); error) {
    return error;
  }
  // lock_ is only shared here, so two openings may run at once; this lock keeps their numbers
  // distinct and the table whole. It is taken after lock_, as in list.
  const std::scoped_lock listings(listings_lock_);
  listing = next_listing_++;
  listings_.emplace(listing, nodes_.tree().children(directory));
  return {};
}

void FileSystem::release_directory(std::uint64_t listing) {
  const std::scoped_lock listings(listings_lock_);
  listings_.erase(listing);
}

// Position 0 is ".", 1 is "..", and k + 2 is child k. Each entry is handed over with the position
// after its own, from which a later call resumes: with three children the last goes out with 5,
// and a call from 5 adds nothing.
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
    // The position still moves on past a removed child, so the ones after it keep theirs.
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
    // Tested last, so a missing file or a directory gets its own error even on a read-only mount.
    return writing && !writable() ? read_only() : std::error_code{};
  };
  // Nothing is counted or changed here, so a shared lock is enough; release likewise returns early
  // for such a mount.
  if (!writable()) {
    const std::shared_lock reading(lock_);
    return refusal();
  }
  const std::unique_lock changing(lock_);
  if (const std::error_code error = refusal(); error) {
    return error;
  }
  // Truncation comes before the count goes up, so an open that fails here leaves no opening to be
  // released.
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
  // Held at zero, so that a release with no matching open cannot wrap the count round.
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
    // What the entry still has for this buffer. With a 100-byte entry and a 4096-byte buffer,
    // offset 90 makes 10 due, and fewer is an error; offset 100 makes 0 due, a plain end of file.
    // Comparing first keeps the subtraction from wrapping.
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
    // A piece's offset counts from the start of the file, the buffer's from the read's: in a read
    // at 1000, a piece at 1500 goes 500 bytes in.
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
        // Written out, since the caller's buffer may hold old bytes.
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
  // writable() is asked first because a read-only mount is made without a scratch store.
  if (writable() && scratch_->changed(node)) {
    return read_changed(node, offset, into, got);
  }
  return read_entry(node, offset, into, got);
}

std::vector<Node> FileSystem::files_to_bring(Node node, std::size_t most_files,
                                             std::uint64_t largest, std::uint64_t most_bytes) {
  std::vector<Node> chosen;
  if (writable() || !nodes_.exists(node)) {
    return chosen;
  }
  // The file being read is marked too, so that a later call for an earlier sibling does not choose
  // it.
  brought_[node].store(true);
  const Tree& tree = nodes_.tree();
  const std::vector<Node>& siblings = tree.children(tree.parent(node));
  const auto at = std::find(siblings.begin(), siblings.end(), node);
  std::uint64_t bytes = 0;
  // With node not found, the scan starts at the end, as stepping past the end would be undefined.
  for (auto next = at == siblings.end() ? at : at + 1;
       next != siblings.end() && chosen.size() < most_files; ++next) {
    if (tree.is_directory(*next)) {
      continue;
    }
    const std::uint64_t size = nodes_.size_of(*next);
    if (size == 0 || size > largest) {
      continue;
    }
    // One file over largest is passed by, but reaching the total ends the scan. With largest 10
    // and most_bytes 15, sizes 8, 12, 6, 9 give the 8 and the 6. This comes before the marking, so
    // a file left out here is not marked as brought.
    if (bytes + size > most_bytes) {
      break;
    }
    // The exchange tests and marks in one step, so of two threads reaching the same file only one
    // chooses it.
    if (!brought_[*next].exchange(true)) {
      chosen.push_back(*next);
      bytes += size;
    }
  }
  return chosen;
}

// Clears the mark, so that files_to_bring may choose the file again.
void FileSystem::give_back(Node node) {
  if (node < brought_.size()) {
    brought_[node].store(false);
  }
}

struct statvfs FileSystem::status() const {
  const std::shared_lock reading(lock_);
  constexpr std::uint64_t block = 4096;
  const std::uint64_t entries = writable() ? capacity_->entries() : archive().entries().size();
  std::uint64_t data = 0;
  std::uint64_t free_bytes = 0;
  if (writable()) {
    data = capacity_->data_size();
    // What a new file could take: nothing once it would start past the
    // start limit (or no entry is left); else the least of an entry's most,
    // what the offsets still reach, and what the scratch folder's disk takes.
    const bool room =
        entries < max_entries && !size_refusal(static_cast<std::uint32_t>(entries + 1), data, 0);
    if (room) {
      // The inner minimum makes the remainder 0, not a huge wrapped number, when the data is
      // already past max_data_size.
      free_bytes =
          std::min<std::uint64_t>(max_entry_size, max_data_size - std::min(data, max_data_size));
      if (const std::optional<std::uint64_t> disk = scratch_->available_space()) {
        free_bytes = std::min(free_bytes, *disk);
      }
    }
  } else {
    data = std::accumulate(archive().entries().begin(), archive().entries().end(), std::uint64_t{0},
                           [](std::uint64_t sum, const Entry& entry) { return sum + entry.size; });
  }
  struct statvfs space {};
  space.f_bsize = block;
  space.f_frsize = block;
  // Free space rounds down and data rounds up, so room is not overstated: 5000 free bytes give one
  // block, 5000 bytes of data take two.
  space.f_bfree = static_cast<fsblkcnt_t>(free_bytes / block);
  space.f_bavail = space.f_bfree;
  // The total is data plus free, so total less free comes back to the archive's data.
  space.f_blocks = static_cast<fsblkcnt_t>((data + block - 1) / block) + space.f_bfree;
  space.f_files = max_entries;
  space.f_ffree = max_entries - std::min<std::uint64_t>(entries, max_entries);
  space.f_favail = space.f_ffree;
  space.f_namemax = max_name_size;  // the root's: a name below it holds fewer bytes
  return space;
}

}  // namespace tovrik::mount
