// tovrik-tool mount: an archive as a folder, through FUSE's low-level (inode)
// interface. The folder shows what `extract` would write into an empty
// directory (extracted_tree); a file's bytes are read from the archive where
// its entry lies, so any part of any entry is one read away. Read-only unless
// --write: then every change is checked against the format as it is made, a
// changed file's bytes live in a private scratch folder beside the archive,
// and at unmount the writer commits the whole new archive in one step.
//
// Inodes are node numbers plus one, so the root is FUSE_ROOT_ID; a removed
// node keeps its number, which is never given out again, so lookups need not
// be counted. Read-only, nothing changes while mounted, and the kernel may
// keep names, attributes and pages as long as it likes.
#define FUSE_USE_VERSION 34  // NOLINT(cppcoreguidelines-macro-usage): libfuse asks for it so
#include <fcntl.h>
#include <fuse_lowlevel.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "tovrik/names.hpp"
#include "tovrik/tree.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

namespace {

constexpr double forever = 365.0 * 24 * 3600;  // how long the kernel may keep what it was told

// What --write keeps of a file beyond its place in the tree.
struct FileState {
  std::uint64_t size = 0;
  // How many entries a file fills in the archive to be written: at a path an
  // archive's file had, that file's entries (their places and names, with
  // this file's bytes); elsewhere one, appended.
  std::uint32_t places = 0;
  bool changed = false;  // its bytes are in its scratch file
};

// An open directory: its children as they were when it was opened, so that a
// listing read in many pieces goes on where it stopped.
using Listing = std::vector<std::uint32_t>;

// The last entry of the archive to be written: its file (the last appended,
// or the file at the path of the archive's last entry that stays), or, for
// an entry the folder does not show, its size.
struct LastEntry {
  std::optional<std::uint32_t> file;
  std::uint64_t size = 0;
};

// What a mounted archive serves from.
struct Mounted {
  std::optional<Archive> own;    // read-only: the archive
  std::optional<Writer> writer;  // --write: the writer, which holds the archive
  const Archive* archive = nullptr;
  std::string archive_name;
  std::filesystem::path writer_path;  // --write: the archive's absolute path
  std::optional<Tree> tree;           // the folder: its nodes, their names and places
  std::vector<FileState> files;       // --write: every node's, by number
  // --write: for each entry of the archive, the file of the folder it is an entry of.
  std::vector<std::optional<std::uint32_t>> file_of_entry;
  std::vector<std::string> origin_paths;  // --write: each file's path in the archive
  // --write: the paths the archive's files had, and how many entries each had.
  std::unordered_map<std::string, std::uint32_t> origin_places;
  struct stat archive_status {};
  uid_t owner = 0;  // the caller's
  gid_t group = 0;
  mode_t file_mode = 0;       // as a new file gets them
  mode_t directory_mode = 0;  // as a new directory gets them
  std::vector<unsigned char> buffer;
  std::map<std::uint64_t, Listing> listings;  // the open directories', by handle
  std::uint64_t next_listing = 1;
  // --write
  std::string scratch;  // the scratch folder's path
  int scratch_fd = -1;  // and a descriptor of it
  int paths_fd = -1;    // its file 'paths', appended to as files change
  // The files made or moved to a path the archive's files did not have,
  // which the archive to be written appends, in this order.
  std::set<std::uint32_t> appended;
  // The archive to be written's last entry, found when first asked after a
  // file was made, moved or removed.
  std::optional<LastEntry> last_entry;
  std::uint64_t entry_count = 0;  // how many entries the archive will hold at commit
  std::uint64_t data_size = 0;    // and how many bytes of entry data
  bool dirty = false;             // something changed

