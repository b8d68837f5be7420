// For a host that runs its signal handlers only between calls (Python does):
// what a blocking open or read of the library's does when a signal that the
// process handles interrupts it.
//
//   tovrik::set_interrupted_call_check([] { return host_wants_to_stop(); });
#pragma once

#include <memory>

namespace tovrik {

// Asked, on the thread whose call was interrupted, each time a signal
// interrupts a blocking open or read (of an archive, a FIFO, a file to pack):
// true stops the call, which then fails as "Interrupted system call" (an
// Error with std::errc::interrupted); false makes it again. By default none
// is set, and the call is made again. For every thread; set it once, before
// the calls it is for. Windows interrupts no call so.
using InterruptedCallCheck = bool (*)();
void set_interrupted_call_check(InterruptedCallCheck check);

// While one exists, an interrupt (SIGINT, SIGTERM or SIGHUP; on Windows
// Ctrl+C, Ctrl+Break or a closed console) does not end the process: it is
// only noted, for long work under way to stop at its next look at
// interrupt_noted() and end as a failure does, saying so. One the process was
// started to ignore stays ignored. For one thread's long step, such as a
// commit at the end of a mount; not nested.
class InterruptsNoted {
 public:
  InterruptsNoted();
  InterruptsNoted(const InterruptsNoted&) = delete;
  InterruptsNoted& operator=(const InterruptsNoted&) = delete;
  InterruptsNoted(InterruptsNoted&&) = delete;
  InterruptsNoted& operator=(InterruptsNoted&&) = delete;
  ~InterruptsNoted();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
// The interrupt noted since an InterruptsNoted began (its signal number; on
// Windows the control event plus one), or 0.
int interrupt_noted();

}  // namespace tovrik
