// tovrik-tool mount: an archive as a folder, through FUSE's low-level (inode)
// interface. The folder shows what `extract` would write into an empty
// directory (extracted_tree); a file's bytes are read from the archive where
// its entry lies, so any part of any entry is one read away. Read-only: the
// kernel answers every write with EROFS.
//
// Inodes are the tree's node numbers plus one, so the root is FUSE_ROOT_ID;
// nothing changes while mounted, so the kernel may keep names, attributes and
// pages as long as it likes, and lookups are not counted.
#define FUSE_USE_VERSION 34
#include <fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "commands.hpp"
#include "format/archive_layout.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "tovrik/tree.hpp"

namespace tovrik::tool {

namespace {

constexpr double forever = 365.0 * 24 * 3600;  // how long the kernel may keep what it was told

// What a mounted archive serves from.
struct Mounted {
  Archive archive;
  std::vector<TreeNode> nodes;
  struct stat archive_status {};
  mode_t file_mode = 0;       // as a new file gets them
  mode_t directory_mode = 0;  // as a new directory gets them
  std::vector<unsigned char> buffer;
};

Mounted& mounted(fuse_req_t request) { return *static_cast<Mounted*>(fuse_req_userdata(request)); }

fuse_ino_t inode_of(std::uint32_t node) { return node + FUSE_ROOT_ID; }

const TreeNode* node_at(const Mounted& m, fuse_ino_t inode) {
  return inode >= FUSE_ROOT_ID && inode - FUSE_ROOT_ID < m.nodes.size()
             ? &m.nodes[inode - FUSE_ROOT_ID]
             : nullptr;
}

struct stat attributes(const Mounted& m, std::uint32_t node) {
  struct stat status {};
  const TreeNode& at = m.nodes[node];
  status.st_ino = inode_of(node);
  status.st_uid = ::getuid();
  status.st_gid = ::getgid();
  status.st_atim = m.archive_status.st_mtim;
  status.st_mtim = m.archive_status.st_mtim;
  status.st_ctim = m.archive_status.st_mtim;
  status.st_blksize = 4096;
  if (at.entry) {
    const Entry& entry = m.archive.entries()[*at.entry];
    status.st_mode = S_IFREG | m.file_mode;
    status.st_nlink = 1;
    status.st_size = static_cast<off_t>(entry.size);
    status.st_blocks = static_cast<blkcnt_t>((entry.size + 511) / 512);
  } else {
    status.st_mode = S_IFDIR | m.directory_mode;
    status.st_nlink = 2 + static_cast<nlink_t>(std::count_if(
                              at.children.begin(), at.children.end(),
                              [&](const auto& child) { return !m.nodes[child.second].entry; }));
  }
  return status;
}

fuse_entry_param entry_of(const Mounted& m, std::uint32_t node) {
  fuse_entry_param entry{};
  entry.ino = inode_of(node);
  entry.generation = 1;
  entry.attr = attributes(m, node);
  entry.attr_timeout = forever;
  entry.entry_timeout = forever;
  return entry;
}

void look_up(fuse_req_t request, fuse_ino_t parent, const char* name) {
  const Mounted& m = mounted(request);
  const TreeNode* directory = node_at(m, parent);
  if (directory == nullptr || directory->entry) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  const auto found = directory->children.find(name);
  if (found == directory->children.end()) {
    fuse_entry_param none{};  // no such name, and the kernel may remember that too
    none.entry_timeout = forever;
    fuse_reply_entry(request, &none);
    return;
  }
  const fuse_entry_param entry = entry_of(m, found->second);
  fuse_reply_entry(request, &entry);
}

void get_attributes(fuse_req_t request, fuse_ino_t inode, fuse_file_info* /*file*/) {
  const Mounted& m = mounted(request);
  if (node_at(m, inode) == nullptr) {
    fuse_reply_err(request, ENOENT);
    return;
  }
  const struct stat status = attributes(m, static_cast<std::uint32_t>(inode - FUSE_ROOT_ID));
  fuse_reply_attr(request, &status, forever);
}

void open_directory(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const TreeNode* node = node_at(mounted(request), inode);
  if (node == nullptr || node->entry) {
    fuse_reply_err(request, node == nullptr ? ENOENT : ENOTDIR);
    return;
  }
  file->cache_readdir = 1;
  file->keep_cache = 1;
  fuse_reply_open(request, file);
}

// A directory's listing from position `offset` on: ".", "..", then its
// children by name; with `plus`, each with its attributes.
void read_directory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                    bool plus) {
  const Mounted& m = mounted(request);
  const TreeNode* node = node_at(m, inode);
  if (node == nullptr || node->entry) {
    fuse_reply_err(request, ENOTDIR);
    return;
  }
  const auto self = static_cast<std::uint32_t>(inode - FUSE_ROOT_ID);
  std::vector<char> buffer(size);
  std::size_t used = 0;
  off_t position = 0;
  const auto add = [&](const char* name, std::uint32_t at) {
    ++position;
    if (position <= offset) {
      return true;
    }
    const std::size_t room = buffer.size() - used;
    std::size_t needed = 0;
    if (plus) {
      fuse_entry_param entry = entry_of(m, at);
      needed = fuse_add_direntry_plus(request, buffer.data() + used, room, name, &entry, position);
    } else {
      const struct stat status = attributes(m, at);
      needed = fuse_add_direntry(request, buffer.data() + used, room, name, &status, position);
    }
    if (needed > room) {
      return false;
    }
    used += needed;
    return true;
  };
  if (add(".", self) && add("..", node->parent)) {
    for (const auto& [name, child] : node->children) {
      if (!add(name.c_str(), child)) {
        break;
      }
    }
  }
  fuse_reply_buf(request, buffer.data(), used);
}

void list_directory(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                    fuse_file_info* /*file*/) {
  read_directory(request, inode, size, offset, false);
}

void list_directory_plus(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
                         fuse_file_info* /*file*/) {
  read_directory(request, inode, size, offset, true);
}

void open_file(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  const TreeNode* node = node_at(mounted(request), inode);
  if (node == nullptr || !node->entry) {
    fuse_reply_err(request, node == nullptr ? ENOENT : EISDIR);
    return;
  }
  if ((file->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(request, EROFS);
    return;
  }
  file->keep_cache = 1;  // the bytes never change while mounted
  fuse_reply_open(request, file);
}

void read_file(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset,
               fuse_file_info* /*file*/) {
  Mounted& m = mounted(request);
  const TreeNode* node = node_at(m, inode);
  if (node == nullptr || !node->entry || offset < 0) {
    fuse_reply_err(request, EINVAL);
    return;
  }
  m.buffer.resize(std::max(m.buffer.size(), size));
  try {
    const std::size_t got =
        m.archive.read(m.archive.entries()[*node->entry], static_cast<std::uint64_t>(offset),
                       m.buffer.data(), size);
    fuse_reply_buf(request, reinterpret_cast<const char*>(m.buffer.data()), got);
  } catch (const Error& failure) {
    fuse_reply_err(request, failure.code() ? failure.code().value() : EIO);
  }
}

void file_system_status(fuse_req_t request, fuse_ino_t /*inode*/) {
  const Mounted& m = mounted(request);
  struct statvfs status {};
  status.f_bsize = 4096;
  status.f_frsize = 4096;
  status.f_blocks = static_cast<fsblkcnt_t>((m.archive.file_size() + 4095) / 4096);
  status.f_files = m.nodes.size();
  status.f_namemax = layout::name_size;
  fuse_reply_statfs(request, &status);
}

// The last thing libfuse said, for the message of a mount that fails.
std::string& last_library_message() {
  static std::string message;
  return message;
}

void keep_library_message(enum fuse_log_level /*level*/, const char* format, va_list args) {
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
    if (handling_signals) {
      fuse_remove_signal_handlers(session);
    }
    if (mounted) {
      fuse_session_unmount(session);
    }
    if (session != nullptr) {
      fuse_session_destroy(session);
    }
  }
};

mode_t created_mode(mode_t requested) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return requested & ~mask;
}

}  // namespace