  [[nodiscard]] bool writable() const { return writer.has_value(); }
  [[nodiscard]] double timeout() const { return writable() ? 1.0 : forever; }
  // A file's size: its entry's, on a read-only mount.
  [[nodiscard]] std::uint64_t size_of(std::uint32_t node) const {
    if (writable()) {
      return files[node].size;
    }
    const std::optional<std::uint32_t> entry = tree->entry(node);
    return entry ? archive->entry(*entry).size : 0;
  }
  // Whether a file's bytes are in its scratch file.
  [[nodiscard]] bool changed(std::uint32_t node) const { return writable() && files[node].changed; }
};

Mounted& mounted(fuse_req_t request) { return *static_cast<Mounted*>(fuse_req_userdata(request)); }

fuse_ino_t inode_of(std::uint32_t node) { return node + FUSE_ROOT_ID; }

// The node of an inode, removed or not: a file removed while it is open is
// still read, written and examined through what holds it open, as on any file
// system (what is written to it then goes nowhere). Nothing for an inode that
// was never given out.
std::optional<std::uint32_t> held_node(const Mounted& m, fuse_ino_t inode) {
  if (inode < FUSE_ROOT_ID || inode - FUSE_ROOT_ID >= m.tree->size()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(inode - FUSE_ROOT_ID);
}

// The live node of an inode, or nothing.
std::optional<std::uint32_t> node_of(const Mounted& m, fuse_ino_t inode) {
  const std::optional<std::uint32_t> node = held_node(m, inode);
  return node && !m.tree->is_removed(*node) ? node : std::nullopt;
}

struct stat attributes(const Mounted& m, std::uint32_t node) {
  struct stat status {};
  const Tree& tree = *m.tree;
  status.st_ino = inode_of(node);
  status.st_uid = m.owner;
  status.st_gid = m.group;
  status.st_atim = m.archive_status.st_mtim;
  status.st_mtim = m.archive_status.st_mtim;
  status.st_ctim = m.archive_status.st_mtim;
  status.st_blksize = 4096;
  if (!tree.is_directory(node)) {
    const std::uint64_t size = m.size_of(node);
    status.st_mode = S_IFREG | m.file_mode;
    status.st_nlink = 1;
    status.st_size = static_cast<off_t>(size);
    status.st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
  } else {
    status.st_mode = S_IFDIR | m.directory_mode;
    status.st_nlink = 2 + static_cast<nlink_t>(tree.subdirectories(node));
  }
  if (tree.is_removed(node)) {
    status.st_nlink = 0;  // removed, and still open
  }
  return status;
}

fuse_entry_param entry_of(const Mounted& m, std::uint32_t node) {
  fuse_entry_param entry{};
  entry.ino = inode_of(node);
  entry.generation = 1;
  entry.attr = attributes(m, node);
  entry.attr_timeout = m.timeout();
  entry.entry_timeout = m.timeout();
  return entry;
}

// The directory node of an inode, or the error to answer.
std::optional<std::uint32_t> directory_of(fuse_req_t request, fuse_ino_t inode) {
  const std::optional<std::uint32_t> node = node_of(mounted(request), inode);
  if (!node || !mounted(request).tree->is_directory(*node)) {
    fuse_reply_err(request, node ? ENOTDIR : ENOENT);
    return std::nullopt;
  }
  return node;
}

// ---- reading -------------------------------------------------------------

void look_up(fuse_req_t request, fuse_ino_t parent, const char* name) {
  const Mounted& m = mounted(request);
  const std::optional<std::uint32_t> directory = directory_of(request, parent);
  if (!directory) {
    return;
  }
  const std::optional<std::uint32_t> found = m.tree->child_named(*directory, name);
  if (!found) {
    fuse_entry_param none{};  // no such name, and the kernel may remember that too
    none.entry_timeout = m.timeout();
    fuse_reply_entry(request, &none);
    return;
  }
  const fuse_entry_param entry = entry_of(m, *found);
  fuse_reply_entry(request, &entry);
}

void get_attributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info* /*file*/) {
  const Mounted& m = mounted(request);
  const std::optional<std::uint32_t> node = held_node(m, inode);
  if (!node) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  const struct stat status = attributes(m, *node);
  fuse_reply_attr(request, &status, m.timeout());
}

void open_directory(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const std::optional<std::uint32_t> node = directory_of(request, inode);
  if (!node) {
    return;
  }
  Mounted& m = mounted(request);
  file->fh = m.next_listing++;
  m.listings.emplace(file->fh, m.tree->children(*node));
  if (!m.writable()) {
    file->cache_readdir = 1;
    file->keep_cache = 1;
  }
  fuse_reply_open(request, file);
}

void release_directory(fuse_req_t request, fuse_ino_t /*inode*/, fuse_file_info* file) {
  mounted(request).listings.erase(file->fh);
  fuse_reply_err(request, 0);
}

// A directory's listing from position `offset` on: ".", "..", then its
// children by name as they were when it was opened; with `plus`, each with
// its attributes.
void read_directory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                    const fuse_file_info* file, bool plus) {
  const Mounted& m = mounted(request);
  const std::optional<std::uint32_t> self = directory_of(request, inode);
  if (!self) {
    return;
  }
  const Listing& listing = m.listings.at(file->fh);
  std::vector<char> buffer(size);
  std::size_t used = 0;
  const auto add = [&](std::string_view shown, std::uint32_t at, off_t next) {
    if (m.tree->is_removed(at)) {
      return true;  // removed since the directory was opened
    }
    const std::string name(shown);  // with the NUL the listing needs
    const std::size_t room = buffer.size() - used;
    std::size_t needed = 0;
    if (plus) {
      fuse_entry_param entry = entry_of(m, at);
      needed =
          fuse_add_direntry_plus(request, buffer.data() + used, room, name.c_str(), &entry, next);
    } else {
      const struct stat status = attributes(m, at);
      needed = fuse_add_direntry(request, buffer.data() + used, room, name.c_str(), &status, next);
    }
    if (needed > room) {
      return false;
    }
    used += needed;
    return true;
  };
  // Positions: 0 ".", 1 "..", 2 + k the k-th child; an entry's offset is the next one's.
  for (auto position = static_cast<std::size_t>(std::max<off_t>(offset, 0));
       position < listing.size() + 2; ++position) {
    const auto next = static_cast<off_t>(position + 1);
    const bool fits = position == 0 ? add(".", *self, next)
                      : position == 1
                          ? add("..", m.tree->parent(*self), next)
                          : add(m.tree->name(listing[position - 2]), listing[position - 2], next);
    if (!fits) {
      break;
    }
  }
  fuse_reply_buf(request, buffer.data(), used);
}

void list_directory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                    fuse_file_info* file) {
  read_directory(request, inode, size, offset, file, false);
}

void list_directory_plus(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                         fuse_file_info* file) {
  read_directory(request, inode, size, offset, file, true);
}

// Asks the kernel for listings with attributes, always: a folder of many
// files is then listed and examined in a few large requests.
void start(void* /*data*/, fuse_conn_info* connection) {
  if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  }
}

// ---- the scratch folder ---------------------------------------------------

std::string scratch_name(std::uint32_t node) { return std::to_string(node); }

int fail_with_errno() { return errno != 0 ? errno : EIO; }

// How many entries a file at `path` fills in the archive to be written.
std::uint32_t places_at(const Mounted& m, const std::string& path) {
  const auto found = m.origin_places.find(path);
  return found == m.origin_places.end() ? 1 : found->second;
}

// A file's new size, counted in the archive to be written.
void resize(Mounted& m, FileState& file, std::uint64_t size) {
  m.data_size =
      m.data_size - std::uint64_t{file.places} * file.size + std::uint64_t{file.places} * size;
  file.size = size;
  m.dirty = true;
}

// Says in the scratch folder's file 'paths' which file a scratch file is
// now, as it changes, so that a mount killed before its commit leaves a
// folder the user can read: the last line of a number gives its path.
void note_path(const Mounted& m, std::uint32_t node) {
  const std::string line = scratch_name(node) + "\t" + m.tree->path(node) + "\n";
  static_cast<void>(::write(m.paths_fd, line.data(), line.size()));
}

// Gives a file a scratch file of its own, holding its first `keep` bytes;
// 0 or the error.
int make_scratch(Mounted& m, std::uint32_t node, std::uint64_t keep) {
  FileState& file = m.files[node];
  const int fd = ::openat(m.scratch_fd, scratch_name(node).c_str(),
                          O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    return fail_with_errno();
  }
  int error = 0;
  keep = std::min(keep, file.size);
  std::vector<unsigned char> chunk(std::size_t{1} << 20U);
  for (std::uint64_t done = 0; error == 0 && done < keep;) {
    try {
      const std::size_t got =
          m.archive->read(m.archive->entry(*m.tree->entry(node)), done, chunk.data(),
                          std::min<std::uint64_t>(chunk.size(), keep - done));
      if (got == 0 ||
          ::pwrite(fd, chunk.data(), got, static_cast<off_t>(done)) != static_cast<ssize_t>(got)) {
        error = got == 0 ? EIO : fail_with_errno();
      }
      done += got;
    } catch (const Error& failure) {
      error = failure.code() ? failure.code().value() : EIO;
    }
  }
  ::close(fd);
  if (error != 0) {
    ::unlinkat(m.scratch_fd, scratch_name(node).c_str(), 0);
    return error;
  }
  if (keep < file.size) {
    resize(m, file, keep);
  }
  file.changed = true;  // a copy, unchanged until written: nothing to commit yet
  note_path(m, node);
  return 0;
}

// Sets a changed file's scratch file to `size` bytes; 0 or the error.
int truncate_scratch(const Mounted& m, std::uint32_t node, std::uint64_t size) {
  const int fd = ::openat(m.scratch_fd, scratch_name(node).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return fail_with_errno();
  }
  const int error = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : fail_with_errno();
  ::close(fd);
  return error;
}

