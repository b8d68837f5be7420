// The system layer on POSIX systems: descriptors, pread and write, rename and
// fsync, stat, sigaction.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <string>

#include "file.hpp"

namespace tovrik::platform {

namespace {

// The most one system call is asked to move; keeps the count within ssize_t.
constexpr std::size_t max_transfer = std::numeric_limits<int>::max();

std::error_code last_error() { return {errno, std::generic_category()}; }

int descriptor(const File& file) { return static_cast<int>(file.handle()); }

FileStatus status_from(const struct stat& status) {
  return {.identity = {static_cast<std::uint64_t>(status.st_dev),
                       static_cast<std::uint64_t>(status.st_ino)},
          .is_regular = S_ISREG(status.st_mode),
          .is_directory = S_ISDIR(status.st_mode),
          .size = static_cast<std::uint64_t>(status.st_size),
          .permissions = static_cast<std::uint32_t>(status.st_mode & 07777U)};
}

File open_file(const Path& path, int flags, std::error_code& error) {
  int opened = -1;
  do {
    opened = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  } while (opened < 0 && errno == EINTR);
  error = opened < 0 ? last_error() : std::error_code{};
  return File(opened);
}

}  // namespace

std::error_code File::close() {
  if (!is_open()) {
    return {};
  }
  // The descriptor is released even when close reports an error; never retry.
  const int result = ::close(static_cast<int>(handle_));
  handle_ = invalid;
  return result == 0 || errno == EINTR ? std::error_code{} : last_error();
}

std::vector<Path> arguments(int argc, char** argv) {
  return {argv + std::min(argc, 1), argv + argc};
}

Path entry_path(std::string_view name) { return {name}; }

std::optional<std::string> entry_name_of(const Path& path) { return path.native(); }

std::string display(const Path& path) { return path.native(); }

Path path_from_display(std::string_view text) { return {text}; }

File open_for_reading(const Path& path, std::error_code& error) {
  return open_file(path, O_RDONLY, error);
}

File create_for_writing(const Path& path, std::error_code& error) {
  return open_file(path, O_WRONLY | O_CREAT | O_TRUNC, error);
}

File create_new(const Path& path, std::error_code& error) {
  return open_file(path, O_WRONLY | O_CREAT | O_EXCL, error);
}

IoResult read_at(const File& file, std::span<unsigned char> buffer, std::uint64_t position) {
  IoResult result;
  while (result.bytes < buffer.size()) {
    const std::size_t wanted = std::min(buffer.size() - result.bytes, max_transfer);
    const ssize_t got = ::pread(descriptor(file), buffer.data() + result.bytes, wanted,
                                static_cast<off_t>(position + result.bytes));
    if (got < 0 && errno == EINTR) {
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

std::error_code sync_to_disk(const File& file) {
  return ::fsync(descriptor(file)) == 0 ? std::error_code{} : last_error();
}

std::error_code replace_file(const Path& from, const Path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return last_error();
  }
  // The rename lives in the directory: flush it too, or a crash can lose it.
  const Path parent = to.parent_path();
  std::error_code error;
  const File directory =
      open_file(parent.empty() ? Path(".") : parent, O_RDONLY | O_DIRECTORY, error);
  return error ? error : sync_to_disk(directory);
}

std::error_code remove_file(const Path& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code{} : last_error();
}

std::optional<FileStatus> status_of(const File& file) {
  struct stat status {};
  if (::fstat(descriptor(file), &status) != 0) {
    return std::nullopt;
  }
  return status_from(status);
}

std::optional<FileStatus> status_of(const Path& path, std::error_code& error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    error = last_error();
    return std::nullopt;
  }
  error.clear();
  return status_from(status);
}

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
  if (S_ISLNK(status.st_mode)) {
    return PathKind::link;
  }
  if (S_ISDIR(status.st_mode)) {
    return PathKind::directory;
  }
  return S_ISREG(status.st_mode) ? PathKind::regular : PathKind::other;
}

std::error_code make_directory(const Path& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? std::error_code{} : last_error();
}

std::error_code set_permissions(const File& file, std::uint32_t permissions) {
  return ::fchmod(descriptor(file), static_cast<mode_t>(permissions)) == 0 ? std::error_code{}
                                                                           : last_error();
}

namespace {

constexpr std::array interrupts{SIGINT, SIGTERM, SIGHUP};

// The path the handler removes, kept where the handler can reach it without
// allocating: it only reads the pointer and calls unlink, raise and sigaction,
// which are async-signal-safe.
std::string pending_path;                           // NOLINT(*-avoid-non-const-global-variables)
std::atomic<const char*> pending_removal{nullptr};  // NOLINT(*-avoid-non-const-global-variables)

extern "C" void remove_and_end(int signal_number) {
  if (const char* path = pending_removal.exchange(nullptr); path != nullptr) {
    ::unlink(path);
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;  // NOLINT(*-union-access)
  ::sigaction(signal_number, &default_action, nullptr);
  static_cast<void>(::raise(signal_number));
}

}  // namespace

void remove_on_interrupt(const Path& path) {
  pending_removal = nullptr;
  pending_path = path.native();
  pending_removal = pending_path.c_str();
  struct sigaction action {};
  action.sa_handler = remove_and_end;  // NOLINT(*-union-access)
  sigemptyset(&action.sa_mask);
  for (const int signal_number : interrupts) {
    sigaddset(&action.sa_mask, signal_number);
  }
  for (const int signal_number : interrupts) {
    // A signal the process was started to ignore (as by nohup) stays ignored.
    struct sigaction previous {};
    ::sigaction(signal_number, nullptr, &previous);
    if (previous.sa_handler != SIG_IGN) {  // NOLINT(*-union-access)
      ::sigaction(signal_number, &action, nullptr);
    }
  }
}

void keep_on_interrupt() { pending_removal = nullptr; }

namespace {

int standard_descriptor(StandardStream stream) {
  return stream == StandardStream::output ? STDOUT_FILENO : STDERR_FILENO;
}

}  // namespace

IoResult write_standard(StandardStream stream, std::span<const char> data) {
  return write_descriptor(standard_descriptor(stream), data.data(), data.size());
}

bool is_terminal(StandardStream stream) { return ::isatty(standard_descriptor(stream)) == 1; }

format::NameRules file_name_rules() { return format::NameRules::posix; }

}  // namespace tovrik::platform
