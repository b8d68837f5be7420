// Thin adapters: request in, call, reply out.
#include "mount/fuse_ops.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "mount/file_system.hpp"

namespace tovrik::mount {

namespace {

// Casts the session's untyped user data back, which is only valid if the pointer given when the
// session was made was exactly a FileSystem*.
FileSystem& served(fuse_req_t request) {
  return *static_cast<FileSystem*>(fuse_req_userdata(request));
}

// The node of an inode; one past every node for an inode never given out.
Node node_of(fuse_ino_t inode) {
  // Inode 0 is caught first because subtracting from it would wrap. The upper bound keeps the cast
  // from truncating: inode 0x1'0000'0001 would otherwise become node 0, the root. Inode 1 gives
  // node 0, and 0xFFFF'FFFF gives 0xFFFF'FFFE, the highest number accepted.
  return inode < FUSE_ROOT_ID || inode - FUSE_ROOT_ID > 0xFFFF'FFFEU
             ? 0xFFFF'FFFFU
             : static_cast<Node>(inode - FUSE_ROOT_ID);
}

// Whether the kernel can open files without asking (zero-message opens):
// learnt once, before the first request, for the one session a process has.
std::atomic<bool>& kernel_can_open() {
  // Atomic because the thread that runs start() need not be one that later serves an open. It
  // stays false when the kernel lacks the capability, so opens then get an ordinary reply.
  static std::atomic<bool> can{false};
  return can;
}

std::atomic<fuse_session*>& serving() {
  static std::atomic<fuse_session*> session{nullptr};
  return session;
}

fuse_entry_param entry_of(const FileSystem& fs, Node node, const struct stat& status) {
  fuse_entry_param entry{};
  entry.ino = node + FUSE_ROOT_ID;
  // One constant generation is enough: the kernel needs inode and generation to be unique
  // together, and node numbers are never reused.
  entry.generation = 1;
  entry.attr = status;
  entry.attr_timeout = fs.cache_seconds();
  entry.entry_timeout = fs.cache_seconds();
  return entry;
}

// Sends the code's bare number, so the error must carry an errno value. An empty error has the
// value 0, which is FUSE's reply for success; the remove, rename and link handlers rely on that to
// answer both outcomes with one call.
void reply_error(fuse_req_t request, std::error_code error) {
  fuse_reply_err(request, error.value());
}

// Node and status are read only when there is no error, so a caller may pass on whatever a failed
// call left in them.
void reply_entry(fuse_req_t request, std::error_code error, Node node, const struct stat& status) {
  if (error) {
    reply_error(request, error);
    return;
  }
  const fuse_entry_param entry = entry_of(served(request), node, status);
  fuse_reply_entry(request, &entry);
}

void look_up(fuse_req_t request, fuse_ino_t parent, const char* name) {
  const FileSystem& fs = served(request);
  std::optional<Node> found;
  struct stat status {};
  if (const std::error_code error = fs.look_up(node_of(parent), name, found, status); error) {
    reply_error(request, error);
  } else if (!found) {
    // The inode left at 0 is what marks the name as absent. An ENOENT reply would tell the program
    // the same but carries no timeout, so the kernel would ask again each time.
    fuse_entry_param none{};  // no such name, and the kernel may remember that too
    none.entry_timeout = fs.cache_seconds();
    fuse_reply_entry(request, &none);
  } else {
    reply_entry(request, {}, *found, status);
  }
}

void get_attributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info* /*file*/) {
  const FileSystem& fs = served(request);
  struct stat status {};
  if (const std::error_code error = fs.attributes(node_of(inode), status); error) {
    reply_error(request, error);
    return;
  }
  fuse_reply_attr(request, &status, fs.cache_seconds());
}

void open_directory(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  FileSystem& fs = served(request);
  std::uint64_t listing = 0;
  if (const std::error_code error = fs.open_directory(node_of(inode), listing); error) {
    reply_error(request, error);
    return;
  }
  // The listing's number travels in the handle: read_directory passes it back to continue the same
  // listing, and release_directory to drop it.
  file->fh = listing;
  // Only a read-only mount lets the kernel keep listings from one open to the next; on a writable
  // one a kept listing could show names since removed or miss new ones.
  if (!fs.writable()) {
    file->cache_readdir = 1;
    file->keep_cache = 1;
  }
  fuse_reply_open(request, file);
}

void release_directory(fuse_req_t request, fuse_ino_t /*inode*/, fuse_file_info* file) {
  served(request).release_directory(file->fh);
  fuse_reply_err(request, 0);
}

// A directory's listing from `offset` on; with `plus`, each name with its attributes.
void read_directory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                    const fuse_file_info* file, bool plus) {
  FileSystem& fs = served(request);
  std::vector<char> buffer(size);
  std::size_t used = 0;
  // Called for one name at a time; returning false says that the name did not fit. The `next`
  // stored with each name is the offset the kernel sends to resume after it.
  const auto add = [&](std::string_view shown, const struct stat& status, std::uint64_t next) {
    const std::string name(shown);  // with the NUL the listing needs
    const std::size_t room = buffer.size() - used;
    std::size_t needed = 0;
    if (plus) {
      // Undoes the plus one of inode numbers, so it relies on the file system having filled st_ino
      // with the node number plus one.
      fuse_entry_param entry = entry_of(fs, static_cast<Node>(status.st_ino - 1), status);
      needed = fuse_add_direntry_plus(request, buffer.data() + used, room, name.c_str(), &entry,
                                      static_cast<off_t>(next));
    } else {
      needed = fuse_add_direntry(request, buffer.data() + used, room, name.c_str(), &status,
                                 static_cast<off_t>(next));
    }
    // libfuse returns the size an entry needs even when it does not fit, and then writes nothing.
    // A plain entry for "a.txt" takes 24 + 5 bytes, padded to 32; with 20 bytes of room it is
    // refused and `used` stays put, so the reply ends on a whole entry.
    if (needed > room) {
      return false;
    }
    used += needed;
    return true;
  };
  // Clamped before the cast, since -1 would turn into the largest unsigned position.
  const auto from = static_cast<std::uint64_t>(std::max<off_t>(offset, 0));
  if (const std::error_code error = fs.list(node_of(inode), file->fh, from, add); error) {
    reply_error(request, error);
    return;
  }
  // When no name was added `used` is 0, and the kernel takes the empty reply as the end of the
  // directory.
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
// files is then listed and examined in a few large requests. And for opens
// that need not ask the mount, which a read-only mount answers for its
// first open (nothing is opened here: a file's bytes are its entry's), so
// that reading a file takes its reads alone.
void start(void* /*data*/, fuse_conn_info* connection) {
  // Each capability is tested before it is asked for, because libfuse aborts the session when one
  // is wanted that the kernel did not offer. The AUTO flag is cleared since with it the kernel
  // chooses between plain and plus listings by itself.
  if ((connection->capable & FUSE_CAP_READDIRPLUS) != 0) {
    connection->want |= FUSE_CAP_READDIRPLUS;
    connection->want &= ~static_cast<unsigned>(FUSE_CAP_READDIRPLUS_AUTO);
  }
  if ((connection->capable & FUSE_CAP_NO_OPEN_SUPPORT) != 0) {
    connection->want |= FUSE_CAP_NO_OPEN_SUPPORT;
    kernel_can_open() = true;
  }
}

void open_file(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  FileSystem& fs = served(request);
  // Asked before the ENOSYS reply below, so that an open the file system refuses gets its own
  // error.
  if (const std::error_code error = fs.open(node_of(inode), file->flags); error) {
    reply_error(request, error);
    return;
  }
  // The handle is no identifier here, just a flag that write_file tests. The access mode is masked
  // out first: O_RDWR | O_APPEND gives 1, and O_RDONLY with any other flags gives 0.
  file->fh = (file->flags & O_ACCMODE) != O_RDONLY ? 1 : 0;  // opened for writing
  if (!fs.writable()) {
    // Without the capability the kernel would hand ENOSYS to the program as a failed open, hence
    // the test.
    if (kernel_can_open()) {
      fuse_reply_err(request, ENOSYS);  // success, and the kernel opens files itself from now
      return;
    }
    file->keep_cache = 1;  // nothing changes while mounted
  }
  fuse_reply_open(request, file);
}

// A read-only mount hands the kernel the next small files of a folder when a
// file's first bytes are asked for: a program that reads a folder's files in
// turn finds them in the kernel's cache, one request for many files instead of
// one each (the FUSE round trip is most of a small file's time). At most
// this many files, of at most this size, and this much in all, at a time.
constexpr std::size_t brought_files = 64;
constexpr std::uint64_t brought_largest = std::uint64_t{64} * 1024;
constexpr std::uint64_t brought_bytes = std::uint64_t{1024} * 1024;

// `bytes`: the reading thread's own buffer, free again once its reply is sent.
void bring_next(FileSystem& fs, Node read, std::vector<unsigned char>& bytes) {
  fuse_session* session = serving().load();
  if (session == nullptr) {
    return;
  }
  for (const Node next : fs.files_to_bring(read, brought_files, brought_largest, brought_bytes)) {
    struct stat status {};
    bytes.resize(std::max<std::size_t>(bytes.size(), brought_largest));
    std::size_t got = 0;
    if (fs.attributes(next, status) || fs.read(next, 0, {bytes.data(), bytes.size()}, got) ||
        got != static_cast<std::size_t>(status.st_size)) {
      fs.give_back(next);  // read as any file is, when asked for
      continue;
    }
    fuse_bufvec data{};  // one buffer in memory, as FUSE_BUFVEC_INIT makes it (a C literal)
    data.count = 1;
    data.buf[0].size = got;
    data.buf[0].flags = static_cast<fuse_buf_flags>(0);
    data.buf[0].mem = bytes.data();
    data.buf[0].fd = -1;
    if (fuse_lowlevel_notify_store(session, next + FUSE_ROOT_ID, 0, &data,
                                   static_cast<fuse_buf_copy_flags>(0)) != 0) {
      fs.give_back(next);  // not known to the kernel yet (no listing has shown it)
    }
  }
}

void read_file(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
               fuse_file_info* /*file*/) {
  thread_local std::vector<unsigned char> buffer;
  buffer.resize(std::max(buffer.size(), size));
  std::size_t got = 0;
  if (offset < 0) {
    fuse_reply_err(request, EINVAL);
    return;
  }
  FileSystem& fs = served(request);
  if (const std::error_code error =
          fs.read(node_of(inode), static_cast<std::uint64_t>(offset), {buffer.data(), size}, got);
      error) {
    reply_error(request, error);
    return;
  }
  fuse_reply_buf(request, reinterpret_cast<const char*>(buffer.data()), got);
  if (offset == 0 && !fs.writable()) {
    bring_next(fs, node_of(inode), buffer);
  }
}

void write_file(fuse_req_t request, fuse_ino_t inode, const char* bytes, std::size_t size,
                off_t offset, fuse_file_info* file) {
  // A handle of 0 comes from a read-only open; create_file and opens for writing set it to 1.
  if (file->fh == 0 || offset < 0) {
    fuse_reply_err(request, EBADF);
    return;
  }
  std::size_t put = 0;
  const std::error_code error =
      served(request).write(node_of(inode), static_cast<std::uint64_t>(offset),
                            {reinterpret_cast<const unsigned char*>(bytes), size}, put);
  // An error after some bytes were stored is answered with their count, as write(2) does: if 1000
  // of 4096 bytes went in before the error, the reply is 1000. The error is reported only when
  // nothing was written.
  if (error && put == 0) {
    reply_error(request, error);
    return;
  }
  fuse_reply_write(request, put);
}

void set_attributes(fuse_req_t request, fuse_ino_t inode, struct stat* wanted, int which,
                    fuse_file_info* /*file*/) {
  FileSystem& fs = served(request);
  FileSystem::Change change;
  if ((which & FUSE_SET_ATTR_MODE) != 0) {
    change.mode = wanted->st_mode;
  }
  if ((which & FUSE_SET_ATTR_UID) != 0) {
    change.owner = wanted->st_uid;
  }
  if ((which & FUSE_SET_ATTR_GID) != 0) {
    change.group = wanted->st_gid;
  }
  if ((which & FUSE_SET_ATTR_SIZE) != 0) {
    change.size = static_cast<std::uint64_t>(std::max<off_t>(wanted->st_size, 0));
  }
  // A time set to now is the file system's now, as on any other.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  if ((which & FUSE_SET_ATTR_ATIME_NOW) != 0) {
    change.access = now;
  } else if ((which & FUSE_SET_ATTR_ATIME) != 0) {
    change.access = wanted->st_atim;
  }
  if ((which & FUSE_SET_ATTR_MTIME_NOW) != 0) {
    change.modify = now;
  } else if ((which & FUSE_SET_ATTR_MTIME) != 0) {
    change.modify = wanted->st_mtim;
  }
  struct stat status {};
  if (const std::error_code error = fs.change(node_of(inode), change, status); error) {
    reply_error(request, error);
    return;
  }
  fuse_reply_attr(request, &status, fs.cache_seconds());
}