std::string child_path(const Mounted& m, std::uint32_t directory, const std::string& name) {
  const std::string parent = m.tree->path(directory);
  return parent.empty() ? name : parent + "/" + name;
}

std::uint32_t add_node(Mounted& m, std::uint32_t parent, std::string_view name, bool directory) {
  const std::uint32_t made =
      directory ? m.tree->add_directory(parent, name) : m.tree->add_file(parent, name);
  m.files.resize(m.tree->size());
  return made;
}

// The file at `path`, if any.
std::optional<std::uint32_t> node_at(const Tree& tree, std::string_view path) {
  std::uint32_t node = Tree::root;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::optional<std::uint32_t> child = tree.child_named(node, path.substr(0, slash));
    if (!child) {
      return std::nullopt;
    }
    node = *child;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return node;
}

// Whether a file at `path` is appended at commit: written (an entry can hold
// its path), and not in the place of the entries of an archive's file.
bool appended_at(const Mounted& m, const std::string& path) {
  return !m.origin_places.contains(path) && !name_refusal(path);
}

// Notes where a file is now, for the order the archive will be written in.
void place_file(Mounted& m, std::uint32_t node) {
  m.last_entry.reset();
  if (!m.tree->is_removed(node) && appended_at(m, m.tree->path(node))) {
    m.appended.insert(node);
  } else {
    m.appended.erase(node);
  }
}

// Takes a node out of its directory; a file leaves the archive to be written.
void remove_node(Mounted& m, std::uint32_t node) {
  if (!m.tree->is_directory(node)) {
    const FileState& gone = m.files[node];
    m.entry_count -= std::uint64_t{gone.places};
    m.data_size -= std::uint64_t{gone.places} * gone.size;
    if (gone.changed) {
      ::unlinkat(m.scratch_fd, scratch_name(node).c_str(), 0);
    }
  }
  m.tree->remove(node);
  place_file(m, node);
  m.dirty = true;
}

// ---- changing -------------------------------------------------------------