bool mount_available() { return true; }

int mount(const MountRequest& request, const Console& /*console*/) {
  Archive archive = open_archive(request.archive);
  const std::filesystem::path point = std::filesystem::absolute(request.directory);
  std::error_code error;
  const std::optional<platform::FileStatus> found = platform::status_of(point, error);
  if (!found || !found->is_directory) {
    throw Error(request.directory,
                found ? std::make_error_code(std::errc::not_a_directory) : error);
  }
  auto served = std::make_unique<Mounted>(Mounted{
      .archive = std::move(archive),
      .nodes = {},
      .archive_status = {},
      .file_mode = created_mode(0666),
      .directory_mode = created_mode(0777),
      .buffer = {},
  });
  served->nodes = extracted_tree(served->archive);
  if (::stat(served->archive.path().c_str(), &served->archive_status) != 0) {
    throw Error(request.archive, std::error_code(errno, std::generic_category()));
  }

  fuse_lowlevel_ops operations{};
  operations.lookup = look_up;
  operations.getattr = get_attributes;
  operations.opendir = open_directory;
  operations.readdir = list_directory;
  operations.readdirplus = list_directory_plus;
  operations.open = open_file;
  operations.read = read_file;
  operations.statfs = file_system_status;

  const std::string name = "fsname=" + std::filesystem::absolute(served->archive.path()).string();
  std::vector<std::string> options = {"tovrik-tool", "-o", "ro,default_permissions,subtype=tovrik",
                                      "-o", name};
  std::vector<char*> argv;
  for (std::string& option : options) {
    argv.push_back(option.data());
  }
  fuse_args arguments = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const std::unique_ptr<fuse_args, void (*)(fuse_args*)> arguments_held(&arguments,
                                                                         fuse_opt_free_args);
  fuse_set_log_func(keep_library_message);
  Session session;
  session.session = fuse_session_new(&arguments, &operations, sizeof(operations), served.get());
  if (session.session == nullptr) {
    throw Error(request.directory, "cannot start a file system: " + last_library_message());
  }
  if (fuse_set_signal_handlers(session.session) != 0) {
    throw Error(request.directory, "cannot handle signals");
  }
  session.handling_signals = true;
  if (fuse_session_mount(session.session, point.c_str()) != 0) {
    throw Error(request.directory, "cannot be mounted on: " + last_library_message());
  }
  session.mounted = true;
  if (fuse_daemonize(request.foreground ? 1 : 0) != 0) {
    throw Error(request.directory, "cannot go into the background");
  }
  if (fuse_session_loop(session.session) < 0) {
    throw Error(request.directory, "the file system ended with an error");
  }
  return status_success;
}

}  // namespace tovrik::tool
