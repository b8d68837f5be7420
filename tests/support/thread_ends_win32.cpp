// A thread's end, told by its handle, which is signalled once it has exited.
// (Not by a thread-local object's destructor, as on POSIX systems: built by
// MinGW and run under Wine, one such destructor wrote through a null pointer
// as its thread ended.)
#include <windows.h>

#include <memory>

#include "thread_ends.hpp"

namespace tovrik::testing {

struct ThreadEnd::State {
  explicit State(HANDLE opened) : handle(opened) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State(State&&) = delete;
  State& operator=(State&&) = delete;
  ~State() {
    if (handle != nullptr) {
      CloseHandle(handle);
    }
  }
  HANDLE handle;
};

ThreadEnd ThreadEnd::of_this_thread() {
  return ThreadEnd(
      std::make_shared<const State>(OpenThread(SYNCHRONIZE, FALSE, GetCurrentThreadId())));
}

bool ThreadEnd::ended() const {
  return state_->handle != nullptr && WaitForSingleObject(state_->handle, 0) == WAIT_OBJECT_0;
}

}  // namespace tovrik::testing