void open_file(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  Mounted& m = mounted(request);
  const std::optional<std::uint32_t> node = node_of(m, inode);
  if (!node || m.tree->is_directory(*node)) {
    fuse_reply_err(request, node ? EISDIR : ENOENT);
    return;
  }
  const bool writing = (file->flags & O_ACCMODE) != O_RDONLY;
  if (writing && !m.writable()) {
    fuse_reply_err(request, EROFS);
    return;
  }
  file->fh = 0;  // read from the archive
  if (!m.writable()) {
    file->keep_cache = 1;  // nothing changes while mounted
    fuse_reply_open(request, file);
    return;
  }
  FileState& opened = m.files[*node];
  if (writing && !opened.changed) {
    if (const int error = make_scratch(m, *node, (file->flags & O_TRUNC) != 0 ? 0 : opened.size);
        error != 0) {
      fuse_reply_err(request, error);
      return;
    }
  }
  if (opened.changed) {
    const int fd = ::openat(m.scratch_fd, scratch_name(*node).c_str(),
                            (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      fuse_reply_err(request, fail_with_errno());
      return;
    }
    file->fh = static_cast<std::uint64_t>(fd);
    if ((file->flags & O_TRUNC) != 0 && opened.size > 0) {
      static_cast<void>(::ftruncate(fd, 0));
      resize(m, opened, 0);
    }
  }
  fuse_reply_open(request, file);
}

void read_file(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
               fuse_file_info* file) {
  Mounted& m = mounted(request);
  const std::optional<std::uint32_t> node = held_node(m, inode);
  if (!node || m.tree->is_directory(*node) || offset < 0) {
    fuse_reply_err(request, EINVAL);
    return;
  }
  m.buffer.resize(std::max(m.buffer.size(), size));
  if (file->fh != 0) {
    const ssize_t got = ::pread(static_cast<int>(file->fh), m.buffer.data(), size, offset);
    if (got < 0) {
      fuse_reply_err(request, fail_with_errno());
      return;
    }
    fuse_reply_buf(request, reinterpret_cast<const char*>(m.buffer.data()),
                   static_cast<std::size_t>(got));
    return;
  }
  if (m.changed(*node)) {  // opened before it changed: its bytes are the scratch file's now
    const int fd = ::openat(m.scratch_fd, scratch_name(*node).c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t got = fd < 0 ? -1 : ::pread(fd, m.buffer.data(), size, offset);
    const int error = got < 0 ? fail_with_errno() : 0;
    if (fd >= 0) {
      ::close(fd);
    }
    if (error != 0) {
      fuse_reply_err(request, error);
    } else {
      fuse_reply_buf(request, reinterpret_cast<const char*>(m.buffer.data()),
                     static_cast<std::size_t>(got));
    }
    return;
  }
  try {
    const Entry entry = m.archive->entry(*m.tree->entry(*node));
    const auto from = static_cast<std::uint64_t>(offset);
    const std::size_t got = m.archive->read(entry, from, m.buffer.data(), size);
    const std::uint64_t due =
        from < entry.size ? std::min<std::uint64_t>(size, entry.size - from) : 0;
    if (got < due) {  // the archive was cut short under the mount
      fuse_reply_err(request, EIO);
      return;
    }
    fuse_reply_buf(request, reinterpret_cast<const char*>(m.buffer.data()), got);
  } catch (const Error& failure) {
    fuse_reply_err(request, failure.code() ? failure.code().value() : EIO);
  }
}

const LastEntry& last_entry(Mounted& m) {
  if (!m.last_entry) {
    m.last_entry.emplace();
    if (!m.appended.empty()) {
      m.last_entry->file = *m.appended.rbegin();
    } else {
      for (std::size_t index = m.archive->entries().size(); index-- > 0;) {
        const std::optional<std::uint32_t> origin = m.file_of_entry[index];
        if (!origin) {  // carried as it is
          m.last_entry->size = m.archive->entry(static_cast<std::uint32_t>(index)).size;
          break;
        }
        if (const auto there = node_at(*m.tree, m.origin_paths[*origin]);
            there && !m.tree->is_directory(*there)) {
          m.last_entry->file = *there;
          break;
        }
      }
    }
  }
  return *m.last_entry;
}

// Whether the archive to be written, of `count` entries and `data` bytes of
// entry data, `last` of them in its last entry, breaks a limit of the
// format: an entry that starts past 2 GiB, or data past the 32-bit offsets.
bool past_limits(std::uint64_t count, std::uint64_t data, std::uint64_t last) {
  return count > 0 &&
         size_refusal(static_cast<std::uint32_t>(std::min<std::uint64_t>(count, max_entries)),
                      data - last, last)
             .has_value();
}

// Whether a file may grow to `size` bytes: an entry of 2 GiB or more, an
// entry of the archive to be written that would start past 2 GiB, or entry
// data past its 32-bit offsets, is EFBIG. Shrinking is always allowed.
int size_error(Mounted& m, std::uint32_t node, std::uint64_t size) {
  const FileState& file = m.files[node];
  if (size > max_entry_size) {
    return EFBIG;
  }
  if (size <= file.size) {
    return 0;
  }
  const std::uint64_t data = m.data_size + (size - file.size) * std::uint64_t{file.places};
  const LastEntry& last = last_entry(m);
  const std::uint64_t last_size = last.file == node ? size
                                  : last.file       ? m.files[*last.file].size
                                                    : last.size;
  return past_limits(m.entry_count, data, last_size) ? EFBIG : 0;
}

void write_file(fuse_req_t request, fuse_ino_t inode, const char* bytes, std::size_t size,
                off_t offset, fuse_file_info* file) {
  Mounted& m = mounted(request);
  const std::optional<std::uint32_t> node = held_node(m, inode);
  if (!node || file->fh == 0 || offset < 0) {
    fuse_reply_err(request, EBADF);
    return;
  }
  FileState& written = m.files[*node];
  const bool live = !m.tree->is_removed(*node);
  const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
  if (const int error = live ? size_error(m, *node, end) : 0; error != 0) {
    fuse_reply_err(request, error);
    return;
  }
  const ssize_t put = ::pwrite(static_cast<int>(file->fh), bytes, size, offset);
  if (put < 0) {
    fuse_reply_err(request, fail_with_errno());
    return;
  }
  const std::uint64_t grown =
      std::max(written.size, static_cast<std::uint64_t>(offset) + static_cast<std::uint64_t>(put));
  if (live) {
    resize(m, written, grown);
  } else {
    written.size = grown;  // the archive to be written no longer counts it
  }
  fuse_reply_write(request, static_cast<std::size_t>(put));
}

// Sets a file's size as truncate does; 0 or the error.
int truncate_file(Mounted& m, std::uint32_t node, std::uint64_t size) {
  FileState& file = m.files[node];
  int error = m.tree->is_directory(node) ? EISDIR : size_error(m, node, size);
  if (error == 0 && !file.changed) {
    error = make_scratch(m, node, size);
  }
  if (error == 0) {
    error = truncate_scratch(m, node, size);
  }
  if (error == 0) {
    resize(m, file, size);
  }
  return error;
}

// A file removed while open changes size only through its own descriptor
// (its scratch file), and the archive to be written no longer counts it.
int truncate_removed(FileState& file, const fuse_file_info* opened, std::uint64_t size) {
  if (opened == nullptr || opened->fh == 0) {
    return ENOENT;
  }
  if (::ftruncate(static_cast<int>(opened->fh), static_cast<off_t>(size)) != 0) {
    return fail_with_errno();
  }
  file.size = size;
  return 0;
}

void set_attributes(fuse_req_t request, fuse_ino_t inode, struct stat* wanted, int which,
                    fuse_file_info* opened) {
  Mounted& m = mounted(request);
  const std::optional<std::uint32_t> node = held_node(m, inode);
  if (!node) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  // Owners and modes are the mount's own: a change of them is not allowed
  // (setting them to what they are is); times are left as they are.
  const struct stat now = attributes(m, *node);
  const bool mode_changes =
      (which & FUSE_SET_ATTR_MODE) != 0 && (wanted->st_mode & 07777) != (now.st_mode & 07777);
  const bool owner_changes = ((which & FUSE_SET_ATTR_UID) != 0 && wanted->st_uid != now.st_uid) ||
                             ((which & FUSE_SET_ATTR_GID) != 0 && wanted->st_gid != now.st_gid);
  if (mode_changes || owner_changes) {
    fuse_reply_err(request, m.writable() ? EPERM : EROFS);
    return;
  }
  if ((which & FUSE_SET_ATTR_SIZE) != 0) {
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(wanted->st_size, 0));
    const int error = !m.writable()                ? EROFS
                      : !m.tree->is_removed(*node) ? truncate_file(m, *node, size)
                                                   : truncate_removed(m.files[*node], opened, size);
    if (error != 0) {
      fuse_reply_err(request, error);
      return;
    }
  }
  const struct stat status = attributes(m, *node);
  fuse_reply_attr(request, &status, m.timeout());
}

// Whether a change is refused, and answered so, because the mount is
// read-only (whatever the kernel was told).
bool refused_read_only(fuse_req_t request) {
  if (mounted(request).writable()) {
    return false;
  }
  fuse_reply_err(request, EROFS);
  return true;
}

// The directory a new name is to be made in, or nothing with the error
// answered: a read-only mount, no such directory, or the name is taken.
std::optional<std::uint32_t> directory_for_new(fuse_req_t request, fuse_ino_t parent,
                                               const char* name) {
  if (refused_read_only(request)) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> directory = directory_of(request, parent);
  if (directory && mounted(request).tree->child_named(*directory, name)) {
    fuse_reply_err(request, EEXIST);
    return std::nullopt;
  }
  return directory;
}

void create_file(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t /*mode*/,
                 fuse_file_info* file) {
  Mounted& m = mounted(request);
  const std::optional<std::uint32_t> directory = directory_for_new(request, parent, name);
  if (!directory) {
    return;
  }
  // Any path will do while mounted (a save's temporary name, say): only a
  // file left at a path no entry can hold at unmount is not written.
  const std::string path = child_path(m, *directory, name);
  const std::uint32_t places = places_at(m, path);
  if (m.entry_count + places > max_entries) {
    fuse_reply_err(request, ENOSPC);
    return;
  }
  if (appended_at(m, path) && past_limits(m.entry_count + places, m.data_size, 0)) {
    fuse_reply_err(request, EFBIG);  // it would start past 2 GiB
    return;
  }
  const std::uint32_t node = add_node(m, *directory, name, false);
  const int fd = ::openat(m.scratch_fd, scratch_name(node).c_str(),
                          O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = fail_with_errno();
    m.tree->remove(node);
    fuse_reply_err(request, error);
    return;
  }
  m.files[node].changed = true;
  m.files[node].places = places;
  m.entry_count += places;
  m.dirty = true;
  place_file(m, node);
  note_path(m, node);
  file->fh = static_cast<std::uint64_t>(fd);
  const fuse_entry_param entry = entry_of(m, node);
  fuse_reply_create(request, &entry, file);
}

void make_directory(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t /*mode*/) {
  Mounted& m = mounted(request);
  const std::optional<std::uint32_t> directory = directory_for_new(request, parent, name);
  if (!directory) {
    return;
  }
  const std::uint32_t node = add_node(m, *directory, name, true);
  const fuse_entry_param entry = entry_of(m, node);
  fuse_reply_entry(request, &entry);
}

// The node `name` names in the directory `parent`, to be changed, or the
// error answered.
std::optional<std::uint32_t> child_of(fuse_req_t request, fuse_ino_t parent, const char* name) {
  if (refused_read_only(request)) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> directory = directory_of(request, parent);
  if (!directory) {
    return std::nullopt;
  }
  const std::optional<std::uint32_t> found = mounted(request).tree->child_named(*directory, name);
  if (!found) {
    fuse_reply_err(request, ENOENT);
  }
  return found;
}

void remove_file(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Mounted& m = mounted(request);
  const std::optional<std::uint32_t> node = child_of(request, parent, name);
  if (!node) {
    return;
  }
  if (m.tree->is_directory(*node)) {
    fuse_reply_err(request, EISDIR);
    return;
  }
  remove_node(m, *node);
  fuse_reply_err(request, 0);
}

void remove_directory(fuse_req_t request, fuse_ino_t parent, const char* name) {
  Mounted& m = mounted(request);
  const std::optional<std::uint32_t> node = child_of(request, parent, name);
  if (!node) {
    return;
  }
  if (!m.tree->is_directory(*node)) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  if (!m.tree->children(*node).empty()) {
    fuse_reply_err(request, ENOTEMPTY);
    return;
  }
  remove_node(m, *node);
  fuse_reply_err(request, 0);
}

// Every file at or below a node.
std::vector<std::uint32_t> files_below(const Mounted& m, std::uint32_t top) {
  std::vector<std::uint32_t> files;
  std::vector<std::uint32_t> waiting{top};
  while (!waiting.empty()) {
    const std::uint32_t node = waiting.back();
    waiting.pop_back();
    if (!m.tree->is_directory(node)) {
      files.push_back(node);
      continue;
    }
    const std::vector<std::uint32_t>& children = m.tree->children(node);
    waiting.insert(waiting.end(), children.begin(), children.end());
  }
  return files;
}

// Why a rename may not put `node` in the place of `there`, or 0.
int replacing_error(const Mounted& m, std::uint32_t node, std::uint32_t there, unsigned int flags) {
  const Tree& tree = *m.tree;
  if ((flags & RENAME_NOREPLACE) != 0) {
    return EEXIST;
  }
  if (tree.is_directory(there) != tree.is_directory(node)) {
    return tree.is_directory(node) ? ENOTDIR : EISDIR;
  }
  return tree.is_directory(there) && !tree.children(there).empty() ? ENOTEMPTY : 0;
}

// A file that moves with a rename, and how many entries it fills at its new
// path.
struct Move {
  std::uint32_t file = 0;
  std::uint32_t places = 0;
};

// Every file at or below `node`, as a rename of it to `new_path` moves them.
std::vector<Move> moves_of(const Mounted& m, std::uint32_t node, const std::string& new_path) {
  const std::size_t old_length = m.tree->path(node).size();
  const std::vector<std::uint32_t> files = files_below(m, node);
  std::vector<Move> moves(files.size());
  std::transform(files.begin(), files.end(), moves.begin(), [&](std::uint32_t file) {
    return Move{file, places_at(m, new_path + m.tree->path(file).substr(old_length))};
  });
  return moves;
}

// Why `node` may not move in the place of `replaced`: the archive to be
// written needs room for the entries the files that move with it then fill;
// or 0.
int moving_error(const Mounted& m, std::optional<std::uint32_t> replaced,
                 const std::vector<Move>& moves) {
  const FileState* gone =
      replaced && !m.tree->is_directory(*replaced) ? &m.files[*replaced] : nullptr;
  std::uint64_t count = m.entry_count - (gone != nullptr ? gone->places : 0);
  std::uint64_t data = m.data_size - (gone != nullptr ? gone->places * gone->size : 0);
  for (const Move& move : moves) {
    const FileState& file = m.files[move.file];
    count = count - file.places + move.places;
    data = data - std::uint64_t{file.places} * file.size + std::uint64_t{move.places} * file.size;
  }
  if (count > max_entries && count > m.entry_count) {
    return ENOSPC;
  }
  return data > max_data_size && data > m.data_size ? EFBIG : 0;
}

void rename_node(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
                 const char* new_name, unsigned int flags) {
  Mounted& m = mounted(request);
  if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) {
    fuse_reply_err(request, EINVAL);  // an exchange has no place in an archive's table
    return;
  }
  const std::optional<std::uint32_t> node = child_of(request, parent, name);
  if (!node) {
    return;
  }
  const std::optional<std::uint32_t> target = directory_of(request, new_parent);
  if (!target) {
    return;
  }
  for (std::uint32_t up = *target; up != Tree::root; up = m.tree->parent(up)) {
    if (up == *node) {
      fuse_reply_err(request, EINVAL);  // a directory into itself
      return;
    }
  }
  const std::optional<std::uint32_t> replaced = m.tree->child_named(*target, new_name);
  if (replaced == node) {
    fuse_reply_err(request, 0);
    return;
  }
  if (const int error = replaced ? replacing_error(m, *node, *replaced, flags) : 0; error != 0) {
    fuse_reply_err(request, error);
    return;
  }
  const std::string new_path = child_path(m, *target, new_name);
  const std::vector<Move> moves = moves_of(m, *node, new_path);
  if (const int error = moving_error(m, replaced, moves); error != 0) {
    fuse_reply_err(request, error);
    return;
  }
  if (replaced) {
    remove_node(m, *replaced);
  }
  for (const Move& move : moves) {
    FileState& moved = m.files[move.file];
    m.entry_count = m.entry_count - moved.places + move.places;
    m.data_size = m.data_size - std::uint64_t{moved.places} * moved.size +
                  std::uint64_t{move.places} * moved.size;
    moved.places = move.places;
  }
  m.tree->move(*node, *target, new_name);
  for (const Move& move : moves) {
    place_file(m, move.file);
    if (m.files[move.file].changed) {
      note_path(m, move.file);
    }
  }
  m.dirty = true;
  fuse_reply_err(request, 0);
}

