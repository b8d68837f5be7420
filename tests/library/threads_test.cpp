// One Archive used from many threads at once, as its header allows: reads,
// lookups, classifications and extractions into different destinations give
// each thread what one thread alone gets. The ThreadSanitizer build (the tsan
// preset) runs these.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive_fixture.hpp"
#include "thread_ends.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/writer.hpp"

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
// bytes, though their entries lie at the same places; nor does the one a
// Destination keeps.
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
  // So does a Destination's, through which both archives extract.
  Destination destination(dir.path() / "into", Destination::Missing::make);
  got.clear();
  for (const auto& [archive, index] : order) {
    EXPECT_EQ(archive->extract(archive->entry(index), destination, {}),
              Archive::Extracted::written);
    got.push_back(read_file(dir.path() / "into" / archive->entry(index).name));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"first", "TWO", "ONE", "other"}));
}

// Waits until `done` holds, or a minute has passed (so that a fault fails
// the test rather than hanging it).
template <typename Done>
void wait_until(const Done& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Copies what of `bytes` lies at `position` (nothing past their end) into
// `into`, as a Source's read gives it; returns how many.
std::size_t copy_at(const std::string& bytes, std::uint64_t position, unsigned char* into,
                    std::size_t size) {
  if (position >= bytes.size()) {
    return 0;
  }
  const std::size_t count = std::min<std::size_t>(size, bytes.size() - position);
  std::copy_n(bytes.data() + position, count, into);
  return count;
}

// The entries, of `entry_size` bytes each from `data_base` on, that reads
// beginning at these positions began.
std::vector<std::size_t> entries_begun(const std::vector<std::uint64_t>& reads,
                                       std::uint64_t data_base, std::size_t entry_size) {
  std::vector<std::size_t> begun;
  for (const std::uint64_t position : reads) {
    if (position >= data_base && (position - data_base) % entry_size == 0) {
      begun.push_back(static_cast<std::size_t>((position - data_base) / entry_size));
    }
  }
  return begun;
}

// Bytes that throw (an exception that is no Error) when a read begins at
// `throws_at` or later, from whichever thread reads them. Reads of the bytes
// from `held_from` up to `throws_at` wait until it has thrown and the thread
// that threw has ended, so that whatever the throw stops has stopped by the
// time they go on.
class ThrowingSource final : public Source {
 public:
  ThrowingSource(std::string bytes, std::uint64_t throws_at)
      : ThrowingSource(std::move(bytes), throws_at, throws_at) {}
  ThrowingSource(std::string bytes, std::uint64_t throws_at, std::uint64_t held_from)
      : bytes_(std::move(bytes)), throws_at_(throws_at), held_from_(held_from) {}
  std::uint64_t size(std::error_code& /*error*/) override { return bytes_.size(); }
  std::size_t read(std::uint64_t position, unsigned char* into, std::size_t size,
                   std::error_code& /*error*/) const override {
    if (position >= bytes_.size()) {
      return 0;
    }
    if (position >= throws_at_) {
      {
        const std::lock_guard locked(lock_);
        if (!thrower_) {
          thrower_ = ThreadEnd::of_this_thread();
        }
      }
      thrown_ = true;
      throw std::runtime_error("the source broke");
    }
    if (position >= held_from_) {
      wait_until([&] {
        const std::lock_guard locked(lock_);
        return thrown_ && thrower_->ended();
      });
    }
    return copy_at(bytes_, position, into, size);
  }

 private:
  std::string bytes_;
  std::uint64_t throws_at_;
  std::uint64_t held_from_;
  mutable std::mutex lock_;
  mutable std::optional<ThreadEnd> thrower_;
  mutable std::atomic<bool> thrown_{false};
};

// extract_all on many threads hands the outcomes out in order and, when an
// entry fails with what is no Error, stops and lets that come out of the
// call: the outcomes before it are handed out, none after, and the call ends
// (it does not wait for entries that will never be done). An exception from
// the handler comes out too.
TEST(Threads, ExtractAllStopsAtAFailureThatIsNoError) {
  const ScratchDir dir;
  // Entries of one read-ahead each, so that each entry is read on its own.
  constexpr std::size_t entry_size = ReadAhead::default_size;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 48; ++k) {
    std::string name = std::to_string(k);  // built by appending: GCC 12 at -O3 misjudges
    name.insert(name.begin(), 't');        // "t" + string with -Wrestrict
    name += "/x";
    entries.emplace_back(std::move(name), random_bytes(entry_size, static_cast<std::uint32_t>(k)));
  }
  const std::string bytes = build_archive(entries);
  const std::uint64_t data_base = bytes.size() - 48 * entry_size;
  std::vector<std::uint32_t> all(entries.size());
  std::iota(all.begin(), all.end(), 0U);
  write_file(dir.path() / "whole.arc", bytes);
  for (const unsigned thread_count : {1U, 8U}) {
    SCOPED_TRACE(thread_count);
    const Archive archive("memory",
                          std::make_unique<ThrowingSource>(bytes, data_base + 40 * entry_size));
    Destination destination(dir.path() / "out" / std::to_string(thread_count),
                            Destination::Missing::make);
    std::vector<std::uint32_t> handed;
    EXPECT_THROW(archive.extract_all(all, destination, {.threads = thread_count},
                                     [&](const Entry& entry, const Archive::Outcome& outcome) {
                                       EXPECT_FALSE(outcome.error) << entry.name;
                                       handed.push_back(entry.index);
                                     }),
                 std::runtime_error);
    // In order from the first; on one thread every one before the failure
    // (on many, one taken but not begun when the work stopped is not).
    std::vector<std::uint32_t> first(thread_count == 1 ? 40 : handed.size());
    std::iota(first.begin(), first.end(), 0U);
    EXPECT_EQ(handed, first);
    EXPECT_LE(handed.size(), 40U);

    const Archive whole(dir.path() / "whole.arc");
    int calls = 0;
    EXPECT_THROW(
        whole.extract_all(all, destination, {.threads = thread_count},
                          [&](const Entry& /*entry*/, const Archive::Outcome& /*outcome*/) {
                            if (++calls == 3) {
                              throw std::logic_error("the handler gave up");
                            }
                          }),
        std::logic_error);
    EXPECT_EQ(calls, 3);
  }
  // The failure comes out also when it stops the work before an entry ahead
  // of it is begun: here b/2 fails at once, while the first a/0, a long one,
  // is being written (its bytes wait for the failure), and the second a/0,
  // after it on the same thread, never begins.
  const std::string long_one = random_bytes(8 << 20, 7);
  const std::string ahead =
      build_archive({{"a/0", long_one}, {"a/0", "small"}, {"b/2", random_bytes(100, 8)}});
  const std::uint64_t data_at = 2 + 16 * 3;
  const Archive stopping(
      "memory", std::make_unique<ThrowingSource>(ahead, ahead.size() - 100, data_at + 1024));
  Destination destination(dir.path() / "ahead", Destination::Missing::make);
  std::vector<std::uint32_t> handed;
  EXPECT_THROW(stopping.extract_all({0, 1, 2}, destination, {.threads = 2},
                                    [&](const Entry& entry, const Archive::Outcome& /*outcome*/) {
                                      handed.push_back(entry.index);
                                    }),
               std::runtime_error);
  EXPECT_FALSE(handed.empty());
  EXPECT_EQ(handed.front(), 0U);
  EXPECT_TRUE(read_file(dir.path() / "ahead" / "a" / "0") == long_one);
}

