// Files that are no regular file, and file attributes, for the tests of what
// opening them for writing does (POSIX systems; elsewhere these throw).
#pragma once

#include <filesystem>

namespace tovrik::testing {

void make_fifo(const std::filesystem::path& path);
// Opens the FIFO for writing without waiting and closes it again, so that a
// reader that waits on it, or reads it, comes to its end.
void let_fifo_readers_go(const std::filesystem::path& path);

// A Unix socket bound at a path (which then names it) while the object lives.
class BoundSocket {
 public:
  explicit BoundSocket(const std::filesystem::path& path);
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  ~BoundSocket();

 private:
  int descriptor_ = -1;
};

// Linux's file attributes (chattr +a, +i): set or cleared; false where the
// file system keeps no such attribute, or this process may not set it (only
// a privileged one may).
enum class Attribute { append_only, immutable };
bool set_attribute(const std::filesystem::path& path, Attribute attribute, bool on);

}  // namespace tovrik::testing
