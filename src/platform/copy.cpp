#include "platform/copy.hpp"

#include <algorithm>

namespace tovrik::platform {

CopyResult copy_range(const Reader& from, std::uint64_t position, std::uint64_t size,
                      const File& to, std::span<unsigned char> buffer) {
  CopyResult result;
  while (result.copied < size) {
    // 600 KiB through a 256 KiB buffer goes as 256, 256 and 88. The buffer must not be empty, or
    // the loop would make no progress.
    const std::size_t wanted = std::min<std::uint64_t>(size - result.copied, buffer.size());
    const IoResult got = from.read_at(buffer.first(wanted), position + result.copied);
    const IoResult put = write_all(to, buffer.first(got.bytes));
    result.copied += put.bytes;
    result.write_error = put.error;
    result.read_error = got.error;
    if (put.error || got.bytes < wanted) {
      break;
    }
  }
  return result;
}

CopyResult ReadAhead::copy(const Reader& archive, std::uint64_t start, std::uint32_t size,
                           const File& output) {
  if (size == 0) {
    return {};
  }
  if (size > buffer_.size()) {
    window_size_ = 0;  // the stream passes through the buffer
    return copy_range(archive, start, size, output, buffer_);
  }
  if (start < window_start_ || start + size > window_start_ + window_size_) {
    const IoResult got = archive.read_at(
        buffer_.first(std::max<std::size_t>(size, std::min(window_, buffer_.size()))), start);
    window_start_ = start;
    window_size_ = got.bytes;
    window_error_ = got.error;
  }
  const std::uint64_t window_end = window_start_ + window_size_;
  const std::size_t available =
      start >= window_end ? 0 : std::min<std::uint64_t>(size, window_end - start);
  const IoResult put = write_all(output, buffer_.subspan(start - window_start_, available));
  return {.copied = put.bytes,
          .read_error = available < size ? window_error_ : std::error_code{},
          .write_error = put.error};
}

}  // namespace tovrik::platform