// Bytes read by worker threads, of which the entry at [fails_at, fails_end)
// throws what is no Error. Every read that begins once it has thrown is
// counted, and, but for the thrower's own, waits until the thread that threw
// has ended (and so has stopped the work, if it does); reads of [held_from,
// held_end) wait for that too, and the failing read waits for one of them to
// begin. It tells when every thread that read (the thread that made it
// aside) has ended.
class StoppingSource final : public Source {
 public:
  StoppingSource(std::string bytes, std::uint64_t fails_at, std::uint64_t fails_end,
                 std::uint64_t held_from, std::uint64_t held_end)
      : bytes_(std::move(bytes)),
        fails_at_(fails_at),
        fails_end_(fails_end),
        held_from_(held_from),
        held_end_(held_end) {}
  std::uint64_t size(std::error_code& /*error*/) override { return bytes_.size(); }
  std::size_t read(std::uint64_t position, unsigned char* into, std::size_t size,
                   std::error_code& /*error*/) const override {
    const bool after = thrown_;
    if (position >= bytes_.size()) {
      return 0;
    }
    const std::thread::id me = std::this_thread::get_id();
    const bool held = position >= held_from_ && position < held_end_;
    if (held) {
      held_begun_ = true;
    }
    if (position >= fails_at_ && position < fails_end_) {
      wait_until([&] { return held_begun_.load(); });
    }
    {
      const std::lock_guard locked(lock_);
      if (me != owner_ && readers_.count(me) == 0) {
        readers_.emplace(me, ThreadEnd::of_this_thread());
      }
      if (position >= fails_at_ && position < fails_end_) {
        thrower_ = me;
        thrown_ = true;
        throw std::runtime_error("the source broke");
      }
      if (me == thrower_) {  // it reads on, if it is not stopped: counted, never held
        read_after_.push_back(position);
        return copy_at(bytes_, position, into, size);
      }
    }
    if (after || held) {
      wait_until([&] {
        const std::lock_guard locked(lock_);
        return thrown_ && readers_.at(thrower_).ended();
      });
    }
    if (after) {
      const std::lock_guard locked(lock_);
      read_after_.push_back(position);
    }
    return copy_at(bytes_, position, into, size);
  }
  // Whether it has thrown and every thread that read has ended.
  [[nodiscard]] bool all_ended() const {
    const std::lock_guard held(lock_);
    return thrown_ && std::all_of(readers_.begin(), readers_.end(),
                                  [](const auto& reader) { return reader.second.ended(); });
  }
  // Where the reads that began after the throw began.
  [[nodiscard]] std::vector<std::uint64_t> read_after() const {
    const std::lock_guard held(lock_);
    return read_after_;
  }