void release_file(fuse_req_t request, fuse_ino_t /*inode*/, fuse_file_info* file) {
  if (file->fh != 0) {
    ::close(static_cast<int>(file->fh));
  }
  fuse_reply_err(request, 0);
}

void flush_file(fuse_req_t request, fuse_ino_t /*inode*/, fuse_file_info* /*file*/) {
  fuse_reply_err(request, 0);
}

// The folder's capacity as the format sets it: files are the entries an
// archive holds (used: those it will hold), bytes the entry data; what is
// free, on a writable mount, is also what the scratch folder's disk has room
// for. A name below the root holds fewer bytes; the root's are what a name holds.
void file_system_status(fuse_req_t request, fuse_ino_t /*inode*/) {
  const Mounted& m = mounted(request);
  constexpr std::uint64_t block = 4096;
  std::uint64_t free_bytes = 0;
  if (m.writable()) {
    free_bytes = max_data_size - std::min(m.data_size, max_data_size);
    struct statvfs disk {};
    if (::fstatvfs(m.scratch_fd, &disk) == 0) {
      free_bytes =
          std::min<std::uint64_t>(free_bytes, std::uint64_t{disk.f_bavail} * disk.f_frsize);
    }
  }
  struct statvfs status {};
  status.f_bsize = block;
  status.f_frsize = block;
  status.f_bfree = static_cast<fsblkcnt_t>(free_bytes / block);
  status.f_bavail = status.f_bfree;
  status.f_blocks = static_cast<fsblkcnt_t>((m.data_size + block - 1) / block) + status.f_bfree;
  status.f_files = max_entries;
  status.f_ffree = max_entries - std::min<std::uint64_t>(m.entry_count, max_entries);
  status.f_favail = status.f_ffree;
  status.f_namemax = max_name_size;
  fuse_reply_statfs(request, &status);
}

