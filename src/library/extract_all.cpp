// Extracting many entries on several threads with the result of one: the
// entries split into groups that never meet, each group's entries in order
// on one thread, and the outcomes handed out in order.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <numeric>
#include <span>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "archive_state.hpp"
#include "destination_state.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

namespace {

using platform::Path;

// Groups that no two threads may share: the positions of each, in order, one
// group after another in the order of each group's first entry.
struct Groups {
  std::vector<std::uint32_t> positions;
  std::vector<std::uint32_t> starts;  // group g is positions[starts[g], starts[g + 1])
  [[nodiscard]] std::size_t size() const { return starts.size() - 1; }
};

// A hash of the first `count` parts of an entry's path as it is written
// (less the `stripped` first ones) and as the file system compares them,
// with how many parts the path has; nothing when a part cannot be told apart
// from another safely (on Windows, a '~' may make it a short name for
// another).
struct PartsHash {
  std::uint64_t hash = 0;
  std::uint32_t count = 0;
};
std::optional<PartsHash> hash_of_parts(const Entry& entry, const format::NameRules& rules,
                                       std::size_t stripped, std::size_t count) {
  const std::vector<std::string_view> parts = format::path_parts(entry.name, rules, stripped);
  PartsHash result{0, static_cast<std::uint32_t>(parts.size())};
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (rules.is_windows() && parts[k].find('~') != std::string_view::npos) {
      return std::nullopt;
    }
    if (k < count) {
      // Order counts: "a/b" and "b/a" hash apart, as a part's bytes never
      // run into the next one's.
      const std::uint64_t part =
          std::hash<std::string_view>{}(format::compared_name_key(parts[k], rules));
      result.hash = (result.hash ^ part) * 0x100000001b3ULL + k;
    }
  }
  return result;
}

// An entry's position after a hash of its parts, in one number, so that the
// numbers sort by hash, then by position.
using Hashed = std::uint64_t;
Hashed hashed_position(std::uint64_t hash, std::uint32_t position) {
  return ((hash ^ (hash >> 32U)) << 32U) | position;
}
std::uint32_t position_of(Hashed hashed) { return static_cast<std::uint32_t>(hashed); }

// Sorts the numbers and calls `run` with each stretch of one hash, whose
// positions are in order.
template <class Run>
void for_each_run(std::vector<Hashed>& hashed, Run run) {
  std::sort(hashed.begin(), hashed.end());
  for (std::size_t begin = 0; begin < hashed.size();) {
    std::size_t end = begin + 1;
    while (end < hashed.size() && hashed[end] >> 32U == hashed[begin] >> 32U) {
      ++end;
    }
    run(std::span<const Hashed>(hashed).subspan(begin, end - begin));
    begin = end;
  }
}

// The entries' groups. Two entries meet only when one's path, as written, is
// the other's or lies below it. So, among the entries of one first part, of
// which the shortest path has D parts, every path's first D parts are a key
// that two entries that meet always share: a folder of files is many groups,
// and a file beside the folders of its name's first part is one. The keys are
// told apart by hashes of the parts, never kept: two keys of one hash, which a
// name made for it may bring about, only join two groups, which one thread
// then takes in order, as it would one group. Nothing when the parts cannot
// be compared safely.
std::optional<Groups> groups_of(const Archive& archive, const std::vector<std::uint32_t>& indexes,
                                const format::NameRules& rules, std::size_t stripped) {
  const auto size = static_cast<std::uint32_t>(indexes.size());
  std::vector<Hashed> hashed(size);
  std::vector<std::uint32_t> depth(size);  // D of each entry's first part
  for (std::uint32_t position = 0; position < size; ++position) {
    const std::optional<PartsHash> first =
        hash_of_parts(archive.entry(indexes[position]), rules, stripped, 1);
    if (!first) {
      return std::nullopt;
    }
    hashed[position] = hashed_position(first->hash, position);
    depth[position] = first->count;
  }
  for_each_run(hashed, [&](std::span<const Hashed> run) {
    std::uint32_t least = depth[position_of(run.front())];
    for (const Hashed one : run) {
      least = std::min(least, depth[position_of(one)]);
    }
    for (const Hashed one : run) {
      depth[position_of(one)] = least;
    }
  });
  for (std::uint32_t position = 0; position < size; ++position) {
    hashed[position] = hashed_position(
        hash_of_parts(archive.entry(indexes[position]), rules, stripped, depth[position])->hash,
        position);
  }
  // Each entry's group, first as the position of the group's first entry,
  // then as the group's number, in the order of the groups' first entries.
  std::vector<std::uint32_t>& group_of = depth;
  for_each_run(hashed, [&](std::span<const Hashed> run) {
    for (const Hashed one : run) {
      group_of[position_of(one)] = position_of(run.front());
    }
  });
  hashed = {};
  std::uint32_t groups = 0;
  for (std::uint32_t position = 0; position < size; ++position) {
    // A group's first entry comes before the rest, so its number is set by then.
    group_of[position] = group_of[position] == position ? groups++ : group_of[group_of[position]];
  }
  // Each group's start, its entries' positions laid out from it; starts[g]
  // walks to the end of group g, which is where group g + 1 starts.
  std::vector<std::uint32_t> starts(std::size_t{groups} + 1, 0);
  for (const std::uint32_t group : group_of) {
    ++starts[group + 1];
  }
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  std::vector<std::uint32_t> positions(size, 0);
  for (std::uint32_t position = 0; position < size; ++position) {
    positions[starts[group_of[position]]++] = position;
  }
  std::copy_backward(starts.begin(), starts.end() - 1, starts.end());
  starts.front() = 0;
  return Groups{std::move(positions), std::move(starts)};
}