 private:
  std::string bytes_;
  std::uint64_t fails_at_;
  std::uint64_t fails_end_;
  std::uint64_t held_from_;
  std::uint64_t held_end_;
  std::thread::id owner_ = std::this_thread::get_id();
  mutable std::mutex lock_;
  mutable std::map<std::thread::id, ThreadEnd> readers_;
  mutable std::thread::id thrower_;
  mutable std::vector<std::uint64_t> read_after_;
  mutable std::atomic<bool> thrown_{false};
  mutable std::atomic<bool> held_begun_{false};
};

// A failure that is no Error on one thread stops the others at once, in the
// middle of a group of entries too: each finishes at most the entry it had
// begun. Here the caller's thread takes no outcome until every worker has
// ended, so nothing but the failure itself can stop them; one group is the
// many entries of one name, whose thread waits, within it, for the failure.
TEST(Threads, ExtractAllStopsEveryThreadAtAFailureThatIsNoError) {
  const ScratchDir dir;
  constexpr std::size_t entry_size = ReadAhead::default_size;  // each entry read on its own
  constexpr std::size_t count = 90;
  constexpr std::size_t failing = 31;
  constexpr std::size_t held = 16;  // the ninth of the entries of one name
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t k = 0; k < count; ++k) {
    std::string name = "same";
    if (k % 2 == 1 || k >= 60) {
      name = std::to_string(k);  // a group of its own
      name.insert(name.begin(), 't');
      name += "/x";
    }
    entries.emplace_back(std::move(name), random_bytes(entry_size, static_cast<std::uint32_t>(k)));
  }
  const std::string bytes = build_archive(entries);
  const std::uint64_t data_base = bytes.size() - count * entry_size;
  const auto start_of = [&](std::size_t k) { return data_base + k * entry_size; };
  auto source = std::make_unique<StoppingSource>(bytes, start_of(failing), start_of(failing + 1),
                                                 start_of(held), start_of(held + 1));
  const StoppingSource& reads = *source;
  const Archive archive("memory", std::move(source));
  std::vector<std::uint32_t> all(count);
  std::iota(all.begin(), all.end(), 0U);
  Destination destination(dir.path() / "out", Destination::Missing::make);
  std::size_t handed = 0;
  EXPECT_THROW(archive.extract_all(all, destination, {.threads = 8},
                                   [&](const Entry& /*entry*/, const Archive::Outcome& outcome) {
                                     EXPECT_FALSE(outcome.error);
                                     if (handed++ == 0) {
                                       wait_until([&] { return reads.all_ended(); });
                                     }
                                   }),
               std::runtime_error);
  // Handed out in order up to the first entry the failure left undone: the
  // failing one, or the entry of the one name after the held one.
  EXPECT_EQ(handed, held + 2);
  EXPECT_TRUE(reads.all_ended());
  // New files take 4 threads: each of the 3 beside the one that failed may
  // have begun one entry as the failure came.
  const std::vector<std::size_t> begun_after =
      entries_begun(reads.read_after(), data_base, entry_size);
  EXPECT_LE(begun_after.size(), 3U) << ::testing::PrintToString(begun_after);
}