// A symbolic link cannot be an entry, as a hard link cannot.
void make_symbolic_link(fuse_req_t request, const char* /*target*/, fuse_ino_t /*parent*/,
                        const char* /*name*/) {
  fuse_reply_err(request, mounted(request).writable() ? EPERM : EROFS);
}

// ---- the session ----------------------------------------------------------

// The last thing libfuse said, for the message of a mount that fails.
std::string& last_library_message() {
  static std::string message;
  return message;
}

__attribute__((format(printf, 2, 0))) void keep_library_message(enum fuse_log_level /*level*/,
                                                                const char* format, va_list args) {
  std::array<char, 512> text{};
  static_cast<void>(std::vsnprintf(text.data(), text.size(), format, args));
  std::string message = text.data();
  while (!message.empty() && message.back() == '\n') {
    message.pop_back();
  }
  if (message.starts_with("fuse: ")) {
    message.erase(0, 6);
  }
  last_library_message() = message;
}

// One FUSE session, unmounted and ended when it goes.
struct Session {
  fuse_session* session = nullptr;
  bool mounted = false;
  bool handling_signals = false;
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&&) = delete;
  Session& operator=(Session&&) = delete;
  ~Session() {
    unmount();
    if (session != nullptr) {
      fuse_session_destroy(session);
    }
  }
  void unmount() {
    if (handling_signals) {
      fuse_remove_signal_handlers(session);
      handling_signals = false;
    }
    if (mounted) {
      fuse_session_unmount(session);
      mounted = false;
    }
  }
};

mode_t created_mode(mode_t requested) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return requested & ~mask;
}

// For --write: every file as the folder shows it at first, with the entries
// it fills, and where each file was.
void track_files(Mounted& m) {
  const Tree& tree = *m.tree;
  m.files.resize(tree.size());
  m.file_of_entry.resize(m.archive->entries().size());
  for (const Entry& entry : m.archive->entries()) {
    m.file_of_entry[entry.index] = tree.file_of(entry.index);
    if (m.file_of_entry[entry.index]) {
      ++m.files[*m.file_of_entry[entry.index]].places;
    }
  }
  m.origin_paths.resize(tree.size());
  for (std::uint32_t node = 0; node < tree.size(); ++node) {
    if (const std::optional<std::uint32_t> entry = tree.entry(node)) {
      m.files[node].size = m.archive->entry(*entry).size;
      m.origin_paths[node] = tree.path(node);
      m.origin_places.emplace(m.origin_paths[node], m.files[node].places);
    }
  }
}

