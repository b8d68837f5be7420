// The host's say on interrupted calls, handed to the system layer.
#include "tovrik/interruptions.hpp"

#include "platform/file.hpp"

namespace tovrik {

void set_interrupted_call_check(InterruptedCallCheck check) {
  platform::set_interrupted_call_check(check);
}

}  // namespace tovrik