// Bytes whose reads from `held_from` on wait until release(), and which keep
// where each read that began after it began.
class ReleasedSource final : public Source {
 public:
  ReleasedSource(std::string bytes, std::uint64_t held_from)
      : bytes_(std::move(bytes)), held_from_(held_from) {}
  std::uint64_t size(std::error_code& /*error*/) override { return bytes_.size(); }
  std::size_t read(std::uint64_t position, unsigned char* into, std::size_t size,
                   std::error_code& /*error*/) const override {
    if (released_) {
      const std::lock_guard locked(lock_);
      read_after_.push_back(position);
    } else if (position >= held_from_) {
      wait_until([&] { return released_.load(); });
    }
    return copy_at(bytes_, position, into, size);
  }
  void release() const { released_ = true; }
  [[nodiscard]] std::vector<std::uint64_t> read_after() const {
    const std::lock_guard locked(lock_);
    return read_after_;
  }

 private:
  std::string bytes_;
  std::uint64_t held_from_;
  mutable std::mutex lock_;
  mutable std::vector<std::uint64_t> read_after_;
  mutable std::atomic<bool> released_{false};
};

// An exception from the handler stops every thread too: the entries under
// way finish, and hardly one more begins (the threads are released as the
// handler throws; the others would have gone on to the end).
TEST(Threads, ExtractAllStopsEveryThreadAtAnExceptionFromItsHandler) {
  const ScratchDir dir;
  constexpr std::size_t entry_size = ReadAhead::default_size;  // each entry read on its own
  constexpr std::size_t count = 100;
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::size_t k = 0; k < count; ++k) {
    std::string name = std::to_string(k);  // each one a group of its own
    name.insert(name.begin(), 'h');
    entries.emplace_back(std::move(name), random_bytes(entry_size, static_cast<std::uint32_t>(k)));
  }
  const std::string bytes = build_archive(entries);
  const std::uint64_t data_base = bytes.size() - count * entry_size;
  auto source = std::make_unique<ReleasedSource>(bytes, data_base + 8 * entry_size);
  const ReleasedSource& reads = *source;
  const Archive archive("memory", std::move(source));
  std::vector<std::uint32_t> all(count);
  std::iota(all.begin(), all.end(), 0U);
  Destination destination(dir.path() / "out", Destination::Missing::make);
  EXPECT_THROW(
      archive.extract_all(all, destination, {.threads = 8},
                          [&](const Entry& /*entry*/, const Archive::Outcome& /*outcome*/) {
                            reads.release();
                            throw std::logic_error("the handler gave up");
                          }),
      std::logic_error);
  const std::size_t begun_after = entries_begun(reads.read_after(), data_base, entry_size).size();
  // New files take 4 threads; each may finish the entry it holds and, as the
  // handler's exception is on its way out, begin one more.
  EXPECT_LE(begun_after, 8U);
}

