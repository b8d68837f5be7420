// For a host that runs its signal handlers only between calls (Python does):
// what a blocking open or read of the library's does when a signal that the
// process handles interrupts it.
//
//   tovrik::set_interrupted_call_check([] { return host_wants_to_stop(); });
#pragma once

namespace tovrik {

// Asked, on the thread whose call was interrupted, each time a signal
// interrupts a blocking open or read (of an archive, a FIFO, a file to pack):
// true stops the call, which then fails as "Interrupted system call" (an
// Error with std::errc::interrupted); false makes it again. By default none
// is set, and the call is made again. For every thread; set it once, before
// the calls it is for. Windows interrupts no call so.
using InterruptedCallCheck = bool (*)();
void set_interrupted_call_check(InterruptedCallCheck check);

}  // namespace tovrik
