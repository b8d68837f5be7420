// The file seam's contract: a File owns its handle and lets go of it exactly
// once, on close, on destruction, and when another File is moved over it.

#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "platform/directory.hpp"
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

// Positional writes and sizes, on a file opened for update below a
// directory: what is written lands where it is told, past the end with zeros
// before it, and a size cuts or grows with zeros.
TEST(FileSeam, WritesAtPositionsAndSetsSizes) {
  const ScratchDir dir;
  std::error_code error;
  const platform::Directory directory = platform::Directory::open(dir.path(), error);
  ASSERT_TRUE(directory.is_open()) << error.message();
  const std::string head = random_bytes(100, 5);
  write_file(dir.path() / "existing", head);
  {
    const platform::File file = directory.open_for_update("existing", error);  // kept as it is
    ASSERT_TRUE(file.is_open()) << error.message();
    const std::string far = random_bytes(3000, 6);
    const auto bytes = [](const std::string& text) {
      return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                            text.size());
    };
    EXPECT_EQ(platform::write_at(file, bytes(far), 5000).bytes, far.size());
    EXPECT_EQ(platform::write_at(file, bytes("mid"), 10).bytes, 3U);
    std::string expected = head + std::string(4900, '\0') + far;
    expected.replace(10, 3, "mid");
    EXPECT_EQ(read_file(dir.path() / "existing"), expected);
    EXPECT_FALSE(platform::set_size(file, 50));
    EXPECT_EQ(read_file(dir.path() / "existing"), expected.substr(0, 50));
    EXPECT_FALSE(platform::set_size(file, 80));
    EXPECT_EQ(read_file(dir.path() / "existing"), expected.substr(0, 50) + std::string(30, '\0'));
  }
  const platform::File made = directory.open_for_update("new", error);  // made, empty
  ASSERT_TRUE(made.is_open()) << error.message();
  EXPECT_EQ(read_file(dir.path() / "new"), "");
}

}  // namespace
}  // namespace tovrik::testing
