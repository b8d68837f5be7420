// The bounded copy both programs use: a byte range of one file to the current
// position of another, through one buffer of a fixed size; and the read-ahead
// that lets entries lying together share one read of the archive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <system_error>

#include "platform/file.hpp"

namespace tovrik::platform {

// Copies are made through one buffer of this size: one read and one write for
// data that fits, a loop otherwise. Larger buffers fall out of the core's cache
// and copy more slowly.
inline constexpr std::size_t copy_buffer_size = std::size_t{256} * 1024;

// Owns a copy buffer, left uninitialised: copies only read back what they filled.
class CopyBuffer {
 public:
  explicit CopyBuffer(std::size_t size = copy_buffer_size)
      : bytes_(std::make_unique_for_overwrite<unsigned char[]>(size)),  // NOLINT(*-avoid-c-arrays)
        size_(size) {}
  [[nodiscard]] std::span<unsigned char> span() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<unsigned char[]> bytes_;  // NOLINT(*-avoid-c-arrays)
  std::size_t size_;
};

struct CopyResult {
  std::uint64_t copied = 0;
  std::error_code read_error;   // why a read failed, if one did
  std::error_code write_error;  // why a write failed, if one did
};

// What a copy reads: bytes at positions, as read_at() gives a file's. A
// file's own, or bytes that a program provides in place of a file.
class Reader {
 public:
  Reader() = default;
  Reader(const Reader&) = default;
  Reader& operator=(const Reader&) = default;
  Reader(Reader&&) = default;
  Reader& operator=(Reader&&) = default;
  virtual ~Reader() = default;

  // Reads up to into.size() bytes at position; fewer arrive only at the end
  // or when a read fails.
  [[nodiscard]] virtual IoResult read_at(std::span<unsigned char> into,
                                         std::uint64_t position) const = 0;
};

// A file as a Reader, for as long as the file is open.
class FileReader final : public Reader {
 public:
  explicit FileReader(const File& file) : file_(&file) {}
  [[nodiscard]] IoResult read_at(std::span<unsigned char> into,
                                 std::uint64_t position) const override {
    return platform::read_at(*file_, into, position);
  }

 private:
  const File* file_;
};

// Copies size bytes of `from`, starting at position, to `to`'s current
// position. Stops early at a failed write, a failed read or the end of `from`;
// every byte that was read is written.
CopyResult copy_range(const Reader& from, std::uint64_t position, std::uint64_t size,
                      const File& to, std::span<unsigned char> buffer);
inline CopyResult copy_range(const File& from, std::uint64_t position, std::uint64_t size,
                             const File& to, std::span<unsigned char> buffer) {
  return copy_range(FileReader(from), position, size, to, buffer);
}

// Entry data, read ahead through a copy buffer. Entries lie back to back,
// each starting where the one before ends, so one read of the archive serves
// every small entry that follows within the buffer; a larger entry is streamed.
// With `window`, a read for small entries reads no more than that much (or
// the entry), which keeps a buffer that serves few of the entries it reads
// past mostly untouched.
class ReadAhead {
 public:
  static constexpr std::size_t whole_buffer = std::numeric_limits<std::size_t>::max();
  explicit ReadAhead(std::span<unsigned char> buffer, std::size_t window = whole_buffer)
      : buffer_(buffer), window_(window) {}

  // Copies size bytes of the archive, from position start on, to output.
  CopyResult copy(const Reader& archive, std::uint64_t start, std::uint32_t size,
                  const File& output);
  // Drops what the buffer holds, before it serves another file.
  void forget() { window_size_ = 0; }

 private:
  std::span<unsigned char> buffer_;
  std::size_t window_;
  std::uint64_t window_start_ = 0;  // the archive's bytes now in the buffer
  std::size_t window_size_ = 0;
  std::error_code window_error_;  // why the last read stopped short, if it failed
};

}  // namespace tovrik::platform
