// Standard output and error as the programs write them: std::ostreams that
// pass the bytes unchanged (no line-ending translation on any system) and
// remember why a write failed; standard error is flushed after every output,
// so messages are never held back.
#pragma once

#include <memory>
#include <ostream>
#include <streambuf>
#include <system_error>

namespace tovrik::program {

enum class Stream { output, error };

class OutputStream : public std::ostream {
 public:
  explicit OutputStream(Stream stream);
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  OutputStream(OutputStream&&) = delete;
  OutputStream& operator=(OutputStream&&) = delete;
  ~OutputStream() override;

 private:
  std::unique_ptr<std::streambuf> buffer_;
};

bool is_terminal(Stream stream);

// Flushes the stream and says why writing to it failed: the system's reason
// for an OutputStream, an I/O error for any other stream that failed, and
// nothing when every write went through.
std::error_code flush_and_check(std::ostream& stream);

// From now on a write past the process's file size limit (ulimit -f) fails
// as any failed write does ("File too large") instead of ending the process.
void report_size_limit_as_error();

// The time zone read once, not again for every local time (libarchive asks
// one for each zip entry it reads or writes). Before any thread starts.
void settle_time_zone();

}  // namespace tovrik::program
