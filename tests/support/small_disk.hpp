// A small tmpfs, for what a full disk does. Linux only, and only as root;
// where it cannot be mounted, a test skips, or fails where .ci/run asks for
// mounts (TOVRIK_REQUIRE_MOUNT).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tovrik::testing {

class SmallDisk {
 public:
  // Mounts a tmpfs of `size` (as mount's size= takes it, "1m") at `at`, made
  // when missing.
  SmallDisk(const std::filesystem::path& at, const std::string& size);
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  SmallDisk(SmallDisk&&) = delete;
  SmallDisk& operator=(SmallDisk&&) = delete;
  ~SmallDisk();  // unmounts it

  // Why it is not mounted; empty when it is.
  [[nodiscard]] const std::string& why_not() const { return why_not_; }
  [[nodiscard]] const std::filesystem::path& path() const { return at_; }
  // Whether a disk that cannot be mounted is a failure here, not a skip.
  static bool required() { return std::getenv("TOVRIK_REQUIRE_MOUNT") != nullptr; }

 private:
  std::filesystem::path at_;
  std::string why_not_;
};

}  // namespace tovrik::testing

// In a test: goes on only with the disk mounted.
#define REQUIRE_SMALL_DISK(disk)                                     \
  if (!(disk).why_not().empty()) {                                   \
    if ((disk).why_not() != "needs root" && SmallDisk::required()) { \
      FAIL() << (disk).why_not();                                    \
    }                                                                \
    GTEST_SKIP() << "a small tmpfs: " << (disk).why_not();           \
  }