// Every call that takes a number of threads reads it one way: 0 is the
// default, 1 the caller's thread alone, and no more than the most.
TEST(Threads, EveryCallReadsANumberOfThreadsOneWay) {
  const struct {
    unsigned asked;
    unsigned given;
  } cases[] = {{0, Archive::default_threads()},
               {1, 1},
               {Archive::most_threads, Archive::most_threads},
               {Archive::most_threads + 1, Archive::most_threads}};
  for (const auto& c : cases) {
    EXPECT_EQ(Archive::threads_for(c.asked), c.given) << c.asked;
  }
  EXPECT_GE(Archive::default_threads(), 1U);
}

// Bytes in memory that keep which threads read them.
class WatchedSource final : public Source {
 public:
  explicit WatchedSource(std::string bytes) : bytes_(std::move(bytes)) {}
  std::uint64_t size(std::error_code& /*error*/) override { return bytes_.size(); }
  std::size_t read(std::uint64_t position, unsigned char* into, std::size_t size,
                   std::error_code& /*error*/) const override {
    {
      const std::lock_guard locked(lock_);
      readers_.insert(std::this_thread::get_id());
    }
    return copy_at(bytes_, position, into, size);
  }
  [[nodiscard]] std::set<std::thread::id> readers() const {
    const std::lock_guard locked(lock_);
    return readers_;
  }

 private:
  std::string bytes_;
  mutable std::mutex lock_;
  mutable std::set<std::thread::id> readers_;
};

// extract_all asked for one thread works on the caller's alone, though the
// entries would spread over many; asked for more, it works on others.
TEST(Threads, ExtractAllOnOneThreadIsTheCallersAlone) {
  const ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 40; ++k) {
    std::string name = std::to_string(k);  // each one a group of its own
    name.insert(name.begin(), 'g');
    entries.emplace_back(std::move(name), random_bytes(100, static_cast<std::uint32_t>(k)));
  }
  std::vector<std::uint32_t> all(entries.size());
  std::iota(all.begin(), all.end(), 0U);
  for (const unsigned asked : {1U, 4U}) {
    SCOPED_TRACE(asked);
    auto source = std::make_unique<WatchedSource>(build_archive(entries));
    const WatchedSource& watched = *source;
    const Archive archive("memory", std::move(source));
    Destination destination(dir.path() / std::to_string(asked), Destination::Missing::make);
    archive.extract_all(all, destination, {.threads = asked},
                        [](const Entry& /*entry*/, const Archive::Outcome& outcome) {
                          EXPECT_FALSE(outcome.error);
                        });
    const std::set<std::thread::id> readers = watched.readers();
    EXPECT_EQ(readers.count(std::this_thread::get_id()) == 1 && readers.size() == 1, asked == 1);
  }
}

