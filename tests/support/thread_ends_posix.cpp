// A thread's end, told by a thread-local object's destructor, which runs as
// the thread exits.
#include <atomic>
#include <memory>

#include "thread_ends.hpp"

namespace tovrik::testing {

struct ThreadEnd::State {
  mutable std::atomic<bool> ended{false};
};

namespace {

struct Watch {
  Watch() = default;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  Watch(Watch&&) = delete;
  Watch& operator=(Watch&&) = delete;
  ~Watch() { state->ended = true; }
  std::shared_ptr<ThreadEnd::State> state = std::make_shared<ThreadEnd::State>();
};

}  // namespace

ThreadEnd ThreadEnd::of_this_thread() {
  thread_local const Watch watch;
  return ThreadEnd(watch.state);
}

bool ThreadEnd::ended() const { return state_->ended; }

}  // namespace tovrik::testing
