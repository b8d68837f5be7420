// The buffer behind standard output and error as the programs write them: the
// bytes unchanged (no line-ending translation on any system), and why a write
// failed remembered.
#pragma once

#include <array>
#include <streambuf>
#include <system_error>

#include "platform/file.hpp"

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

}  // namespace tovrik::platform
