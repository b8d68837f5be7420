// The bounded copy both programs use: a byte range of one file to the current
// position of another, through one buffer of a fixed size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <system_error>

#include "file.hpp"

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

// Copies size bytes of `from`, starting at position, to `to`'s current
// position. Stops early at a failed write, a failed read or the end of `from`;
// every byte that was read is written.
CopyResult copy_range(const File& from, std::uint64_t position, std::uint64_t size, const File& to,
                      std::span<unsigned char> buffer);

}  // namespace tovrik::platform
