// Interrupts on POSIX systems: each file being made is registered, with its
// directory's descriptor and its name, in a fixed table that the handler reads
// without allocating or locking; the handler removes every registered file
// with unlinkat and then lets the interrupt do what it did before.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>

#include "interrupts.hpp"
#include "posix_status.hpp"

namespace tovrik::platform {

namespace {

constexpr std::array interrupt_signals{SIGINT, SIGTERM, SIGHUP};

// A slot's life: free, being filled by its owner, armed (the handler removes
// the file), fired (the handler has removed it; the owner must not again).
enum SlotState : int { slot_free, slot_filling, slot_armed, slot_fired };

struct Slot {
  std::atomic<int> state{slot_free};
  int directory = -1;
  std::array<char, 256> name{};  // a component, at most NAME_MAX bytes
};

// More files than this at once are still made, but not removed on an interrupt.
std::array<Slot, 16> slots;  // NOLINT(*-avoid-non-const-global-variables)
std::array<struct sigaction, interrupt_signals.size()>
    previous{};  // NOLINT(*-avoid-non-const-global-variables)

// The width of the line drawn in place on standard error, which the handler
// takes away (write(2) is safe in a handler).
std::atomic<std::size_t> line_on_error{0};  // NOLINT(*-avoid-non-const-global-variables)

void clear_line_on_error() {
  std::size_t width = line_on_error.exchange(0);
  if (width == 0) {
    return;
  }
  static constexpr std::array<char, 64> spaces = [] {
    std::array<char, 64> filled{};
    filled.fill(' ');
    return filled;
  }();
  static_cast<void>(::write(STDERR_FILENO, "\r", 1));
  while (width > 0) {
    const std::size_t part = std::min(width, spaces.size());
    if (::write(STDERR_FILENO, spaces.data(), part) <= 0) {
      return;
    }
    width -= part;
  }
  static_cast<void>(::write(STDERR_FILENO, "\r", 1));
}

// While an InterruptsNoted exists: the signal noted, and nothing else done.
std::atomic<bool> noting{false};   // NOLINT(*-avoid-non-const-global-variables)
std::atomic<int> noted_signal{0};  // NOLINT(*-avoid-non-const-global-variables)

extern "C" void remove_and_go_on(int signal_number, siginfo_t* info, void* context) {
  if (noting.load()) {
    noted_signal.store(signal_number);
    return;
  }
  for (Slot& slot : slots) {
    int armed = slot_armed;
    if (slot.state.compare_exchange_strong(armed, slot_fired)) {
      ::unlinkat(slot.directory, slot.name.data(), 0);
    }
  }
  clear_line_on_error();
  std::size_t which = 0;
  while (which + 1 < interrupt_signals.size() && interrupt_signals[which] != signal_number) {
    ++which;
  }
  const struct sigaction& before = previous[which];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal_number, info, context);  // NOLINT(*-union-access)
  } else if (before.sa_handler != SIG_DFL &&
             before.sa_handler != SIG_IGN) {  // NOLINT(*-union-access)
    before.sa_handler(signal_number);         // NOLINT(*-union-access)
  } else {
    // The default: end the process by this signal, once the handler returns.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;  // NOLINT(*-union-access)
    ::sigaction(signal_number, &default_action, nullptr);
    static_cast<void>(::raise(signal_number));
  }
}

// Puts the handler in place for each signal that has another handler now,
// keeping that one to go on to: once at the first file, and again when
// interrupts are to be noted (a library may have put its own handler there,
// and taken it away again, since). A signal the process was started to
// ignore (as by nohup) stays ignored.
void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = remove_and_go_on;  // NOLINT(*-union-access)
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : interrupt_signals) {
    sigaddset(&action.sa_mask, signal_number);
  }
  for (std::size_t i = 0; i < interrupt_signals.size(); ++i) {
    struct sigaction now {};
    ::sigaction(interrupt_signals[i], nullptr, &now);
    const bool ours = (now.sa_flags & SA_SIGINFO) != 0 &&
                      now.sa_sigaction == remove_and_go_on;  // NOLINT(*-union-access)
    if (now.sa_handler != SIG_IGN && !ours) {                // NOLINT(*-union-access)
      previous[i] = now;
      ::sigaction(interrupt_signals[i], &action, nullptr);
    }
  }
}

thread_local sigset_t before_held;  // NOLINT(*-avoid-non-const-global-variables)

void install_once() {
  static std::once_flag installed;
  std::call_once(installed, install_handler);
}

}  // namespace

void set_line_on_error(std::size_t width) {
  if (width != 0) {
    install_once();
  }
  line_on_error.store(width);
}

// Interrupts wait, blocked, and the handler is in place from the first file on.
interrupts::Held::Held() {
  install_once();
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : interrupt_signals) {
    sigaddset(&held, signal_number);
  }
  ::pthread_sigmask(SIG_BLOCK, &held, &before_held);
}

interrupts::Held::~Held() { ::pthread_sigmask(SIG_SETMASK, &before_held, nullptr); }

InterruptsNoted::InterruptsNoted() {
  noted_signal.store(0);
  noting.store(true);
  const interrupts::Held held;  // the handler installed once, and none runs meanwhile
  install_handler();
}

InterruptsNoted::~InterruptsNoted() { noting.store(false); }

int interrupt_noted() { return noted_signal.load(); }

int interrupts::arm(const Directory& directory, const Path& name, const File& /*file*/) {
  const std::string& bytes = name.native();
  if (bytes.size() >= Slot{}.name.size()) {
    return -1;
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    int free = slot_free;
    if (slots[i].state.compare_exchange_strong(free, slot_filling)) {
      slots[i].directory = static_cast<int>(directory.handle().handle());
      std::memcpy(slots[i].name.data(), bytes.c_str(), bytes.size() + 1);
      slots[i].state = slot_armed;
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool interrupts::disarm(int slot) {
  return slot >= 0 && slots[static_cast<std::size_t>(slot)].state.exchange(slot_free) == slot_fired;
}

}  // namespace tovrik::platform