// An archive in memory whose reads of the bytes from `gate_at` on wait, on
// whichever thread makes them, until at least `fewest` threads have read from
// entries' bytes (from `data_at` on) or half a minute has passed since it was
// made: a thread that was started then has its turn, however slowly the
// machine lets it come round. It counts the threads that read entries' bytes,
// and only those: extraction's own (the table is read by the caller's).
class GatedSource final : public Source {
 public:
  GatedSource(const std::string& bytes, std::uint64_t data_at, std::uint64_t gate_at,
              std::size_t fewest)
      : bytes_(bytes), data_at_(data_at), gate_at_(gate_at), fewest_(fewest) {}
  std::uint64_t size(std::error_code& /*error*/) override { return bytes_.size(); }
  std::size_t read(std::uint64_t position, unsigned char* into, std::size_t size,
                   std::error_code& /*error*/) const override {
    if (position >= bytes_.size()) {
      return 0;
    }
    const std::size_t count = std::min<std::size_t>(size, bytes_.size() - position);
    if (position + count > data_at_) {
      const std::lock_guard held(lock_);
      readers_.insert(std::this_thread::get_id());
    }
    if (position + count > gate_at_ && !open_) {
      while (readers() < fewest_ && std::chrono::steady_clock::now() < until_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      open_ = true;
    }
    return copy_at(bytes_, position, into, size);
  }
  // How many threads have read.
  std::size_t readers() const {
    const std::lock_guard held(lock_);
    return readers_.size();
  }

 private:
  const std::string& bytes_;
  std::uint64_t data_at_;
  std::uint64_t gate_at_;
  std::size_t fewest_;
  std::chrono::steady_clock::time_point until_ =
      std::chrono::steady_clock::now() + std::chrono::seconds(30);
  mutable std::atomic<bool> open_{false};
  mutable std::mutex lock_;
  mutable std::set<std::thread::id> readers_;
};

// New files in one directory are made on at most 4 threads; once a file is
// replaced the rest of those asked for join, never more; kept files are no
// reason to.
TEST(Threads, ExtractAllTakesMoreThreadsOnceItReplacesFiles) {
  const ScratchDir dir;
  std::mt19937 random(20261225);
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 1500; ++k) {  // enough work left for those who join
    std::string name = std::to_string(k);
    name.insert(name.begin(), 'f');
    entries.emplace_back(std::move(name),
                         random_bytes(random() % 4000, static_cast<std::uint32_t>(random())));
  }
  const std::string bytes = build_archive(entries);
  std::uint64_t data_size = 0;
  std::uint64_t second_half_size = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    data_size += entries[k].second.size();
    second_half_size += k >= 750 ? entries[k].second.size() : 0;
  }
  const std::uint64_t data_at = bytes.size() - data_size;
  const std::uint64_t gate_at = bytes.size() - second_half_size;
  std::vector<std::uint32_t> all(entries.size());
  std::iota(all.begin(), all.end(), 0U);
  // The threads that read while the entries were extracted; the second
  // half's bytes wait until `fewest` have read.
  const auto most_threads = [&](const fs::path& into, unsigned asked, bool keep,
                                std::size_t fewest) {
    auto source = std::make_unique<GatedSource>(bytes, data_at, gate_at, fewest);
    const GatedSource& gate = *source;
    const Archive archive("memory", std::move(source));
    Destination destination(into, Destination::Missing::make);
    archive.extract_all(all, destination, {.keep_existing = keep, .threads = asked},
                        [&](const Entry& /*entry*/, const Archive::Outcome& outcome) {
                          EXPECT_FALSE(outcome.error) << outcome.error->what();
                        });
    return gate.readers();
  };
  struct Case {
    const char* what;
    const char* into;
    unsigned asked;
    bool keep;
    std::size_t fewest;
    std::size_t most;
  };
  // Kept files read no bytes, so nothing waits for their threads: only the
  // most is sure.
  for (const Case& c : {Case{"new files, 8 asked", "a", 8, false, 1, 4},
                        Case{"replacing them, 8 asked", "a", 8, false, 8, 8},
                        Case{"keeping them, 8 asked", "a", 8, true, 0, 4},
                        Case{"new files, 2 asked", "b", 2, false, 1, 2},
                        Case{"replacing them, 2 asked", "b", 2, false, 1, 2},
                        Case{"new files, 6 asked", "c", 6, false, 1, 4},
                        Case{"replacing them, 6 asked", "c", 6, false, 6, 6}}) {
    SCOPED_TRACE(c.what);
    const std::size_t most = most_threads(dir.path() / c.into, c.asked, c.keep, c.fewest);
    EXPECT_GE(most, c.fewest);
    EXPECT_LE(most, c.most);
  }
  for (const auto& [name, written] : entries) {
    ASSERT_EQ(read_file(dir.path() / "a" / name), written);
  }
}

