// Extracting many entries on several threads with the result of one: the
// entries split into groups that never meet, each group's entries in order
// on one thread, and the outcomes handed out in order.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "archive_state.hpp"
#include "destination_state.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

namespace {

using platform::Path;

// The parts of an entry's path as the file system compares them; nothing
// when a part cannot be told apart from another safely (on Windows, a '~'
// may make it a short name for another).
std::optional<std::vector<std::string>> compared_parts(const Entry& entry,
                                                       const format::NameRules& rules) {
  std::vector<std::string> parts;
  for (const Path& part : platform::entry_path(entry.name).lexically_normal()) {
    const std::string bytes = platform::entry_name_of(part).value_or(std::string(1, '\0'));
    if (rules.is_windows() && bytes.find('~') != std::string::npos) {
      return std::nullopt;
    }
    parts.push_back(format::compared_name_key(bytes, rules));
  }
  return parts;
}

// The entries' positions in groups that no two threads may share, in the
// order of each group's first entry. Two entries meet only when one's path
// is the other's or lies below it. So, among the entries of one first part,
// of which the shortest path has D parts, every path's first D parts are a
// key that two entries that meet always share: a folder of files is many
// groups, and a file beside the folders of its name's first part is one.
// Nothing when the parts cannot be compared safely.
std::optional<std::vector<std::vector<std::size_t>>> groups_of(const std::vector<Entry>& entries,
                                                               const format::NameRules& rules) {
  std::vector<std::vector<std::string>> paths;
  std::map<std::string, std::size_t> shortest;  // by first part
  for (const Entry& entry : entries) {
    std::optional<std::vector<std::string>> parts = compared_parts(entry, rules);
    if (!parts) {
      return std::nullopt;
    }
    const std::string first = parts->empty() ? std::string() : parts->front();
    const auto found = shortest.try_emplace(first, parts->size()).first;
    found->second = std::min(found->second, parts->size());
    paths.push_back(std::move(*parts));
  }
  std::map<std::vector<std::string>, std::size_t> group_of_key;
  std::vector<std::vector<std::size_t>> groups;
  for (std::size_t position = 0; position < paths.size(); ++position) {
    std::vector<std::string>& parts = paths[position];
    parts.resize(shortest[parts.empty() ? std::string() : parts.front()]);
    const auto [found, added] = group_of_key.try_emplace(std::move(parts), groups.size());
    if (added) {
      groups.emplace_back();
    }
    groups[found->second].push_back(position);
  }
  return groups;
}

// The work the threads share, and the outcomes they leave for this thread.
class Shared {
 public:
  Shared(const Archive& archive, const std::vector<Entry>& entries,
         std::vector<std::vector<std::size_t>> groups, const Archive::ExtractOptions& options)
      : archive_(archive),
        entries_(entries),
        groups_(std::move(groups)),
        options_(options),
        slots_(entries.size()) {}

  // One thread's part: whole groups, one after another, until none is left.
  void work(Destination& mine) {
    for (std::size_t group = next_group_++; group < groups_.size() && !stop_;
         group = next_group_++) {
      for (const std::size_t position : groups_[group]) {
        if (stop_) {
          break;
        }
        finish(position, extract_one(mine, entries_[position]));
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
    std::unique_lock held(lock_);
    changed_.wait(held, [&] { return slots_[position].done || running_ == 0; });
    return slots_[position].done;
  }

  // The outcome at position, once wait_for says it is done; rethrows what
  // is not an Error.
  Archive::Outcome take(std::size_t position) {
    const std::lock_guard held(lock_);
    Slot& slot = slots_[position];
    if (slot.failure) {
      std::rethrow_exception(slot.failure);
    }
    return std::move(slot.outcome);
  }

  void stop() { stop_ = true; }

  // Once every thread has ended: rethrows the first failure that is not an
  // Error, which stopped the work.
  void rethrow_failure() {
    const std::lock_guard held(lock_);
    for (const Slot& slot : slots_) {
      if (slot.failure) {
        std::rethrow_exception(slot.failure);
      }
    }
  }

 private:
  struct Slot {
    bool done = false;
    Archive::Outcome outcome;
    std::exception_ptr failure;
  };
  struct Result {
    Archive::Outcome outcome;
    std::exception_ptr failure;
  };

  Result extract_one(Destination& mine, const Entry& entry) const {
    Result result;
    try {
      result.outcome.extracted = archive_.extract(entry, mine, options_);
    } catch (const Error& not_written) {
      result.outcome.error = not_written;
    } catch (...) {
      result.failure = std::current_exception();
    }
    return result;
  }

  void finish(std::size_t position, Result result) {
    const std::lock_guard held(lock_);
    Slot& slot = slots_[position];
    slot.outcome = std::move(result.outcome);
    slot.failure = result.failure;
    slot.done = true;
    if (slot.failure) {
      stop_ = true;
    }
    changed_.notify_all();
  }

  const Archive& archive_;
  const std::vector<Entry>& entries_;
  const std::vector<std::vector<std::size_t>> groups_;
  const Archive::ExtractOptions& options_;
  std::atomic<std::size_t> next_group_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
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
  void start(Destination mine) {
    shared_.started();
    threads_.emplace_back([this, own = std::move(mine)]() mutable { shared_.work(own); });
  }

 private:
  Shared& shared_;
  std::vector<std::jthread> threads_;
};

constexpr unsigned most_useful_threads = 8;

}  // namespace

unsigned Archive::default_threads() {
  return std::min(platform::usable_processors(), most_useful_threads);
}

void Archive::extract_all(const std::vector<std::uint32_t>& indexes, Destination& destination,
                          const ExtractOptions& options, unsigned threads,
                          const OutcomeHandler& done) const {
  std::vector<Entry> chosen;
  chosen.reserve(indexes.size());
  std::transform(indexes.begin(), indexes.end(), std::back_inserter(chosen),
                 [&](std::uint32_t index) { return entry(index); });
  std::optional<std::vector<std::vector<std::size_t>>> groups =
      threads > 1 ? groups_of(chosen, state_->rules) : std::nullopt;
  if (!groups || groups->size() < 2) {  // one after another, on this thread
    for (const Entry& e : chosen) {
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
  const auto count = static_cast<unsigned>(std::min<std::size_t>(threads, groups->size()));
  Shared shared(*this, chosen, std::move(*groups), options);
  Workers workers(shared);
  for (unsigned k = 0; k < count; ++k) {
    // The destination's own directory again, by its handle: never by its path.
    auto state = std::make_unique<Destination::State>();
    std::error_code error;
    state->root = destination.state_->root.open_directory(Path("."), error);
    if (error) {
      throw Error(".", error);
    }
    workers.start(Destination(std::move(state)));
  }
  for (std::size_t position = 0; position < chosen.size(); ++position) {
    if (!shared.wait_for(position)) {
      shared.rethrow_failure();  // what stopped the work
      break;
    }
    done(chosen[position], shared.take(position));
  }
}

}  // namespace tovrik
