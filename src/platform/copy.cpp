#include "copy.hpp"

#include <algorithm>

namespace tovrik::platform {

CopyResult copy_range(const File& from, std::uint64_t position, std::uint64_t size, const File& to,
                      std::span<unsigned char> buffer) {
  CopyResult result;
  while (result.copied < size) {
    const std::size_t wanted = std::min<std::uint64_t>(size - result.copied, buffer.size());
    const IoResult got = read_at(from, buffer.first(wanted), position + result.copied);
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

}  // namespace tovrik::platform
