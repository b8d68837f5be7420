// What the POSIX files of the system layer share: errno as an error_code, and
// a stat result as the layer's status and kind.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "platform/file.hpp"

namespace tovrik::platform {

// Turns what a POSIX call leaves behind into the layer's own values, keeping no state: errno is
// read on the spot, so take it before another call can overwrite it, while the stat conversions
// use only the struct they are given.
inline std::error_code last_error() { return {errno, std::generic_category()}; }

inline FileType type_from(mode_t mode) {
  if (S_ISREG(mode)) {
    return FileType::regular;
  }
  if (S_ISDIR(mode)) {
    return FileType::directory;
  }
  if (S_ISFIFO(mode)) {
    return FileType::fifo;
  }
  if (S_ISCHR(mode)) {
    return FileType::character_device;
  }
  if (S_ISBLK(mode)) {
    return FileType::block_device;
  }
  // A symbolic link's mode passes none of these tests and ends as other; kind_from tells links
  // apart.
  return S_ISSOCK(mode) ? FileType::socket : FileType::other;
}

inline FileStatus status_from(const struct stat& status) {
  // The mask drops the file type bits, so mode 0100644 gives 0644. Times become nanoseconds: 2 s
  // and 5 ns give 2'000'000'005.
  return {
      .identity = {static_cast<std::uint64_t>(status.st_dev),
                   static_cast<std::uint64_t>(status.st_ino)},
      .type = type_from(status.st_mode),
      .size = static_cast<std::uint64_t>(status.st_size),
      .permissions = static_cast<std::uint32_t>(status.st_mode & 07777U),
      .owner = static_cast<std::uint32_t>(status.st_uid),
      .group = static_cast<std::uint32_t>(status.st_gid),
      .modify_time = std::int64_t{status.st_mtim.tv_sec} * 1'000'000'000 + status.st_mtim.tv_nsec,
      .change_time = std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec,
      .append_only = false};
}

inline PathKind kind_from(const struct stat& status) {
  // Holds only when the caller's stat did not follow links, as with lstat; otherwise the target is
  // described.
  if (S_ISLNK(status.st_mode)) {
    return PathKind::link;
  }
  if (S_ISDIR(status.st_mode)) {
    return PathKind::directory;
  }
  return S_ISREG(status.st_mode) ? PathKind::regular : PathKind::other;
}

}  // namespace tovrik::platform