// Extraction clears each directory it writes in of the temporaries killed
// runs left, once, whichever of its threads gets there first, and hands over
// each path removed once, to its caller's thread, as the work goes on.
TEST(Threads, ExtractAllClearsEachDirectoryOfLeftoversOnce) {
  const ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> entries;
  // Names built up by insert: GCC 12's -Wrestrict misjudges "d" + string.
  const auto folder_of = [](unsigned number) {
    std::string folder = std::to_string(number);
    folder.insert(folder.begin(), 'd');
    return folder;
  };
  for (int k = 0; k < 600; ++k) {
    std::string name = std::to_string(k);
    if (k % 50 == 0) {
      name.insert(name.begin(), 'r');
    } else {
      name.insert(0, folder_of(static_cast<unsigned>(k % 30)) + "/");
    }
    entries.emplace_back(std::move(name), random_bytes(static_cast<std::size_t>(k % 700),
                                                       static_cast<std::uint32_t>(k)));
  }
  write_file(dir.path() / "many.arc", build_archive(entries));
  const Archive archive(dir.path() / "many.arc");
  std::vector<std::uint32_t> all(entries.size());
  std::iota(all.begin(), all.end(), 0U);
  for (const unsigned thread_count : {1U, 8U}) {
    SCOPED_TRACE(thread_count);
    const fs::path into = dir.path() / "into" / std::to_string(thread_count);
    std::vector<fs::path> left;
    const auto leave = [&](const fs::path& folder, unsigned number) {
      std::array<char, 9> digits{};
      static_cast<void>(std::snprintf(digits.data(), digits.size(), "%08x", number));
      fs::create_directories(folder);
      write_file(folder / (std::string(".tovrik-") + digits.data()), "left");
      left.push_back(folder / (std::string(".tovrik-") + digits.data()));
    };
    leave(into, 0xabc);
    for (unsigned folder = 0; folder < 30; ++folder) {
      leave(into / folder_of(folder), folder);
    }
    leave(into / "d7", 0xfff);
    Destination destination(into);
    std::vector<fs::path> removed;
    const auto take = [&] {
      for (fs::path& path : destination.take_removed_temporaries()) {
        removed.push_back(std::move(path));
      }
    };
    archive.extract_all(all, destination, {.threads = thread_count},
                        [&](const Entry& /*entry*/, const Archive::Outcome& outcome) {
                          EXPECT_FALSE(outcome.error);
                          take();
                        });
    take();
    std::sort(removed.begin(), removed.end());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(removed, left);
    EXPECT_EQ(temporary_files(into), std::vector<std::string>{});
    for (const auto& [name, bytes] : entries) {
      ASSERT_EQ(read_file(into / name), bytes) << name;
    }
  }
}

