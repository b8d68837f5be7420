// The file seam's contract: a File owns its handle and lets go of it exactly
// once, on close, on destruction, and when another File is moved over it.

#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

// How many handles this process holds open, where the system shows it.
std::size_t open_handles() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(FileSeam, ReleasesEveryHandleItOwns) {
  if (on_windows || !fs::exists("/proc/self/fd")) {  // (Wine shows its own host process there)
    GTEST_SKIP() << "no /proc/self/fd that counts this process's handles";
  }
  const ScratchDir dir;
  write_file(dir.path() / "f", random_bytes(10, 1));
  std::error_code error;
  const std::size_t before = open_handles();
  {
    platform::File kept = platform::open_for_reading(dir.path() / "f", error);
    for (int i = 0; i < 20; ++i) {
      kept = platform::open_for_reading(dir.path() / "f", error);  // the old one is closed
      ASSERT_TRUE(kept.is_open()) << error.message();
    }
    platform::File moved(std::move(kept));
    EXPECT_FALSE(kept.is_open());  // NOLINT(bugprone-use-after-move): moved from, and empty
    EXPECT_EQ(open_handles(), before + 1);
    EXPECT_FALSE(moved.close());
    EXPECT_FALSE(moved.close());  // closing twice closes nothing more
    EXPECT_EQ(open_handles(), before);
    moved = platform::open_for_reading(dir.path() / "f", error);
  }
  EXPECT_EQ(open_handles(), before);
}

}  // namespace
}  // namespace tovrik::testing
