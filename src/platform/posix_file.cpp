// The system layer on POSIX systems: descriptors, pread and write, fsync, stat.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <string>

#if defined(__linux__)
#include <linux/capability.h>
#include <sys/syscall.h>
#endif

#include "format/text_masking.hpp"
#include "platform/file.hpp"
#include "posix_status.hpp"

namespace tovrik::platform {

namespace {

// The most one system call is asked to move; keeps the count within ssize_t.
constexpr std::size_t max_transfer = std::numeric_limits<int>::max();

int descriptor(const File& file) { return static_cast<int>(file.handle()); }

// NOLINTNEXTLINE(*-avoid-non-const-global-variables): set once by the host
std::atomic<InterruptedCallCheck> interrupted_call_check{nullptr};

// Shared by the three opening functions below, which differ only in their flags. An open broken
// off by a signal is tried again unless the host's check says to stop; EINTR then reaches the
// caller as the error. A successful open resets the error to an empty one.
File open_file(const Path& path, int flags, std::error_code& error) {
  int opened = -1;
  do {
    // O_CLOEXEC is part of the open itself, so a program started from another thread at that
    // moment can't inherit the descriptor. The mode 0666 counts only when a file is created, and
    // the process's umask is taken off it.
    opened = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (opened < 0 && errno == EINTR && !stop_interrupted_call());
  error = opened < 0 ? last_error() : std::error_code{};
  return File(opened);
}

}  // namespace

// The pointer is atomic, so it may be set while other threads are inside system calls. Passing
// null puts back the default, under which interrupted calls are repeated.
void set_interrupted_call_check(InterruptedCallCheck check) { interrupted_call_check = check; }

bool stop_interrupted_call() {
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread replaces it in between.
  const InterruptedCallCheck check = interrupted_call_check;
  return check != nullptr && check();
}

std::error_code File::close() {
  if (!is_open()) {
    return {};
  }
  // The descriptor is released even when close reports an error; never retry.
  const int result = ::close(static_cast<int>(handle_));
  // Cleared whatever close returned, so a second close does nothing and can't hit a descriptor
  // number that has since been given to another file.
  handle_ = invalid;
  // EINTR counts as success, because the descriptor is gone by then.
  return result == 0 || errno == EINTR ? std::error_code{} : last_error();
}

std::vector<Path> arguments(int argc, char** argv) {
  // Skips the program's name. With argc 3 the range is argv[1] to argv[2]; with argc 0, min gives
  // 0 and the range is empty instead of running backwards.
  return {argv + std::min(argc, 1), argv + argc};
}

Path entry_path(std::string_view name) { return {name}; }

// The optional always holds a value here, since a path's native form is already its bytes.
std::optional<std::string> entry_name_of(const Path& path) { return path.native(); }

std::string display(const Path& path) { return path.native(); }

Path path_from_display(std::string_view text) { return {text}; }

File open_for_reading(const Path& path, std::error_code& error) {
  return open_file(path, O_RDONLY, error);
}

File create_for_writing(const Path& path, std::error_code& error) {
  return open_file(path, O_WRONLY | O_CREAT | O_TRUNC, error);
}

// O_EXCL makes an existing name fail with EEXIST, so of several processes creating the same name
// only one succeeds.
File create_new(const Path& path, std::error_code& error) {
  return open_file(path, O_WRONLY | O_CREAT | O_EXCL, error);
}

// Reads until the buffer is full, the file ends or a call fails, without moving the file's offset.
// Fewer bytes with no error mean the end was reached: for a 10-byte file, 8 bytes wanted at
// position 6 give 4 bytes, then a pread at 10 returns 0 and ends the loop. After an error, bytes
// still tells how much was read before it.
IoResult read_at(const File& file, std::span<unsigned char> buffer, std::uint64_t position) {
  IoResult result;
  while (result.bytes < buffer.size()) {
    // A request for 3,000,000,000 bytes asks for 2,147,483,647 first, then for what remains.
    const std::size_t wanted = std::min(buffer.size() - result.bytes, max_transfer);
    const ssize_t got = ::pread(descriptor(file), buffer.data() + result.bytes, wanted,
                                static_cast<off_t>(position + result.bytes));
    // If the check says to stop, control falls to the next test, which ends the read with an
    // error.
    if (got < 0 && errno == EINTR && !stop_interrupted_call()) {
      continue;
    }
    if (got <= 0) {
      result.error = got < 0 ? last_error() : std::error_code{};
      break;
    }
    result.bytes += static_cast<std::size_t>(got);
  }
  return result;
}

namespace {

// Loops because write may take only part of the data; bytes counts what was written even when an
// error follows. Unlike read_at, it repeats an interrupted call without asking the host's check.
IoResult write_descriptor(int to, const void* bytes, std::size_t size) {
  const auto* data = static_cast<const char*>(bytes);
  IoResult result;
  while (result.bytes < size) {
    const std::size_t wanted = std::min(size - result.bytes, max_transfer);
    const ssize_t put = ::write(to, data + result.bytes, wanted);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      // A write that moves nothing would never finish; call it an I/O error.
      result.error = put < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      break;
    }
    result.bytes += static_cast<std::size_t>(put);
  }
  return result;
}

}  // namespace

IoResult write_all(const File& file, std::span<const unsigned char> data) {
  return write_descriptor(descriptor(file), data.data(), data.size());
}

// The positioned counterpart of write_all: pwrite leaves the file's offset alone, and each round
// continues at position plus the bytes already written.
IoResult write_at(const File& file, std::span<const unsigned char> data, std::uint64_t position) {
  IoResult result;
  while (result.bytes < data.size()) {
    const std::size_t wanted = std::min(data.size() - result.bytes, max_transfer);
    const ssize_t put = ::pwrite(descriptor(file), data.data() + result.bytes, wanted,
                                 static_cast<off_t>(position + result.bytes));
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      result.error = put < 0 ? last_error() : std::make_error_code(std::errc::io_error);
      break;
    }
    result.bytes += static_cast<std::size_t>(put);
  }
  return result;
}

