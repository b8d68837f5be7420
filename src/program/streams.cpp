/*
 * Gives standard output and error as std::ostream objects over the platform's own buffers, and
 * turns a failed write into an error code.
 */
#include "program/streams.hpp"

#include "platform/directory.hpp"
#include "platform/standard_stream.hpp"

namespace tovrik::program {

namespace {

platform::StandardStream system_stream(Stream stream) {
  return stream == Stream::output ? platform::StandardStream::output
                                  : platform::StandardStream::error;
}

}  // namespace

OutputStream::OutputStream(Stream stream)
    : std::ostream(nullptr),
      buffer_(std::make_unique<platform::StandardStreamBuffer>(system_stream(stream))) {
  // The base class is built before buffer_ exists, so it starts with no buffer and in a bad state;
  // rdbuf() sets the one and clears the other.
  rdbuf(buffer_.get());
  if (stream == Stream::error) {
    setf(std::ios::unitbuf);
  }
}

OutputStream::~OutputStream() {
  // buffer_ is destroyed before the base class, so the last bytes go out and the stream lets go of
  // it here.
  flush();
  rdbuf(nullptr);
}

bool is_terminal(Stream stream) { return platform::is_terminal(system_stream(stream)); }

std::error_code flush_and_check(std::ostream& stream) {
  stream.flush();
  // The buffer's own error says why a write failed; the stream's state says only that it did.
  if (const auto* standard = dynamic_cast<const platform::StandardStreamBuffer*>(stream.rdbuf());
      standard != nullptr && standard->error()) {
    return standard->error();
  }
  return stream ? std::error_code{} : std::make_error_code(std::errc::io_error);
}

void report_size_limit_as_error() { platform::report_size_limit_as_error(); }

void settle_time_zone() { platform::settle_time_zone(); }

}  // namespace tovrik::program