// Files read ahead on other threads make the archive one thread makes: small
// files (read whole, 256 KiB exactly among them, more of them than the
// read-ahead's budget), larger ones (copied when their turn comes), bytes,
// carried entries; and a file changed after it was added, anywhere in the run,
// is the refusal one thread gives, with the old archive left.
TEST(Threads, AWriterReadingAheadWritesWhatOneThreadWrites) {
  const ScratchDir dir;
  std::mt19937 random(20261225);
  const std::vector<std::size_t> sizes = {0, 1, 4095, 262144, 262145, 3000000};
  std::vector<std::pair<std::string, std::string>> expected;
  const fs::path base_path = dir.path() / "base.arc";
  write_file(base_path, build_archive({{"kept", random_bytes(70000, 1)}, {"c/k", "2"}}));
  for (int k = 0; k < 300; ++k) {
    // A third between 160 and 256 KiB: more than the budget of files read
    // ahead, so that readers wait for room and are woken again.
    const auto kind = random() % 12;
    const std::size_t size = kind < 3   ? sizes[random() % sizes.size()]
                             : kind < 7 ? 160 * 1024 + random() % (96 * 1024 + 1)
                                        : random() % (20 * 1024);
    const std::string name = std::string("f").append(std::to_string(k));
    write_file(dir.path() / name, random_bytes(size, static_cast<std::uint32_t>(random())));
    expected.emplace_back(name, read_file(dir.path() / name));
  }
  const auto fill = [&](Writer& writer) {
    for (const Entry& entry : writer.base()->entries()) {
      writer.carry(entry);
    }
    for (std::size_t k = 0; k < expected.size(); ++k) {
      writer.add_file(expected[k].first, dir.path() / expected[k].first);
      if (k == 150) {
        writer.add_bytes("held", {'h', 'e', 'l', 'd'});
      }
    }
  };
  std::vector<std::pair<std::string, std::string>> whole = {{"kept", random_bytes(70000, 1)},
                                                            {"c/k", "2"}};
  whole.insert(whole.end(), expected.begin(), expected.begin() + 151);
  whole.emplace_back("held", "held");
  whole.insert(whole.end(), expected.begin() + 151, expected.end());
  for (const unsigned readers : {1U, 2U, 8U}) {
    SCOPED_TRACE(readers);
    const fs::path out = dir.path() / ("out" + std::to_string(readers) + ".arc");
    Writer writer(out, Archive(base_path));
    fill(writer);
    writer.commit({.threads = readers});
    EXPECT_TRUE(read_file(out) == build_archive(whole));
  }
  for (int round = 0; round < 12; ++round) {
    const std::size_t changed = random() % expected.size();
    const fs::path file = dir.path() / expected[changed].first;
    for (const unsigned readers : {1U, 8U}) {
      SCOPED_TRACE(std::to_string(round) + " at " + std::to_string(readers));
      write_file(file, expected[changed].second);
      const fs::path out = dir.path() / "changed.arc";
      write_file(out, "old");
      Writer writer(out, Archive(base_path));
      fill(writer);
      if (round % 3 == 0) {
        fs::remove(file);
      } else {
        write_file(file, expected[changed].second + (round % 3 == 1 ? "+" : ""));
        if (round % 3 == 2) {  // the same size, another file
          write_file(dir.path() / "other", expected[changed].second);
          fs::rename(dir.path() / "other", file);
        }
      }
      std::string refusal;
      try {
        writer.commit({.threads = readers});
      } catch (const Error& error) {
        refusal = error.what();
      }
      EXPECT_EQ(refusal, file.string() + (round % 3 == 0 ? ": No such file or directory"
                                                         : ": changed while being packed"));
      EXPECT_EQ(read_file(out), "old");
    }
    write_file(file, expected[changed].second);
  }
}

// A commit that fails early, while the readers wait for the writer to take
// what they read (more than the read-ahead's budget is left), still ends:
// the readers are told to stop, and the refusal comes out.
TEST(Threads, AWriterThatFailsEarlyStopsItsReaders) {
  const ScratchDir dir;
  const std::size_t file_size = 256 * 1024;  // read whole, 100 of them past the budget
  for (int k = 0; k < 100; ++k) {
    write_file(dir.path() / std::string("f").append(std::to_string(k)),
               random_bytes(file_size, static_cast<std::uint32_t>(k)));
  }
  const fs::path out = dir.path() / "out.arc";
  Writer writer(out);
  // First, bytes that take a while and then fail: by then every reader has
  // read what the budget allows and waits.
  writer.add_source("slow", 10, [](std::uint64_t, unsigned char*, std::size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return std::make_error_code(std::errc::io_error);
  });
  for (int k = 0; k < 100; ++k) {
    const std::string name = std::string("f").append(std::to_string(k));
    writer.add_file(name, dir.path() / name);
  }
  std::string refusal;
  try {
    writer.commit({.threads = 8});
  } catch (const Error& error) {
    refusal = error.what();
  }
  EXPECT_EQ(refusal, "slow: Input/output error");
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace tovrik::testing