// The scratch folder beside the archive, private to this user.
void make_scratch_folder(Mounted& m) {
  const std::filesystem::path beside = std::filesystem::absolute(m.archive->path()).parent_path();
  std::string pattern = (beside / ".tovrik-mount-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw Error(program::text_of(beside), std::error_code(errno, std::generic_category()));
  }
  m.scratch = pattern;
  m.scratch_fd = ::open(m.scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m.scratch_fd < 0) {
    throw Error(m.scratch, std::error_code(errno, std::generic_category()));
  }
  m.paths_fd = ::openat(m.scratch_fd, "paths", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (m.paths_fd < 0) {
    throw Error(m.scratch + "/paths", std::error_code(errno, std::generic_category()));
  }
}

void remove_scratch_folder(Mounted& m) {
  for (std::uint32_t node = 0; node < m.files.size(); ++node) {
    if (m.files[node].changed) {
      ::unlinkat(m.scratch_fd, scratch_name(node).c_str(), 0);
    }
  }
  ::close(m.paths_fd);
  ::unlinkat(m.scratch_fd, "paths", 0);
  ::close(m.scratch_fd);
  ::rmdir(m.scratch.c_str());
}

// A file that is not written keeps its bytes in the scratch folder: a copy
// of its entry's, when they are the archive's.
void keep_in_scratch(Mounted& m, std::uint32_t node) {
  if (m.files[node].changed) {
    return;
  }
  if (const int error = make_scratch(m, node, m.files[node].size); error != 0) {
    throw Error(m.tree->path(node), std::error_code(error, std::generic_category()));
  }
}

// Writes the new archive as update would: every entry where it was; the
// entries of each file of the archive take the bytes of the file now at its
// path (changed in place, or put there by a rename, as editors save), and go
// when there is none; files at other paths are appended in the order they
// were made.
std::vector<std::uint32_t> commit(Mounted& m) {
  Writer& writer = *m.writer;  // which refuses an archive changed since it was read
  const Archive& base = *writer.base();
  const Tree& tree = *m.tree;
  const auto is_live_file = [&](std::uint32_t node) {
    return !tree.is_removed(node) && !tree.is_directory(node);
  };
  std::map<std::string, std::uint32_t> file_at;  // the live files, by their paths now
  for (std::uint32_t node = 0; node < tree.size(); ++node) {
    if (is_live_file(node)) {
      file_at.emplace(tree.path(node), node);
    }
  }
  std::vector<bool> placed(tree.size());
  // A file's bytes under a name: from its scratch file, or its entry's.
  const auto put = [&](std::uint32_t node, std::string_view name) {
    if (m.files[node].changed) {
      writer.add_file(name, std::filesystem::path(m.scratch) / scratch_name(node));
    } else {
      writer.carry(base.entry(*tree.entry(node)), name);
    }
    placed[node] = true;
  };
  for (const Entry& entry : base.entries()) {
    const std::optional<std::uint32_t> origin = m.file_of_entry[entry.index];
    if (!origin) {
      writer.carry(entry);  // an entry the folder does not show
      continue;
    }
    const auto now_there = file_at.find(m.origin_paths[*origin]);
    if (now_there == file_at.end()) {
      continue;  // removed, or moved away
    }
    if (now_there->second == *origin && !m.files[*origin].changed) {
      writer.carry(entry);
      placed[*origin] = true;
    } else {
      put(now_there->second, entry.name);
    }
  }
  std::vector<std::uint32_t> left;  // at paths no entry can hold: kept, not written
  for (std::uint32_t node = 0; node < tree.size(); ++node) {
    if (!is_live_file(node) || placed[node]) {
      continue;
    }
    if (name_refusal(tree.path(node))) {
      keep_in_scratch(m, node);
      left.push_back(node);
      continue;
    }
    put(node, tree.path(node));
  }
  writer.commit();
  return left;
}

// After a failed commit: what each scratch file is, for the user to recover.
void write_scratch_file(const Mounted& m, const char* name, const std::string& text) {
  const int fd = ::openat(m.scratch_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    static_cast<void>(::write(fd, text.data(), text.size()));
    ::close(fd);
  }
}

void describe_scratch(const Mounted& m) {
  std::string paths;
  for (std::uint32_t node = 0; node < m.files.size(); ++node) {
    if (!m.tree->is_removed(node) && m.files[node].changed) {
      paths += scratch_name(node) + "\t" + m.tree->path(node) + "\n";
    }
  }
  write_scratch_file(m, "paths", paths);
}

// In the background nobody reads the standard error the mount was started
// with (it was let go, so that `$(tovrik-tool mount ...)` returns): a failed
// commit is said in the system log and in the scratch folder's file 'error'.
void report_in_background(const Mounted& m, const std::string& message) {
  ::openlog("tovrik-tool", LOG_PID, LOG_USER);
  ::syslog(LOG_ERR, "%s", message.c_str());
  ::closelog();
  if (m.scratch_fd >= 0) {
    write_scratch_file(m, "error", "tovrik-tool: " + message + "\n");
  }
}

// The writer names the archive by the absolute path it was given (the
// mount goes on from the root directory); messages name it as the user did.
std::string subject_as_named(const Error& error, const Mounted& m) {
  return error.subject() == m.writer_path.string() ? m.archive_name : error.subject();
}

// A directory to mount on: an empty one that is not a mount point already,
// unless the request lets the mount cover what is there.
void check_mount_point(const MountRequest& request, const std::filesystem::path& point) {
  struct stat found {};
  if (::stat(point.c_str(), &found) != 0) {
    throw Error(request.directory, std::error_code(errno, std::generic_category()));
  }
  if (!S_ISDIR(found.st_mode)) {
    throw Error(request.directory, std::make_error_code(std::errc::not_a_directory));
  }
  if (request.cover) {
    return;
  }
  struct stat above {};
  if (::stat((point / "..").c_str(), &above) != 0) {
    throw Error(request.directory, std::error_code(errno, std::generic_category()));
  }
  if (above.st_dev != found.st_dev || above.st_ino == found.st_ino) {
    throw Error(request.directory, "already a mount point");
  }
  std::error_code error;
  const bool empty = std::filesystem::is_empty(point, error);
  if (error) {
    throw Error(request.directory, error);
  }
  if (!empty) {
    throw Error(request.directory, "not an empty directory");
  }
}

// The name the system's table of mounts shows: the archive's path, unless
// it holds a character that FUSE's option list would read as the end of an
// option or an escape (a comma, a backslash) or that the table cannot show
// (a control character); then the file system's own name. So no archive's
// name adds an option to the mount.
std::string mount_source(const std::filesystem::path& archive) {
  const std::string path = std::filesystem::absolute(archive).string();
  const bool plain = std::none_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == ',' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
  return plain ? path : "tovrik";
}

// The archive opened as the request asks (for --write, under a writer,
// which refuses what cannot be carried over whole), the mount point checked,
// and the folder's nodes.
std::unique_ptr<Mounted> serve(const MountRequest& request, const std::filesystem::path& point) {
  auto served = std::make_unique<Mounted>();
  Mounted& m = *served;
  m.archive_name = request.archive;
  if (request.writable) {
    // Absolute, as the background process works from the root directory.
    const std::filesystem::path path = std::filesystem::absolute(program::path_of(request.archive));
    m.writer_path = path;
    try {
      // The writer holds the archive's writer lock from now until the commit;
      // an archive it could not replace then is refused now.
      m.writer.emplace(path, Archive(path));
      m.writer->check_replaceable();
    } catch (const Error& refused) {
      throw Error(subject_as_named(refused, m), refused.reason(), refused.code());
    }
    m.archive = m.writer->base();
  } else {
    m.own.emplace(open_archive(request.archive));
    m.archive = &*m.own;
  }
  check_mount_point(request, point);
  if (::stat(m.archive->path().c_str(), &m.archive_status) != 0) {
    throw Error(request.archive, std::error_code(errno, std::generic_category()));
  }
  m.owner = ::getuid();
  m.group = ::getgid();
  m.file_mode = created_mode(0666);
  m.directory_mode = created_mode(0777);
  m.tree.emplace(*m.archive);
  if (request.writable) {
    track_files(m);
  }
  m.entry_count = m.archive->entries().size();
  for (const Entry& entry : m.archive->entries()) {
    m.data_size += entry.size;
  }
  return served;
}

fuse_lowlevel_ops operations() {
  fuse_lowlevel_ops operations{};
  operations.lookup = look_up;
  operations.getattr = get_attributes;
  operations.init = start;
  operations.opendir = open_directory;
  operations.releasedir = release_directory;
  operations.readdir = list_directory;
  operations.readdirplus = list_directory_plus;
  operations.open = open_file;
  operations.read = read_file;
  operations.release = release_file;
  operations.flush = flush_file;
  operations.statfs = file_system_status;
  operations.write = write_file;
  operations.setattr = set_attributes;
  operations.create = create_file;
  operations.mkdir = make_directory;
  operations.unlink = remove_file;
  operations.rmdir = remove_directory;
  operations.rename = rename_node;
  operations.symlink = make_symbolic_link;
  return operations;
}

// After unmount: the changes committed and the scratch folder gone, or, when
// the commit fails, kept and named.
// Files left at paths no entry can hold stay in the scratch folder, alone
// (the others are in the archive now), and are named.
void settle(Mounted& m) {
  std::vector<std::uint32_t> left;
  if (m.dirty) {
    try {
      left = commit(m);
    } catch (const Error& failure) {
      describe_scratch(m);
      throw Error(subject_as_named(failure, m),
                  failure.reason() + "; the changed files are kept in " + m.scratch +
                      " (listed in its file 'paths')",
                  failure.code());
    }
  }
  if (left.empty()) {
    remove_scratch_folder(m);
    return;
  }
  std::string named;
  for (std::uint32_t node = 0; node < m.files.size(); ++node) {
    if (m.files[node].changed && std::find(left.begin(), left.end(), node) == left.end()) {
      ::unlinkat(m.scratch_fd, scratch_name(node).c_str(), 0);
      m.files[node].changed = false;
    }
  }
  describe_scratch(m);
  for (const std::uint32_t node : left) {
    const std::string path = m.tree->path(node);
    named += "; " + path + ": " + name_refusal(path)->reason;
  }
  throw Error(m.archive_name, "written without the files at paths no entry can hold, kept in " +
                                  m.scratch + " (listed in its file 'paths')" + named);
}

// ---- how a mount ended, for `tovrik-tool unmount` ---------------------------

// A mount answers on a socket of its own, in the abstract namespace and named
// after its directory's canonical path, how it ended: its status, then the
// subject and the reason of its message, NUL-separated. Whoever asks connects
// while it is mounted (the connection waits in the socket's queue) and reads
// the answer once the mount has ended and its changes are committed.
sockaddr_un answer_address(const std::filesystem::path& point, socklen_t& length) {
  const std::string text = point.string();
  const std::uint64_t hash =  // FNV-1a
      std::accumulate(text.begin(), text.end(), std::uint64_t{14695981039346656037ULL},
                      [](std::uint64_t sum, char c) {
                        return (sum ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
                      });
  std::array<char, 40> name{};
  const int size = std::snprintf(name.data(), name.size(), "tovrik-mount-%016llx",
                                 static_cast<unsigned long long>(hash));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(&address.sun_path[1], name.data(), static_cast<std::size_t>(size));  // [0]: abstract
  length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(size));
  return address;
}

// A descriptor, closed when it goes.
struct Descriptor {
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int fd;
};

class Answer {
 public:
  // Listens for those who will ask; a mount whose socket cannot be made (its
  // name taken) still works, and only `unmount` cannot hear from it.
  explicit Answer(const std::filesystem::path& point)
      : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
    socklen_t length = 0;
    const sockaddr_un address = answer_address(point, length);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
                     ::listen(fd_, 64) != 0)) {
      ::close(std::exchange(fd_, -1));
    }
  }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  Answer(Answer&&) = delete;
  Answer& operator=(Answer&&) = delete;
  ~Answer() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }

  // Tells everyone waiting how the mount ended.
  void give(int status, const std::string& subject, const std::string& reason) const {
    if (fd_ < 0) {
      return;
    }
    std::string answer = std::to_string(status);
    answer += '\0';
    answer += subject;
    answer += '\0';
    answer += reason;
    for (int asker = -1; (asker = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      static_cast<void>(::send(asker, answer.data(), answer.size(), MSG_NOSIGNAL));
      ::close(asker);
    }
  }

 private:
  int fd_ = -1;
};

