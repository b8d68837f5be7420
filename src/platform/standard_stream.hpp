// Standard output and error as std::ostreams that write the bytes unchanged
// (no line-ending translation on any system) and remember why a write failed.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <system_error>

#include "file.hpp"

namespace tovrik::platform {

class StandardStreamBuffer : public std::streambuf {
 public:
  explicit StandardStreamBuffer(StandardStream stream);
  StandardStreamBuffer(const StandardStreamBuffer&) = delete;
  StandardStreamBuffer& operator=(const StandardStreamBuffer&) = delete;
  StandardStreamBuffer(StandardStreamBuffer&&) = delete;
  StandardStreamBuffer& operator=(StandardStreamBuffer&&) = delete;
  ~StandardStreamBuffer() override;

  // The reason of the first failed write, if one failed.
  [[nodiscard]] std::error_code error() const { return error_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override;

 private:
  bool drain();

  StandardStream stream_;
  std::array<char, std::size_t{64} * 1024> buffer_{};
  std::error_code error_;
};

// The buffer comes first so that it exists before the stream that uses it.
struct StandardStreamBase {
  explicit StandardStreamBase(StandardStream stream) : buffer(stream) {}
  StandardStreamBuffer buffer;
};

class StandardOstream : private StandardStreamBase, public std::ostream {
 public:
  // Standard error is flushed after every output, so messages are never held back.
  explicit StandardOstream(StandardStream stream);
};

// Flushes the stream and says why writing to it failed: the system's reason
// for a standard stream, an I/O error for any other stream that failed, and
// nothing when every write went through.
std::error_code flush_and_check(std::ostream& stream);

}  // namespace tovrik::platform
