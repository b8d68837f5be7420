/*
 * Turns POSIX calls into owned descriptors, byte counts and errno values, so callers never consult
 * errno themselves. Opening goes through one helper that differs only by flags. The positioned
 * reader and the writer loop over partial transfers and interruptions until the request is met,
 * the input ends or a call fails. The bounded copy alternates these two and so needs no retry
 * logic of its own.
 */
#include "posix_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

namespace tovrik {

namespace {

// The most one system call is asked to move; keeps the count within ssize_t.
constexpr std::size_t max_transfer = std::numeric_limits<int>::max();

FileStatus status_from(const struct stat& status) {
  return {.identity = {static_cast<std::uint64_t>(status.st_dev),
                       static_cast<std::uint64_t>(status.st_ino)},
          .is_regular = S_ISREG(status.st_mode),
          .size = static_cast<std::uint64_t>(status.st_size)};
}

// The error is overwritten on success as well, so a caller may reuse a variable that holds an
// older failure.
File open_file(const char* path, int flags, int& error) {
  int descriptor = -1;
  do {
    // Setting O_CLOEXEC within open leaves no moment in which another thread could start a program
    // that inherits the descriptor.
    descriptor = ::open(path, flags | O_CLOEXEC, 0666);
  } while (descriptor < 0 && errno == EINTR);
  error = descriptor < 0 ? errno : 0;
  return File(descriptor);
}

}  // namespace

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the file and leave -1 behind.
  if (this != &other) {
    // An error from closing the previous file is dropped here; call close() beforehand where it
    // matters.
    static_cast<void>(close());
    descriptor_ = other.descriptor_;
    other.descriptor_ = -1;
  }
  return *this;
}

int File::close() {
  if (descriptor_ < 0) {
    return 0;
  }
  // The descriptor is released even when close reports an error; never retry.
  const int result = ::close(descriptor_);
  descriptor_ = -1;
  return result == 0 || errno == EINTR ? 0 : errno;
}

File open_for_reading(const char* path, int& error) { return open_file(path, O_RDONLY, error); }

File create_for_writing(const char* path, int& error) {
  return open_file(path, O_WRONLY | O_CREAT | O_TRUNC, error);
}

File create_new(const char* path, int& error) {
  return open_file(path, O_WRONLY | O_CREAT | O_EXCL, error);
}

IoResult read_at(const File& file, unsigned char* buffer, std::size_t size,
                 std::uint64_t position) {
  IoResult result;
  while (result.bytes < size) {
    const std::size_t wanted = std::min(size - result.bytes, max_transfer);
    // pread leaves the descriptor's own offset alone, so the order of reads does not matter.
    const ssize_t got = ::pread(file.descriptor(), buffer + result.bytes, wanted,
                                static_cast<off_t>(position + result.bytes));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // Zero means the end of the file: a short count with error 0 tells the caller so.
    if (got <= 0) {
      result.error = got < 0 ? errno : 0;
      break;
    }
    result.bytes += static_cast<std::size_t>(got);
  }
  return result;
}

IoResult write_all(const File& file, const unsigned char* data, std::size_t size) {
  IoResult result;
  while (result.bytes < size) {
    const std::size_t wanted = std::min(size - result.bytes, max_transfer);
    const ssize_t put = ::write(file.descriptor(), data + result.bytes, wanted);
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      // A write that moves nothing would never finish; call it an I/O error.
      result.error = put < 0 ? errno : EIO;
      break;
    }
    result.bytes += static_cast<std::size_t>(put);
  }
  return result;
}

CopyResult copy_range(const File& from, std::uint64_t position, std::uint64_t size, const File& to,
                      std::span<unsigned char> buffer) {
  CopyResult result;
  while (result.copied < size) {
    // The buffer must hold at least one byte, or no round makes progress. With 256 KiB, a 600 KiB
    // range takes rounds of 256, 256 and 88 KiB.
    const std::size_t wanted = std::min<std::uint64_t>(size - result.copied, buffer.size());
    const IoResult got = read_at(from, buffer.data(), wanted, position + result.copied);
    // Written before the read error is considered, so bytes that arrived ahead of a failed read
    // still reach the target.
    const IoResult put = write_all(to, buffer.data(), got.bytes);
    result.copied += put.bytes;
    result.write_error = put.error;
    result.read_error = got.error;
    if (put.error != 0 || got.bytes < wanted) {
      break;
    }
  }
  return result;
}

int sync_to_disk(const File& file) { return ::fsync(file.descriptor()) == 0 ? 0 : errno; }

// An existing file named by `to` is replaced in one step.
int rename_file(const char* from, const char* to) { return ::rename(from, to) == 0 ? 0 : errno; }

int remove_file(const char* path) { return ::unlink(path) == 0 ? 0 : errno; }

std::optional<FileStatus> status_of(const File& file) {
  struct stat status {};
  if (::fstat(file.descriptor(), &status) != 0) {
    return std::nullopt;
  }
  return status_from(status);
}

std::optional<FileStatus> status_of(const char* path, int& error) {
  struct stat status {};
  if (::stat(path, &status) != 0) {
    error = errno;
    return std::nullopt;
  }
  error = 0;
  return status_from(status);
}

bool is_terminal(int descriptor) { return ::isatty(descriptor) == 1; }

}  // namespace tovrik