void create_file(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode,
                 fuse_file_info* file) {
  FileSystem& fs = served(request);
  Node made = 0;
  struct stat status {};
  if (const std::error_code error = fs.create(node_of(parent), name, made, status, mode); error) {
    reply_error(request, error);
    return;
  }
  file->fh = 1;  // opened for writing
  const fuse_entry_param entry = entry_of(fs, made, status);
  fuse_reply_create(request, &entry, file);
}

void make_directory(fuse_req_t request, fuse_ino_t parent, const char* name, mode_t mode) {
  Node made = 0;
  struct stat status {};
  const std::error_code error =
      served(request).make_directory(node_of(parent), name, made, status, mode);
  reply_entry(request, error, made, status);
}

void remove_file(fuse_req_t request, fuse_ino_t parent, const char* name) {
  reply_error(request, served(request).remove_file(node_of(parent), name));
}

void remove_directory(fuse_req_t request, fuse_ino_t parent, const char* name) {
  reply_error(request, served(request).remove_directory(node_of(parent), name));
}

void rename_node(fuse_req_t request, fuse_ino_t parent, const char* name, fuse_ino_t new_parent,
                 const char* new_name, unsigned int flags) {
  FileSystem& fs = served(request);
  // Comes before the flag test so that a read-only mount answers EROFS whatever the flags are.
  if (!fs.writable()) {
    fuse_reply_err(request, EROFS);
  } else if ((flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) != 0) {
    fuse_reply_err(request, EINVAL);  // an exchange has no place in an archive's table
  } else {
    reply_error(request, fs.rename(node_of(parent), name, node_of(new_parent), new_name,
                                   (flags & RENAME_NOREPLACE) != 0));
  }
}

