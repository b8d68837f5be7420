/*
 * Collects output in a fixed buffer and writes it out when the buffer fills, on a flush and on
 * destruction, all through drain. The first write error is kept and makes every later drain fail.
 */
#include "platform/standard_stream.hpp"

namespace tovrik::platform {

StandardStreamBuffer::StandardStreamBuffer(StandardStream stream) : stream_(stream) {
  setp(buffer_.data(), buffer_.data() + buffer_.size());
}

StandardStreamBuffer::~StandardStreamBuffer() { drain(); }

bool StandardStreamBuffer::drain() {
  const std::span<const char> pending(pbase(), pptr());
  // Emptied before the error check, so there is room again even after a failure; pending still
  // covers the old bytes.
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  if (error_) {
    return false;  // after a failure, later bytes are dropped, not written out of order
  }
  error_ = write_standard(stream_, pending).error;
  return !error_;
}

StandardStreamBuffer::int_type StandardStreamBuffer::overflow(int_type c) {
  if (!drain()) {
    return traits_type::eof();
  }
  // An eof argument asks only for a drain; not_eof then keeps success from looking like failure.
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int StandardStreamBuffer::sync() { return drain() ? 0 : -1; }

}  // namespace tovrik::platform