// Runs fusermount3 -u on the mount point; whether it unmounted (it says why
// not on standard error itself).
bool fusermount_unmount(const std::filesystem::path& point) {
  std::array<std::string, 4> words = {"fusermount3", "-u", "--", point.string()};
  std::array<char*, 5> argv = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                               nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, "fusermount3", nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool mount_available() { return true; }

int unmount(const std::string& directory, const Console& /*console*/) {
  std::error_code error;
  const std::filesystem::path point = std::filesystem::canonical(directory, error);
  if (error) {
    throw Error(directory, error);
  }
  const Descriptor asking(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  socklen_t length = 0;
  const sockaddr_un address = answer_address(point, length);
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  // Only a mount of this user (or root's) is asked: another user cannot
  // answer in its place.
  if (asking.fd < 0 ||
      ::connect(asking.fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::getsockopt(asking.fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      (peer.uid != ::geteuid() && peer.uid != 0)) {
    throw Error(directory, "not a mount of tovrik-tool");
  }
  if (!fusermount_unmount(point)) {
    throw Error(directory, "fusermount3 did not unmount it");
  }
  std::string answer;
  std::array<char, 4096> piece{};
  for (ssize_t got = 0; (got = ::read(asking.fd, piece.data(), piece.size())) != 0;) {
    if (got < 0 && errno != EINTR) {
      break;
    }
    answer.append(piece.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  const std::size_t first = answer.find('\0');
  const std::size_t second = first == std::string::npos ? first : answer.find('\0', first + 1);
  if (second == std::string::npos) {
    throw Error(directory, "the mount ended without saying how");
  }
  if (answer.substr(0, first) == "0") {
    return status_success;
  }
  throw Error(answer.substr(first + 1, second - first - 1), answer.substr(second + 1));
}

int mount(const MountRequest& request, const Console& /*console*/) {
  std::error_code unknown;
  std::filesystem::path point = std::filesystem::canonical(request.directory, unknown);
  if (unknown) {
    point = std::filesystem::absolute(request.directory);  // serve says what is wrong with it
  }
  const std::unique_ptr<Mounted> served = serve(request, point);
  Mounted& m = *served;
  const fuse_lowlevel_ops handlers = operations();

  const std::string name = "fsname=" + mount_source(m.archive->path());
  std::vector<std::string> options = {
      "tovrik-tool", "-o",
      std::string(request.writable ? "rw" : "ro") + ",default_permissions,subtype=tovrik", "-o",
      name};
  std::vector<char*> argv(options.size());
  std::transform(options.begin(), options.end(), argv.begin(),
                 [](std::string& option) { return option.data(); });
  fuse_args arguments = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const std::unique_ptr<fuse_args, void (*)(fuse_args*)> arguments_held(&arguments,
                                                                        fuse_opt_free_args);
  fuse_set_log_func(keep_library_message);
  if (request.writable) {
    make_scratch_folder(m);
  }
  Session session;
  session.session = fuse_session_new(&arguments, &handlers, sizeof(handlers), &m);
  if (session.session == nullptr) {
    throw Error(request.directory, "cannot start a file system: " + last_library_message());
  }
  if (fuse_set_signal_handlers(session.session) != 0) {
    throw Error(request.directory, "cannot handle signals");
  }
  session.handling_signals = true;
  if (fuse_session_mount(session.session, point.c_str()) != 0) {
    if (request.writable) {
      remove_scratch_folder(m);
    }
    throw Error(request.directory, "cannot be mounted on: " + last_library_message());
  }
  session.mounted = true;
  const Answer answer(point);
  // In the background the caller's standard streams are let go (/dev/null
  // takes their place), so that a caller reading them is not kept waiting.
  if (fuse_daemonize(request.foreground ? 1 : 0) != 0) {
    throw Error(request.directory, "cannot go into the background");
  }
  const int ended = fuse_session_loop(session.session);
  session.unmount();
  if (request.writable) {
    try {
      settle(m);
    } catch (const Error& failure) {
      if (!request.foreground) {
        report_in_background(m, failure.what());
      }
      answer.give(status_problem, failure.subject(), failure.reason());
      throw;
    }
  }
  if (ended < 0) {
    const std::string reason = "the file system ended with an error";
    answer.give(status_problem, request.directory, reason);
    throw Error(request.directory, reason);
  }
  answer.give(status_success, "", "");
  return status_success;
}

}  // namespace tovrik::tool
