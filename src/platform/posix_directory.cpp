// Directory handles on POSIX systems: an O_PATH descriptor per directory and
// the *at calls relative to it. A path of several components is resolved by
// Linux's openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS |
// RESOLVE_NO_MAGICLINKS where the kernel has it, and otherwise by openat with
// O_NOFOLLOW | O_DIRECTORY one component at a time.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <string_view>

#include "platform/directory.hpp"
#include "posix_status.hpp"

#if defined(__linux__)
#include <sys/syscall.h>

#include <cstdio>  // RENAME_EXCHANGE
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>  // RESOLVE_BENEATH and the rest, where the kernel has openat2
#endif
#endif

namespace tovrik::platform {

namespace {

int descriptor(const File& file) { return static_cast<int>(file.handle()); }

// Descriptors of directories are only ever a base for other calls.
constexpr int directory_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::atomic<bool> single_call_allowed{true};  // NOLINT(*-avoid-non-const-global-variables)
#ifdef RESOLVE_BENEATH
std::atomic<bool> openat2_works{true};  // NOLINT(*-avoid-non-const-global-variables)
#endif

template <class Call>
int retrying(Call call) {
  int result = -1;
  do {
    result = call();
  } while (result < 0 && errno == EINTR && !stop_interrupted_call());
  return result;
}

// One component below `from`, never a link.
int open_component(int from, const char* name) {
  return retrying([&] { return ::openat(from, name, directory_flags); });
}

#ifdef RESOLVE_BENEATH
// The whole relative path in one call; -1 with errno ENOSYS where the kernel
// (or a sandbox) does not offer openat2.
int open_beneath(int from, const char* relative) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(directory_flags) & ~std::uint64_t{O_NOFOLLOW};
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return retrying(
      [&] { return static_cast<int>(::syscall(SYS_openat2, from, relative, &how, sizeof how)); });
}
#endif

}  // namespace

void set_resolution(Resolution resolution) {
  single_call_allowed = resolution == Resolution::single_call_where_available;
}

Directory Directory::open(const Path& path, std::error_code& error) {
  const int opened =
      retrying([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); });
  error = opened < 0 ? last_error() : std::error_code{};
  return Directory(File(opened));
}

Directory Directory::open_directory(const Path& relative, std::error_code& error) const {
  error.clear();
  if (std::any_of(relative.begin(), relative.end(),
                  [](const Path& part) { return part == ".."; })) {
    error = std::make_error_code(std::errc::invalid_argument);
    return {};
  }
#ifdef RESOLVE_BENEATH
  if (single_call_allowed && openat2_works) {
    const int opened = open_beneath(descriptor(handle_), relative.c_str());
    if (opened >= 0) {
      return Directory(File(opened));
    }
    if (errno != ENOSYS && errno != EPERM) {  // EPERM: a sandbox that filters it
      error = last_error();
      return {};
    }
    openat2_works = false;
  }
#endif
  File current;
  int from = descriptor(handle_);
  for (const Path& part : relative) {
    File next(open_component(from, part.c_str()));
    if (!next.is_open()) {
      // O_NOFOLLOW | O_DIRECTORY answers a link with "not a directory"; say what it is.
      error = last_error();
      struct stat status {};
      if (::fstatat(from, part.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode)) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      }
      return {};
    }
    current = std::move(next);
    from = descriptor(current);
  }
  if (!current.is_open()) {  // "" or ".": this directory again
    current = File(open_component(descriptor(handle_), "."));
    error = current.is_open() ? std::error_code{} : last_error();
  }
  return Directory(std::move(current));
}

std::error_code Directory::make_directory(const Path& name) const {
  return ::mkdirat(descriptor(handle_), name.c_str(), 0777) == 0 ? std::error_code{} : last_error();
}

std::error_code Directory::make_private_directory(const Path& name) const {
  return ::mkdirat(descriptor(handle_), name.c_str(), 0700) == 0 ? std::error_code{} : last_error();
}

File Directory::create_file(const Path& name, std::uint32_t permissions,
                            std::error_code& error) const {
  const int opened = retrying([&] {
    return ::openat(descriptor(handle_), name.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(permissions));
  });
  error = opened < 0 ? last_error() : std::error_code{};
  return File(opened);
}

