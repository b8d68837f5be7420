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
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "archive_state.hpp"
#include "destination_state.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

namespace {

using platform::Path;

// The parts of an entry's path as it is written (less the `stripped` first
// ones) and as the file system compares them, each after its length (a Windows key may hold any
// byte), and how many there are; nothing when a part cannot be told apart from another safely (on
// Windows, a '~' may make it a short name for another).
struct Key {
  std::string parts;
  std::size_t count = 0;
};
std::optional<Key> compared_parts(const Entry& entry, const format::NameRules& rules,
                                  std::size_t stripped) {
  Key key;
  for (const std::string_view part : format::path_parts(entry.name, rules, stripped)) {
    if (rules.is_windows() && part.find('~') != std::string_view::npos) {
      return std::nullopt;
    }
    const std::string compared = format::compared_name_key(part, rules);
    const auto length = static_cast<std::uint32_t>(compared.size());
    key.parts.append(reinterpret_cast<const char*>(&length), sizeof length);
    key.parts += compared;
    ++key.count;
  }
  return key;
}

// The first `count` parts of a key's parts (all of them, when fewer).
std::string_view first_parts(std::string_view parts, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < count && at < parts.size(); ++k) {
    std::uint32_t length = 0;
    std::copy_n(parts.data() + at, sizeof length, reinterpret_cast<char*>(&length));
    at += sizeof length + length;
  }
  return parts.substr(0, at);
}

// Groups that no two threads may share: the positions of each, in order, one
// group after another in the order of each group's first entry.
struct Groups {
  std::vector<std::uint32_t> positions;
  std::vector<std::uint32_t> starts;  // group g is positions[starts[g], starts[g + 1])
  [[nodiscard]] std::size_t size() const { return starts.size() - 1; }
};

// The entries' groups. Two entries meet only when one's path, as written, is
// the other's or lies below it. So, among the entries of one first part, of which the
// shortest path has D parts, every path's first D parts are a key that two
// entries that meet always share: a folder of files is many groups, and a
// file beside the folders of its name's first part is one. Nothing when the
// parts cannot be compared safely.
std::optional<Groups> groups_of(const Archive& archive, const std::vector<std::uint32_t>& indexes,
                                const format::NameRules& rules, std::size_t stripped) {
  std::vector<std::string> keys;
  keys.reserve(indexes.size());
  std::unordered_map<std::string_view, std::size_t> shortest;  // by first part
  for (const std::uint32_t index : indexes) {
    std::optional<Key> key = compared_parts(archive.entry(index), rules, stripped);
    if (!key) {
      return std::nullopt;
    }
    keys.push_back(std::move(key->parts));
    const auto found = shortest.try_emplace(first_parts(keys.back(), 1), key->count).first;
    found->second = std::min(found->second, key->count);
  }
  // The views point into keys' strings, which never move: keys was reserved.
  std::vector<std::uint32_t> group_of(keys.size());
  std::unordered_map<std::string_view, std::uint32_t> group_of_key;
  for (std::size_t position = 0; position < keys.size(); ++position) {
    const std::string_view key =
        first_parts(keys[position], shortest[first_parts(keys[position], 1)]);
    group_of[position] =
        group_of_key.try_emplace(key, static_cast<std::uint32_t>(group_of_key.size()))
            .first->second;
  }
  std::vector<std::uint32_t> starts(group_of_key.size() + 1, 0);
  for (const std::uint32_t group : group_of) {
    ++starts[group + 1];
  }
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  std::vector<std::uint32_t> positions(keys.size(), 0);
  std::vector<std::uint32_t> filled(starts.begin(), starts.end() - 1);
  for (std::size_t position = 0; position < keys.size(); ++position) {
    positions[filled[group_of[position]]++] = static_cast<std::uint32_t>(position);
  }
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
  // A thread on its own destination, whose count of replaced files it reads.
  void start(Destination mine, const std::uint64_t& replaced) {
    shared_.started();
    threads_.emplace_back(
        [this, own = std::move(mine), &replaced]() mutable { shared_.work(own, replaced); });
  }
  [[nodiscard]] std::size_t size() const { return threads_.size(); }

 private:
  Shared& shared_;
  std::vector<std::jthread> threads_;
};

constexpr unsigned most_useful_threads = 8;

// Most file systems make the new files of one directory one at a time: past
// a few threads, more only wait for it. Replacing files also frees their old
// bytes, which more threads share; so the rest join once a file is replaced.
constexpr unsigned threads_for_new_files = 4;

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
  if (!groups || groups->size() < 2) {  // one after another, on this thread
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
    return;
  }
  const auto most = static_cast<unsigned>(std::min<std::size_t>(threads, groups->size()));
  Shared shared(*this, indexes, std::move(*groups), options);
  Workers workers(shared);
  const auto start_up_to = [&](unsigned count) {
    while (workers.size() < count) {
      // The destination's own directory again, by its handle: never by its path.
      auto state = std::make_unique<Destination::State>();
      state->leftovers = destination.state_->leftovers;  // one record of what was cleared
      std::error_code error;
      state->root = destination.state_->root.open_directory(Path("."), error);
      if (error) {
        throw Error(".", error);
      }
      const std::uint64_t& replaced = state->replaced;  // in the state, which does not move
      workers.start(Destination(std::move(state)), replaced);
    }
  };
  start_up_to(std::min(most, threads_for_new_files));
  for (std::size_t position = 0; position < indexes.size(); ++position) {
    if (workers.size() < most && shared.replacing()) {
      start_up_to(most);
    }
    if (!shared.wait_for(position)) {
      shared.rethrow_failure();  // what stopped the work
      break;
    }
    done(entry(indexes[position]), shared.take(position));
  }
}

}  // namespace tovrik
