// Files being made, on POSIX systems: each is registered, with its directory's
// descriptor and its name, in a fixed table that the interrupt handler reads
// without allocating or locking; the handler removes every registered file
// with unlinkat and then lets the interrupt do what it did before.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <string>

#include "directory.hpp"
#include "posix_status.hpp"

namespace tovrik::platform {

namespace {

constexpr std::array interrupts{SIGINT, SIGTERM, SIGHUP};

// A slot's life: free, being filled by its owner, armed (the handler removes
// the file), fired (the handler has removed it; the owner must not again).
enum SlotState : int { slot_free, slot_filling, slot_armed, slot_fired };

struct Slot {
  std::atomic<int> state{slot_free};
  int directory = -1;
  std::array<char, 256> name{};  // a component, at most NAME_MAX bytes
};

// More files than this at once are still made, but not removed on an interrupt.
std::array<Slot, 16> slots;                                  // NOLINT(*-avoid-non-const-global-variables)
std::array<struct sigaction, interrupts.size()> previous{};  // NOLINT(*-avoid-non-const-global-variables)

extern "C" void remove_and_go_on(int signal_number, siginfo_t* info, void* context) {
  for (Slot& slot : slots) {
    int armed = slot_armed;
    if (slot.state.compare_exchange_strong(armed, slot_fired)) {
      ::unlinkat(slot.directory, slot.name.data(), 0);
    }
  }
  std::size_t which = 0;
  while (which + 1 < interrupts.size() && interrupts[which] != signal_number) {
    ++which;
  }
  const struct sigaction& before = previous[which];
  if ((before.sa_flags & SA_SIGINFO) != 0) {
    before.sa_sigaction(signal_number, info, context);  // NOLINT(*-union-access)
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {  // NOLINT(*-union-access)
    before.sa_handler(signal_number);  // NOLINT(*-union-access)
  } else {
    // The default: end the process by this signal, once the handler returns.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;  // NOLINT(*-union-access)
    ::sigaction(signal_number, &default_action, nullptr);
    static_cast<void>(::raise(signal_number));
  }
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = remove_and_go_on;  // NOLINT(*-union-access)
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  for (const int signal_number : interrupts) {
    sigaddset(&action.sa_mask, signal_number);
  }
  for (std::size_t i = 0; i < interrupts.size(); ++i) {
    ::sigaction(interrupts[i], nullptr, &previous[i]);
    // A signal the process was started to ignore (as by nohup) stays ignored.
    if (previous[i].sa_handler != SIG_IGN) {  // NOLINT(*-union-access)
      ::sigaction(interrupts[i], &action, nullptr);
    }
  }
}

// Interrupts wait while a file is created and registered, so that none finds
// it made but not yet known.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal_number : interrupts) {
      sigaddset(&held, signal_number);
    }
    ::pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
  InterruptsHeld(InterruptsHeld&&) = delete;
  InterruptsHeld& operator=(InterruptsHeld&&) = delete;
  ~InterruptsHeld() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_{};
};

int arm(int directory, const std::string& name) {
  if (name.size() >= Slot{}.name.size()) {
    return -1;
  }
  for (std::size_t i = 0; i < slots.size(); ++i) {
    int free = slot_free;
    if (slots[i].state.compare_exchange_strong(free, slot_filling)) {
      slots[i].directory = directory;
      std::memcpy(slots[i].name.data(), name.c_str(), name.size() + 1);
      slots[i].state = slot_armed;
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Frees the slot; says whether the handler has already removed the file.
bool disarm(int slot) {
  return slot >= 0 &&
         slots[static_cast<std::size_t>(slot)].state.exchange(slot_free) == slot_fired;
}

std::string fresh_temporary_name() {
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}());
  const std::lock_guard<std::mutex> held(lock);
  std::array<char, 16> digits{};
  static_cast<void>(std::snprintf(digits.data(), digits.size(), "%08x",
                                  static_cast<unsigned>(random())));
  return std::string(".tovrik-") + digits.data();
}

}  // namespace

NewFile::NewFile(const Directory& directory, Path name, std::uint32_t permissions,
                 std::error_code& error)
    : directory_(&directory), name_(std::move(name)) {
  static std::once_flag installed;
  std::call_once(installed, install_handler);
  const InterruptsHeld held;
  file_ = directory.create_file(name_, permissions, error);
  if (file_.is_open()) {
    slot_ = arm(static_cast<int>(directory.handle().handle()), name_.native());
  } else {
    kept_ = true;  // nothing was made, so nothing is removed: the name may be another's
  }
}

NewFile NewFile::temporary(const Directory& directory, std::error_code& error) {
  for (int attempt = 0;; ++attempt) {
    NewFile file(directory, fresh_temporary_name(), 0600, error);
    if (file.is_open() || error != std::errc::file_exists || attempt == 100) {
      return file;
    }
  }
}

NewFile::NewFile(NewFile&& other) noexcept
    : directory_(other.directory_),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      slot_(std::exchange(other.slot_, -1)),
      kept_(std::exchange(other.kept_, true)) {}

NewFile::~NewFile() {
  if (kept_ || directory_ == nullptr) {
    return;
  }
  static_cast<void>(file_.close());
  const bool removed = disarm(slot_);
  if (!removed && !name_.empty()) {
    static_cast<void>(directory_->remove(name_));
  }
}

void NewFile::forget() {
  kept_ = true;
  static_cast<void>(disarm(slot_));
  slot_ = -1;
}

std::error_code NewFile::keep() {
  std::error_code error = file_.close();
  if (!error) {
    forget();
  }
  return error;
}

std::error_code NewFile::keep_as(const Path& target, Durability durability) {
  std::error_code error;
  if (durability == Durability::flushed) {
    error = sync_to_disk(file_);
  }
  if (!error) {
    error = file_.close();
  }
  if (!error) {
    error = directory_->rename(name_, target);
  }
  if (error) {
    return error;  // the destructor removes the file
  }
  forget();
  return durability == Durability::flushed ? directory_->sync() : std::error_code{};
}

std::uint32_t new_file_permissions() {
  // Linux shows the mask without changing it; elsewhere it is read by setting it.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      return 0666U & ~static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8));
    }
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return 0666U & ~static_cast<std::uint32_t>(mask);
}

void report_size_limit_as_error() { ::signal(SIGXFSZ, SIG_IGN); }

}  // namespace tovrik::platform