// The work the threads share, and the outcomes they leave for this thread:
// a byte for each entry, and the Errors of those that failed (few, as a rule).
// The threads wake this one only when they end: a wake-up for each entry
// would cost them more than a small entry does. It looks at the outcomes
// every few milliseconds instead, which no one reading its reports can tell.
class Shared {
 public:
  Shared(const Archive& archive, const std::vector<std::uint32_t>& indexes, Groups groups,
         const Archive::ExtractOptions& options)
      : archive_(archive),
        indexes_(indexes),
        groups_(std::move(groups)),
        options_(options),
        states_(indexes.size()) {}

  // One thread's part: whole groups, one after another, until none is left.
  // `replaced` counts the files its destination has replaced.
  void work(Destination& mine, const std::uint64_t& replaced) {
    for (std::size_t group = next_group_++; group < groups_.size() && !stop_;
         group = next_group_++) {
      for (std::uint32_t at = groups_.starts[group]; at < groups_.starts[group + 1]; ++at) {
        if (stop_) {
          break;
        }
        extract_one(mine, groups_.positions[at]);
        if (replaced != 0 && !replacing_) {
          replacing_ = true;
        }
      }
    }
    const std::lock_guard held(lock_);
    --running_;
    changed_.notify_all();
  }

  void started() {
    const std::lock_guard held(lock_);
    ++running_;
  }
  // A thread counted by started() that could not be started after all.
  void not_started() {
    const std::lock_guard held(lock_);
    --running_;
    changed_.notify_all();
  }

  // Waits until the entry at position is done; false when it never will be
  // (the work stopped).
  bool wait_for(std::size_t position) {
    if (states_[position] != State::pending) {
      return true;  // done already: no lock, no wait
    }
    std::unique_lock held(lock_);
    while (states_[position] == State::pending && running_ != 0) {
      changed_.wait_for(held, look_every);
    }
    return states_[position] != State::pending;
  }

  // The outcome at position, once wait_for says it is done; rethrows what
  // is not an Error.
  Archive::Outcome take(std::size_t position) {
    Archive::Outcome outcome;
    switch (states_[position].load()) {
      case State::failed: {
        const std::lock_guard held(lock_);
        std::rethrow_exception(failures_.at(position));
      }
      case State::refused: {
        const std::lock_guard held(lock_);
        auto found = errors_.find(position);
        outcome.error = std::move(found->second);
        errors_.erase(found);
        break;
      }
      case State::kept:
        outcome.extracted = Archive::Extracted::kept;
        break;
      default:
        break;
    }
    return outcome;
  }

  void stop() { stop_ = true; }

  // Whether the threads have replaced a file yet.
  [[nodiscard]] bool replacing() const { return replacing_; }

  // Once every thread has ended: rethrows the first failure, in table order,
  // that is not an Error, which stopped the work.
  void rethrow_failure() {
    const std::lock_guard held(lock_);
    if (!failures_.empty()) {
      std::rethrow_exception(failures_.begin()->second);
    }
  }

 private:
  enum class State : std::uint8_t { pending, written, kept, refused, failed };

  void extract_one(Destination& mine, std::size_t position) {
    State state = State::failed;
    std::optional<Error> error;
    std::exception_ptr failure;
    try {
      state = archive_.extract(archive_.entry(indexes_[position]), mine, options_) ==
                      Archive::Extracted::kept
                  ? State::kept
                  : State::written;
    } catch (const Error& not_written) {
      state = State::refused;
      error = not_written;
    } catch (...) {
      failure = std::current_exception();
    }
    if (error || failure) {
      const std::lock_guard held(lock_);
      if (error) {
        errors_.emplace(position, std::move(*error));
      }
      if (failure) {
        failures_.emplace(position, failure);
        stop_ = true;
      }
    }
    states_[position] = state;  // after the maps: take reads them once it sees this
  }

