// Whether a thread has ended: a worker thread ends only once it has stopped
// taking work, so what it stops has stopped by then. A test waits for that
// rather than for a time.
#pragma once

#include <memory>

namespace tovrik::testing {

class ThreadEnd {
 public:
  // The calling thread's end. Safe to ask from any thread, and after the
  // thread has gone.
  static ThreadEnd of_this_thread();
  [[nodiscard]] bool ended() const;

  struct State;  // each system's own

 private:
  explicit ThreadEnd(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

}  // namespace tovrik::testing