std::error_code set_size(const File& file, std::uint64_t size) {
  return ::ftruncate(descriptor(file), static_cast<off_t>(size)) == 0 ? std::error_code{}
                                                                      : last_error();
}

std::optional<std::uint64_t> available_space(const File& file) {
  struct statvfs disk {};
  if (::fstatvfs(descriptor(file), &disk) != 0) {
    return std::nullopt;
  }
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of
  // 4096 bytes give 4,096,000. It is widened to 64 bits before multiplying, so a narrower block
  // count can't overflow.
  return std::uint64_t{disk.f_bavail} * disk.f_frsize;
}

bool is_out_of_room(const std::error_code& error) {
  // Matches a full disk and an exhausted quota alike. The numbers are errno values, so they are
  // compared only within the generic category.
  return error.category() == std::generic_category() &&
         (error.value() == ENOSPC || error.value() == EDQUOT);
}

std::error_code sync_to_disk(const File& file) {
  // Covers the file, not the directory entry that names it; that is why NewFile::keep_as also
  // syncs the directory after its rename.
  return ::fsync(descriptor(file)) == 0 ? std::error_code{} : last_error();
}

// Makes one transfer, which may move less than size, so the caller has to go on from the count
// returned. Reading starts at position and leaves the source's offset alone, while writing happens
// at the target's own offset and advances it. Zero bytes without an error mean there was nothing
// left to copy.
IoResult copy_within_system(const File& from, std::uint64_t position, const File& to,
                            std::size_t size) {
#ifdef __linux__
  auto offset = static_cast<loff_t>(position);
  ssize_t copied = -1;
  do {
    copied = ::copy_file_range(descriptor(from), &offset, descriptor(to), nullptr,
                               std::min(size, max_transfer), 0);
  } while (copied < 0 && errno == EINTR && !stop_interrupted_call());
  if (copied >= 0) {
    return {.bytes = static_cast<std::size_t>(copied), .error = {}};
  }
  // These errors mean that the kernel or this pair of files can't be served this way, as with
  // EXDEV across file systems. They become not_supported, which tells the caller to copy by other
  // means; other errors are passed on as they are.
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    return {.bytes = 0, .error = last_error()};
  }
#else
  static_cast<void>(from);
  static_cast<void>(position);
  static_cast<void>(to);
  static_cast<void>(size);
#endif
  return {.bytes = 0, .error = std::make_error_code(std::errc::not_supported)};
}

// Only starts the write-out and gives no durability by itself. On Linux a size of 0 means through
// to the end of the file.
void begin_writeback(const File& file, std::uint64_t position, std::uint64_t size) {
#if defined(__linux__)
  // Errors are of no interest: sync_to_disk reports what the device refuses.
  static_cast<void>(::sync_file_range(descriptor(file), static_cast<off_t>(position),
                                      static_cast<off_t>(size), SYNC_FILE_RANGE_WRITE));
#else
  static_cast<void>(file);
  static_cast<void>(position);
  static_cast<void>(size);
#endif
}

// Both descriptors refer to the same open file, so they share its offset and any lock taken by
// lock_for_writing.
File duplicate(const File& file, std::error_code& error) {
  File second(::fcntl(descriptor(file), F_DUPFD_CLOEXEC, 0));
  error = second.is_open() ? std::error_code{} : last_error();
  return second;
}

// Never waits: a lock held elsewhere comes back at once as resource_unavailable_try_again. The
// lock is advisory, so it holds off only programs that also call flock.
std::error_code lock_for_writing(const File& file) {
  if (::flock(descriptor(file), LOCK_EX | LOCK_NB) != 0) {
    return errno == EWOULDBLOCK ? std::make_error_code(std::errc::resource_unavailable_try_again)
                                : last_error();
  }
  return {};
}