File Directory::create_unnamed(std::uint32_t permissions, std::error_code& error) const {
#ifdef O_TMPFILE
  const int opened = retrying([&] {
    return ::openat(descriptor(handle_), ".", O_RDWR | O_TMPFILE | O_CLOEXEC,
                    static_cast<mode_t>(permissions));
  });
  error = opened < 0 ? last_error() : std::error_code{};
  return File(opened);
#else
  static_cast<void>(permissions);
  error = std::make_error_code(std::errc::operation_not_supported);
  return {};
#endif
}

std::error_code Directory::link_unnamed(const File& file, const Path& name) const {
  // By the descriptor itself, which newer kernels let the file's opener do
  // and older ones only a privileged process (the others are told ENOENT);
  // else through /proc, which any user may do where /proc is mounted.
  if (::linkat(descriptor(file), "", descriptor(handle_), name.c_str(), AT_EMPTY_PATH) == 0) {
    return {};
  }
  if (errno != ENOENT && errno != EPERM) {
    return last_error();
  }
  const std::string through_proc = "/proc/self/fd/" + std::to_string(descriptor(file));
  return ::linkat(AT_FDCWD, through_proc.c_str(), descriptor(handle_), name.c_str(),
                  AT_SYMLINK_FOLLOW) == 0
             ? std::error_code{}
             : last_error();
}

