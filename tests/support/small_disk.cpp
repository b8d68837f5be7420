/*
 * Mounts a tmpfs through the shell's mount command and detaches it at the end; an empty why_not_
 * is what marks it as mounted.
 */
#include "small_disk.hpp"

#include <sys/mount.h>
#include <unistd.h>

namespace tovrik::testing {

SmallDisk::SmallDisk(const std::filesystem::path& at, const std::string& size) : at_(at) {
  if (::geteuid() != 0) {
    why_not_ = "needs root";
    return;
  }
  std::filesystem::create_directories(at);
  if (std::system(("mount -t tmpfs -o size=" + size + " tmpfs '" + at.string() + "'").c_str()) !=
      0) {
    why_not_ = "cannot mount a tmpfs";
  }
}

SmallDisk::~SmallDisk() {
  // With a reason set, nothing was mounted here; MNT_DETACH works even while files there are open.
  if (why_not_.empty()) {
    ::umount2(at_.c_str(), MNT_DETACH);
  }
}

}  // namespace tovrik::testing