void release_file(fuse_req_t request, fuse_ino_t inode, fuse_file_info* /*file*/) {
  // Goes by node, since the handle does not say which open is ending; the file system counts the
  // opens of each file.
  served(request).release(node_of(inode));
  fuse_reply_err(request, 0);
}

void file_system_status(fuse_req_t request, fuse_ino_t /*inode*/) {
  const struct statvfs status = served(request).status();
  fuse_reply_statfs(request, &status);
}

// No file has extended attributes: the list is empty and each is missing,
// as on a file with none; none can be set.
void list_attributes(fuse_req_t request, fuse_ino_t /*inode*/, size_t size) {
  if (size == 0) {
    fuse_reply_xattr(request, 0);
  } else {
    fuse_reply_buf(request, nullptr, 0);
  }
}

void get_attribute(fuse_req_t request, fuse_ino_t /*inode*/, const char* /*name*/,
                   size_t /*size*/) {
  fuse_reply_err(request, ENODATA);
}

void set_attribute(fuse_req_t request, fuse_ino_t /*inode*/, const char* /*name*/,
                   const char* /*value*/, size_t /*size*/, int /*flags*/) {
  fuse_reply_err(request, served(request).writable() ? ENOTSUP : EROFS);
}

void remove_attribute(fuse_req_t request, fuse_ino_t /*inode*/, const char* /*name*/) {
  fuse_reply_err(request, served(request).writable() ? ENODATA : EROFS);
}