File Directory::open_file(const Path& name, std::error_code& error) const {
  const int opened = retrying([&] {
    return ::openat(descriptor(handle_), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  });
  error = opened < 0 ? last_error() : std::error_code{};
  return File(opened);
}

File Directory::open_for_update(const Path& name, std::error_code& error) const {
  const int opened = retrying([&] {
    return ::openat(descriptor(handle_), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  });
  error = opened < 0 ? last_error() : std::error_code{};
  return File(opened);
}

std::error_code Directory::rename(const Path& from, const Path& to) const {
  const int at = descriptor(handle_);
  return ::renameat(at, from.c_str(), at, to.c_str()) == 0 ? std::error_code{} : last_error();
}

std::error_code Directory::replace(const Path& from, const Path& to, File* old) const {
#ifdef RENAME_EXCHANGE
  const int at = descriptor(handle_);
  if (::syscall(SYS_renameat2, at, from.c_str(), at, to.c_str(), RENAME_EXCHANGE) == 0) {
    // The old file now has from's name. Anything but a file or link (a
    // directory put there meanwhile) is swapped back and left alone. A name
    // already gone is the old file gone: under a temporary's name, unheld,
    // another run's sweep may take it first.
    File held;
    if (old != nullptr) {
      held = File(::openat(at, from.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    }
    if (::unlinkat(at, from.c_str(), 0) == 0 || errno == ENOENT) {
      if (old != nullptr) {
        *old = std::move(held);
      }
      return {};
    }
    const std::error_code error = last_error();
    ::syscall(SYS_renameat2, at, from.c_str(), at, to.c_str(), RENAME_EXCHANGE);
    return error;
  }
  // Nothing at `to` yet, or a file system that cannot swap: a plain rename.
#endif
  return rename(from, to);
}

std::error_code Directory::remove(const Path& name) const {
  return ::unlinkat(descriptor(handle_), name.c_str(), 0) == 0 ? std::error_code{} : last_error();
}

std::error_code Directory::rename_new(const Path& from, const Path& to) const {
  const int at = descriptor(handle_);
#ifdef RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, at, from.c_str(), at, to.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS) {  // those: a file system without the flag
    return last_error();
  }
#endif
  // A second name that cannot replace anything, then the first one goes.
  if (::linkat(at, from.c_str(), at, to.c_str(), 0) != 0) {
    return last_error();
  }
  static_cast<void>(::unlinkat(at, from.c_str(), 0));
  return {};
}

std::error_code Directory::hold(const File& file, const Path& name) const {
  if (const std::error_code error = lock_for_writing(file); error) {
    return error;
  }
  if (name.empty()) {
    return {};
  }
  // A sweep may have taken the name between the file's creation and the
  // lock: then the name leads elsewhere, or nowhere.
  struct stat named {};
  struct stat held {};
  if (::fstatat(descriptor(handle_), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(descriptor(file), &held) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino) {
    return std::make_error_code(std::errc::file_exists);
  }
  return {};
}

bool Directory::remove_unheld(const Path& name, std::error_code& error) const {
  error.clear();
  // Never waits: a FIFO under the name opens at once, and is then no regular
  // file. Open for writing, as an exclusive lock needs where flock is a
  // byte-range lock underneath (NFS).
  const File found(retrying([&] {
    return ::openat(descriptor(handle_), name.c_str(),
                    O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  }));
  if (!found.is_open()) {
    if (errno != ELOOP && errno != ENOENT && errno != EISDIR) {
      error = last_error();
    }
    return false;
  }
  struct stat opened {};
  if (::fstat(descriptor(found), &opened) != 0) {
    error = last_error();
    return false;
  }
  if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
    return false;
  }
  if (const std::error_code locked = lock_for_writing(found); locked) {
    if (locked != std::errc::resource_unavailable_try_again) {
      error = locked;
    }
    return false;  // held: its maker is still at work
  }
  // Locked now, so no maker can take it up again; the name must still be this file's.
  struct stat named {};
  if (::fstatat(descriptor(handle_), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      named.st_dev != opened.st_dev || named.st_ino != opened.st_ino) {
    return false;
  }
  if (::unlinkat(descriptor(handle_), name.c_str(), 0) != 0) {
    error = last_error();
    return false;
  }
  return true;
}

std::optional<NameStatus> Directory::status_of(const Path& name, std::error_code& error) const {
  struct stat status {};
  error.clear();
  if (::fstatat(descriptor(handle_), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) {
      return NameStatus{};
    }
    error = last_error();
    return std::nullopt;
  }
  return NameStatus{.kind = kind_from(status), .status = status_from(status)};
}

std::vector<Path> Directory::names(std::error_code& error, bool (*wanted)(const Path&)) const {
  std::vector<Path> found;
  // An O_PATH descriptor cannot be read; a second open of the same directory can.
  const int readable = retrying(
      [&] { return ::openat(descriptor(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (readable < 0) {
    error = last_error();
    return found;
  }
  const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(readable), &::closedir);
  if (!listing) {
    error = last_error();
    ::close(readable);
    return found;
  }
  error.clear();
  for (;;) {
    errno = 0;  // readdir says an error only through errno
    const dirent* next = ::readdir(listing.get());
    if (next == nullptr) {
      break;
    }
    const std::string_view name(static_cast<const char*>(next->d_name));
    if (name != "." && name != "..") {
      Path path(name);
      if (wanted == nullptr || wanted(path)) {
        found.push_back(std::move(path));
      }
    }
  }
  if (errno != 0) {
    error = last_error();
  }
  return found;
}

std::optional<Path> Directory::read_link(const Path& name, std::error_code& error) const {
  std::array<char, 4096> target{};
  const ssize_t length =
      ::readlinkat(descriptor(handle_), name.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) == target.size()) {
    error = length < 0 ? last_error() : std::make_error_code(std::errc::filename_too_long);
    return std::nullopt;
  }
  error.clear();
  return Path(std::string(target.data(), static_cast<std::size_t>(length)));
}

std::error_code Directory::check_writable(const Path& name) const {
  if (::faccessat(descriptor(handle_), name.c_str(), W_OK, AT_EACCESS) != 0) {
    return last_error();  // an immutable file too: "Operation not permitted"
  }
#if defined(STATX_ATTR_APPEND)
  // An append-only file may be written to its end but not replaced, which
  // the access check does not say.
  struct statx status {};
  if (::statx(descriptor(handle_), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) ==
          0 &&
      (status.stx_attributes & STATX_ATTR_APPEND) != 0) {
    return std::make_error_code(std::errc::operation_not_permitted);
  }
#endif
  return {};
}

std::error_code Directory::check_may_create() const {
  // A file is made in a directory that may be written and searched.
  return ::faccessat(descriptor(handle_), ".", W_OK | X_OK, AT_EACCESS) == 0 ? std::error_code{}
                                                                             : last_error();
}

std::error_code Directory::sync() const {
  // An O_PATH descriptor cannot be flushed; the directory opened for reading can.
  const File readable(retrying(
      [&] { return ::openat(descriptor(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!readable.is_open()) {
    return last_error();
  }
  return sync_to_disk(readable);
}

std::error_code set_owner(const File& file, std::uint32_t owner, std::uint32_t group) {
  return ::fchown(descriptor(file), static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0
             ? std::error_code{}
             : last_error();
}

}  // namespace tovrik::platform
