// The host's say on interrupted calls, and interrupts only noted, handed to
// the system layer.
#include "tovrik/interruptions.hpp"

#include "platform/directory.hpp"
#include "platform/file.hpp"

namespace tovrik {

void set_interrupted_call_check(InterruptedCallCheck check) {
  platform::set_interrupted_call_check(check);
}

struct InterruptsNoted::State {
  platform::InterruptsNoted noted;
};

InterruptsNoted::InterruptsNoted() : state_(std::make_unique<State>()) {}
InterruptsNoted::~InterruptsNoted() = default;

int interrupt_noted() { return platform::interrupt_noted(); }

}  // namespace tovrik