void allocate(fuse_req_t request, fuse_ino_t inode, int mode, off_t offset, off_t length,
              fuse_file_info* /*file*/) {
  reply_error(request,
              served(request).allocate(node_of(inode), mode,
                                       static_cast<std::uint64_t>(std::max<off_t>(offset, 0)),
                                       static_cast<std::uint64_t>(std::max<off_t>(length, 0))));
}

// This and make_hard_link ignore their arguments because no link can be an entry. Having handlers
// lets the file system choose the error, where libfuse would answer ENOSYS.
void make_symbolic_link(fuse_req_t request, const char* /*target*/, fuse_ino_t /*parent*/,
                        const char* /*name*/) {
  reply_error(request, served(request).make_link());
}

void make_hard_link(fuse_req_t request, fuse_ino_t /*inode*/, fuse_ino_t /*parent*/,
                    const char* /*name*/) {
  reply_error(request, served(request).make_link());
}

}  // namespace

void serve_in(fuse_session* session) { serving().store(session); }

fuse_lowlevel_ops fuse_operations() {
  fuse_lowlevel_ops operations{};
  operations.init = start;
  operations.lookup = look_up;
  operations.getattr = get_attributes;
  operations.opendir = open_directory;
  operations.releasedir = release_directory;
  operations.readdir = list_directory;
  operations.readdirplus = list_directory_plus;
  operations.open = open_file;
  operations.read = read_file;
  operations.release = release_file;
  // No flush: nothing waits for a close, and the kernel, told ENOSYS once, stops asking.
  operations.statfs = file_system_status;
  operations.write = write_file;
  operations.setattr = set_attributes;
  operations.create = create_file;
  operations.mkdir = make_directory;
  operations.unlink = remove_file;
  operations.rmdir = remove_directory;
  operations.rename = rename_node;
  operations.symlink = make_symbolic_link;
  operations.link = make_hard_link;
  operations.listxattr = list_attributes;
  operations.getxattr = get_attribute;
  operations.setxattr = set_attribute;
  operations.removexattr = remove_attribute;
  operations.fallocate = allocate;
  return operations;
}

}  // namespace tovrik::mount
