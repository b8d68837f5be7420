// Copying entry data through a read-ahead buffer: which reads of the archive
// it makes, and that every entry gets exactly its own bytes.

#include "platform/copy.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {
namespace {

// An archive in memory that records each read asked of it: where, and how much.
class RecordingReader : public platform::Reader {
 public:
  explicit RecordingReader(std::string bytes) : bytes_(std::move(bytes)) {}
  platform::IoResult read_at(std::span<unsigned char> into, std::uint64_t position) const override {
    reads_.emplace_back(position, into.size());
    const std::size_t got =
        position >= bytes_.size() ? 0 : std::min(into.size(), bytes_.size() - position);
    std::copy_n(bytes_.data() + position, got, into.data());
    return {.bytes = got, .error = {}};
  }
  [[nodiscard]] const std::vector<std::pair<std::uint64_t, std::size_t>>& reads() const {
    return reads_;
  }

 private:
  std::string bytes_;
  mutable std::vector<std::pair<std::uint64_t, std::size_t>> reads_;
};

// Entries back to back from position 0, copied one after another; each read
// of the archive as (position, size asked).
TEST(ReadAheadCopy, ReadsAWindowForSmallEntriesAndStreamsTheRest) {
  constexpr std::size_t no_window = platform::ReadAhead::whole_buffer;
  using Reads = std::vector<std::pair<std::uint64_t, std::size_t>>;
  struct Case {
    const char* what;
    std::size_t buffer;
    std::size_t window;
    std::vector<std::uint32_t> sizes;
    Reads reads;
  };
  const std::vector<Case> cases = {
      {"one read serves what fits in the buffer", 64, no_window, {4, 4, 20, 4}, {{0, 64}}},
      {"a window of 16 bytes", 64, 16, {4, 4, 20, 4}, {{0, 16}, {8, 20}, {28, 16}}},
      {"an entry of exactly the window", 64, 16, {16, 1}, {{0, 16}, {16, 16}}},
      {"a window larger than the buffer is the buffer", 32, 100, {8, 30}, {{0, 32}, {8, 32}}},
      {"an entry of the buffer's size is read whole", 32, 16, {32, 1}, {{0, 32}, {32, 16}}},
      {"one byte more is streamed in buffer-sized reads",
       32,
       16,
       {33, 1},
       {{0, 32}, {32, 1}, {33, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    std::uint64_t total = 0;
    for (const std::uint32_t size : c.sizes) {
      total += size;
    }
    const std::string bytes = random_bytes(total + 50, 7);
    const RecordingReader archive(bytes);
    std::vector<unsigned char> buffer(c.buffer);
    platform::ReadAhead ahead(buffer, c.window);
    std::uint64_t start = 0;
    for (std::size_t k = 0; k < c.sizes.size(); ++k) {
      const auto path = dir.path() / std::to_string(k);
      std::error_code error;
      {
        const platform::File out = platform::create_for_writing(path, error);
        ASSERT_TRUE(out.is_open()) << error.message();
        const platform::CopyResult copied = ahead.copy(archive, start, c.sizes[k], out);
        EXPECT_EQ(copied.copied, c.sizes[k]);
        EXPECT_FALSE(copied.read_error || copied.write_error);
      }
      EXPECT_EQ(read_file(path), bytes.substr(start, c.sizes[k])) << "entry " << k;
      start += c.sizes[k];
    }
    EXPECT_EQ(archive.reads(), c.reads);
  }
}

}  // namespace
}  // namespace tovrik::testing