  const Archive& archive_;
  const std::vector<std::uint32_t>& indexes_;
  const Groups groups_;
  const Archive::ExtractOptions& options_;
  std::atomic<std::size_t> next_group_{0};
  std::atomic<bool> stop_{false};
  std::atomic<bool> replacing_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  static constexpr std::chrono::milliseconds look_every{2};
  std::vector<std::atomic<State>> states_;  // each pending until its entry is done
  std::map<std::size_t, Error> errors_;
  std::map<std::size_t, std::exception_ptr> failures_;
  unsigned running_ = 0;
};

// The threads, stopped and joined however the call ends.
class Workers {
 public:
  explicit Workers(Shared& shared) : shared_(shared) {}
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  Workers(Workers&&) = delete;
  Workers& operator=(Workers&&) = delete;
  ~Workers() {
    shared_.stop();
    threads_.clear();  // joins
  }
  // A thread on its own destination, whose count of replaced files it reads;
  // false where the system starts no more threads (a limit on processes).
  bool start(Destination mine, const std::uint64_t& replaced) {
    shared_.started();
    try {
      threads_.emplace_back(
          [this, own = std::move(mine), &replaced]() mutable { shared_.work(own, replaced); });
    } catch (const std::system_error&) {
      shared_.not_started();
      return false;
    }
    return true;
  }
  [[nodiscard]] std::size_t size() const { return threads_.size(); }

 private:
  Shared& shared_;
  std::vector<std::jthread> threads_;
};

constexpr unsigned most_useful_threads = 8;

// Most file systems make the new files of one directory one at a time: past
// a few threads, more only wait for it. Replacing files does more work for
// each file outside that wait (the swap, the old file's handle), so the rest
// join once a file is replaced.
constexpr unsigned threads_for_new_files = 4;

// How much of the archive a thread reads at once for small entries.
constexpr std::size_t thread_read_window = std::size_t{64} * 1024;

}  // namespace

unsigned Archive::default_threads() {
  return std::min(platform::usable_processors(), most_useful_threads);
}

unsigned Archive::threads_for(unsigned asked) {
  return asked == 0 ? default_threads() : std::min(asked, most_threads);
}

void Archive::extract_all(const std::vector<std::uint32_t>& indexes, Destination& destination,
                          const ExtractOptions& options, const OutcomeHandler& done) const {
  const unsigned threads = threads_for(options.threads);
  std::optional<Groups> groups =
      threads > 1 ? groups_of(*this, indexes, state_->rules, options.strip_components)
                  : std::nullopt;
  const auto one_after_another = [&] {  // on this thread
    for (const std::uint32_t index : indexes) {
      const Entry e = entry(index);
      Outcome outcome;
      try {
        outcome.extracted = extract(e, destination, options);
      } catch (const Error& not_written) {
        outcome.error = not_written;
      }
      done(e, outcome);
    }
  };
  if (!groups || groups->size() < 2) {
    one_after_another();
    return;
  }
  auto most = static_cast<unsigned>(std::min<std::size_t>(threads, groups->size()));
  Shared shared(*this, indexes, std::move(*groups), options);
  Workers workers(shared);
  const auto start_up_to = [&](unsigned count) {
    while (workers.size() < count) {
      // The destination's own directory again, by its handle: never by its path.
      auto state = std::make_unique<Destination::State>();
      // Of the small entries its reads take in, a thread writes its own
      // share: a small window keeps the rest of its buffer untouched.
      state->data.state_ =
          std::make_unique<ReadAhead::State>(ReadAhead::default_size, thread_read_window);
      state->leftovers = destination.state_->leftovers;  // one record of what was cleared
      state->closes = destination.state_->closes;
      std::error_code error;
      state->root = destination.state_->root.open_directory(Path("."), error);
      if (error) {
        throw Error(".", error);
      }
      const std::uint64_t& replaced = state->replaced;  // in the state, which does not move
      if (!workers.start(Destination(std::move(state)), replaced)) {
        return false;
      }
    }
    return true;
  };
  // Where no thread starts, this one does it all; where some do, they do.
  if (!start_up_to(std::min(most, threads_for_new_files)) && workers.size() == 0) {
    one_after_another();
    return;
  }
  for (std::size_t position = 0; position < indexes.size(); ++position) {
    if (workers.size() < most && shared.replacing() && !start_up_to(most)) {
      most = static_cast<unsigned>(workers.size());  // as many as the system gave
    }
    if (!shared.wait_for(position)) {
      shared.rethrow_failure();  // what stopped the work
      break;
    }
    done(entry(indexes[position]), shared.take(position));
  }
}

}  // namespace tovrik
