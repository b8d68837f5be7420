/*
 * Refuses to make a FIFO, release its readers or bind a socket by throwing std::runtime_error,
 * while set_attribute just returns false, its answer for an attribute that cannot be set.
 */
#include <stdexcept>

#include "special_files.hpp"

namespace tovrik::testing {

namespace {

[[noreturn]] void unavailable() { throw std::runtime_error("no such files here"); }

}  // namespace

void make_fifo(const std::filesystem::path& /*path*/) { unavailable(); }
void let_fifo_readers_go(const std::filesystem::path& /*path*/) { unavailable(); }
BoundSocket::BoundSocket(const std::filesystem::path& /*path*/) { unavailable(); }
BoundSocket::~BoundSocket() = default;
bool set_attribute(const std::filesystem::path& /*path*/, Attribute /*attribute*/, bool /*on*/) {
  return false;
}

}  // namespace tovrik::testing