std::optional<FileStatus> status_of(const File& file) {
  struct stat status {};
  if (::fstat(descriptor(file), &status) != 0) {
    return std::nullopt;
  }
  return status_from(status);
}

// Follows symbolic links, unlike kind_of.
std::optional<FileStatus> status_of(const Path& path, std::error_code& error) {
#ifdef STATX_ATTR_APPEND
  // statx also tells the file's attributes, which stat does not.
  struct statx status {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS, &status) != 0) {
    error = last_error();
    return std::nullopt;
  }
  error.clear();
  // Times are joined into nanoseconds since the epoch: 5 seconds and 20 nanoseconds become
  // 5,000,000,020. The mask 07777 keeps the permission bits with set-user-ID, set-group-ID and
  // sticky, and drops the file type.
  return FileStatus{
      .identity = {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino},
      .type = type_from(status.stx_mode),
      .size = status.stx_size,
      .permissions = status.stx_mode & 07777U,
      .owner = status.stx_uid,
      .group = status.stx_gid,
      .modify_time =
          std::int64_t{status.stx_mtime.tv_sec} * 1'000'000'000 + status.stx_mtime.tv_nsec,
      .change_time =
          std::int64_t{status.stx_ctime.tv_sec} * 1'000'000'000 + status.stx_ctime.tv_nsec,
      .append_only = (status.stx_attributes & STATX_ATTR_APPEND) != 0};
#else
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    error = last_error();
    return std::nullopt;
  }
  error.clear();
  return status_from(status);
#endif
}

// A missing path is an answer, not an error; an empty optional comes with the error set. As lstat
// looks at a link itself, a link whose target is gone isn't reported as missing.
std::optional<PathKind> kind_of(const Path& path, std::error_code& error) {
  struct stat status {};
  error.clear();
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return PathKind::missing;
    }
    error = last_error();
    return std::nullopt;
  }
  return kind_from(status);
}

std::error_code check_writable(const Path& path) {
  // AT_EACCESS tests with the effective user and group, the ones a later open is judged by, rather
  // than the real ones.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? std::error_code{}
                                                                    : last_error();
}

bool overrides_permissions() {
#if defined(__linux__)
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface fills two 32-bit words per set, so a single struct would be
  // overrun. CAP_DAC_OVERRIDE is capability 1, hence bit 1 of the first word.
  std::array<__user_cap_data_struct, _LINUX_CAPABILITY_U32S_3> capabilities{};
  if (::syscall(SYS_capget, &header, capabilities.data()) == 0) {
    return (capabilities[0].effective & (1U << CAP_DAC_OVERRIDE)) != 0;
  }
#endif
  // Reached where capabilities don't exist or couldn't be read. Where they can, root without the
  // capability counts as not overriding.
  return ::geteuid() == 0;
}

std::error_code set_permissions(const File& file, std::uint32_t permissions) {
  // fchmod isn't cut by the umask, so the bits are set exactly as given.
  return ::fchmod(descriptor(file), static_cast<mode_t>(permissions)) == 0 ? std::error_code{}
                                                                           : last_error();
}

namespace {

int standard_descriptor(StandardStream stream) {
  return stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

IoResult write_standard(StandardStream stream, std::span<const char> data) {
  return write_descriptor(standard_descriptor(stream), data.data(), data.size());
}

namespace {

// Returns after one successful read, however short, so input from a pipe or terminal is handed on
// as it arrives. For a buffer that isn't empty, zero bytes without an error mean the end of input.
IoResult read_descriptor(int from, std::span<unsigned char> buffer) {
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), std::min(buffer.size(), max_transfer));
    if (got >= 0) {
      return {.bytes = static_cast<std::size_t>(got), .error = {}};
    }
    if (errno != EINTR) {
      return {.bytes = 0, .error = last_error()};
    }
  }
}

}  // namespace

IoResult read_next(const File& file, std::span<unsigned char> buffer) {
  return read_descriptor(descriptor(file), buffer);
}

IoResult read_standard_input(std::span<unsigned char> buffer) {
  return read_descriptor(STDIN_FILENO, buffer);
}

bool is_terminal(StandardStream stream) { return ::isatty(standard_descriptor(stream)) == 1; }

std::optional<PathRefusal> path_refusal(const Path& /*path*/) {
  return std::nullopt;  // devices are files here, and names are taken as spelled
}

std::string name_text(std::string_view name) { return format::utf8_or_replacement(name); }

// Passes the bytes through unchanged, where name_text goes through utf8_or_replacement.
std::string terminal_text(std::string_view name) { return std::string(name); }

format::NameRules file_name_rules() { return format::NameRules::posix(); }

std::optional<format::ListCodePage> list_code_page(bool /*standard_input*/) { return std::nullopt; }

}  // namespace tovrik::platform
