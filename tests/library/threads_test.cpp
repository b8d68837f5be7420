// One Archive used from many threads at once, as its header allows: reads,
// lookups, classifications and extractions into different destinations give
// each thread what one thread alone gets. The ThreadSanitizer build (the tsan
// preset) runs these.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr int threads = 8;

// Entries with dozens of repeated names, some in directories, of sizes on
// both sides of the read-ahead buffer.
std::vector<std::pair<std::string, std::string>> many_entries() {
  std::mt19937 random(20261226);
  const std::vector<std::string> names = {"a", "b", "d/c", "d/e", "f/g/h", "i", "j.txt"};
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 240; ++k) {
    const std::size_t size = random() % 7 == 0 ? 300000 + random() % 5000 : random() % 3000;
    std::string name = k % 3 == 0 ? names[random() % names.size()] : std::to_string(k);
    if (k % 3 != 0) {
      name.insert(name.begin(), 'n');  // GCC 12's -Wrestrict misjudges "n" + string at -O3
    }
    entries.emplace_back(std::move(name), random_bytes(size, static_cast<std::uint32_t>(random())));
  }
  return entries;
}

// What one thread does, into its own directory; returns what it found.
struct Seen {
  std::vector<std::string> bytes;
  std::vector<std::string> fates;
  std::vector<std::uint32_t> last_a;
  Files extracted;
};

Seen work(const Archive& archive, const fs::path& directory) {
  Seen seen;
  seen.last_a = archive.entries_named("a");
  for (const Entry& entry : archive.entries()) {
    seen.bytes.push_back(entry_bytes(archive, entry));
  }
  for (const Classified& c : archive.classify(directory)) {
    seen.fates.emplace_back(std::string(fate_word(c.fate)) + " " + c.reason);
  }
  Destination destination(directory);
  for (const std::uint32_t index : archive.last_of_each_name()) {
    archive.extract(archive.entry(index), destination, {});
  }
  seen.extracted = snapshot(directory);
  return seen;
}

TEST(Threads, ShareOneArchive) {
  const ScratchDir dir;
  const auto entries = many_entries();
  write_file(dir.path() / "test.arc", build_archive(entries));
  fs::create_directory(dir.path() / "alone");
  const Seen alone = work(Archive(dir.path() / "test.arc"), dir.path() / "alone");

  const Archive shared(dir.path() / "test.arc");
  std::vector<Seen> seen(threads);
  std::vector<std::thread> workers;
  for (int k = 0; k < threads; ++k) {
    const fs::path into = dir.path() / ("thread" + std::to_string(k));
    fs::create_directory(into);
    workers.emplace_back([&, k, into] { seen[static_cast<std::size_t>(k)] = work(shared, into); });
  }
  for (std::thread& worker : workers) {
    worker.join();
  }
  ASSERT_EQ(alone.bytes.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ASSERT_EQ(alone.bytes[i], entries[i].second) << "entry " << i;
  }
  for (int k = 0; k < threads; ++k) {
    SCOPED_TRACE("thread " + std::to_string(k));
    const Seen& mine = seen[static_cast<std::size_t>(k)];
    EXPECT_EQ(mine.bytes, alone.bytes);
    EXPECT_EQ(mine.fates, alone.fates);
    EXPECT_EQ(mine.last_a, alone.last_a);
    EXPECT_EQ(mine.extracted, alone.extracted);
  }
}

// A ReadAhead that serves two archives in turn never gives one the other's
// bytes, though their entries lie at the same places.
TEST(Threads, AReadAheadServesEachArchiveItsOwnBytes) {
  const ScratchDir dir;
  write_file(dir.path() / "one.arc", build_archive({{"a", "first"}, {"b", "ONE"}}));
  write_file(dir.path() / "two.arc", build_archive({{"a", "other"}, {"b", "TWO"}}));
  const Archive one(dir.path() / "one.arc");
  const Archive two(dir.path() / "two.arc");
  fs::create_directory(dir.path() / "out");
  const fs::path here = fs::current_path();
  fs::current_path(dir.path() / "out");
  ReadAhead buffer;
  const std::vector<std::pair<const Archive*, std::uint32_t>> order = {
      {&one, 0}, {&two, 1}, {&one, 1}, {&two, 0}};
  std::vector<std::string> got;
  for (const auto& [archive, index] : order) {
    EXPECT_EQ(archive->unpack(archive->entry(index), buffer).fate, Fate::written);
    got.push_back(read_file(dir.path() / "out" / archive->entry(index).name));
  }
  fs::current_path(here);
  EXPECT_EQ(got, (std::vector<std::string>{"first", "TWO", "ONE", "other"}));
}

}  // namespace
}  // namespace tovrik::testing
