// Interrupts on Windows: a console control handler, which runs on a thread of
// its own, marks every registered file for deletion through its open handle
// (each was opened with DELETE access) and lets the default handler end the
// process, which closes the handles and so removes the files. A lock keeps the
// handler waiting while a file is created and registered, or settled.
#include <array>
#include <atomic>
#include <mutex>
#include <string>

#include "interrupts.hpp"
#include "win32_status.hpp"

namespace tovrik::platform {

namespace {

std::recursive_mutex table_lock;              // NOLINT(*-avoid-non-const-global-variables)
std::array<HANDLE, 16> registered{};          // NOLINT(*-avoid-non-const-global-variables)
std::array<bool, registered.size()> fired{};  // NOLINT(*-avoid-non-const-global-variables)

std::atomic<bool> noting{false};  // NOLINT(*-avoid-non-const-global-variables)
// The width of the line drawn in place on standard error, which the handler
// takes away.
std::atomic<std::size_t> line_on_error{0};  // NOLINT(*-avoid-non-const-global-variables)

void clear_line_on_error() {
  const std::size_t width = line_on_error.exchange(0);
  if (width == 0) {
    return;
  }
  const std::string blank = '\r' + std::string(width, ' ') + '\r';
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), blank.data(), static_cast<DWORD>(blank.size()),
              &written, nullptr);
}
std::atomic<int> noted_event{0};  // NOLINT(*-avoid-non-const-global-variables)

BOOL WINAPI remove_and_end(DWORD event) {
  if (noting.load()) {
    noted_event.store(static_cast<int>(event) + 1);
    return TRUE;  // handled: the process goes on, and the work under way stops
  }
  const std::lock_guard<std::recursive_mutex> held(table_lock);
  for (std::size_t i = 0; i < registered.size(); ++i) {
    if (registered[i] != nullptr) {
      FILE_DISPOSITION_INFO dispose{};
      dispose.DeleteFile = TRUE;
      ::SetFileInformationByHandle(registered[i], FileDispositionInfo, &dispose, sizeof dispose);
      registered[i] = nullptr;
      fired[i] = true;
    }
  }
  clear_line_on_error();
  return FALSE;
}

void install_once() {
  static std::once_flag installed;
  std::call_once(installed, [] { ::SetConsoleCtrlHandler(remove_and_end, TRUE); });
}

}  // namespace

void set_line_on_error(std::size_t width) {
  if (width != 0) {
    install_once();
  }
  line_on_error.store(width);
}

interrupts::Held::Held() {
  install_once();
  table_lock.lock();
}

interrupts::Held::~Held() { table_lock.unlock(); }

InterruptsNoted::InterruptsNoted() {
  noted_event.store(0);
  noting.store(true);
  const interrupts::Held held;  // the handler in place
}

InterruptsNoted::~InterruptsNoted() { noting.store(false); }

int interrupt_noted() { return noted_event.load(); }

// Called while Held, so the table is already locked.
int interrupts::arm(const Directory& /*directory*/, const Path& /*name*/, const File& file) {
  for (std::size_t i = 0; i < registered.size(); ++i) {
    if (registered[i] == nullptr && !fired[i]) {
      registered[i] = reinterpret_cast<HANDLE>(file.handle());
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool interrupts::disarm(int slot) {
  if (slot < 0) {
    return false;
  }
  const std::lock_guard<std::recursive_mutex> held(table_lock);
  const auto i = static_cast<std::size_t>(slot);
  const bool removed = fired[i];
  registered[i] = nullptr;
  fired[i] = false;
  return removed;
}

}  // namespace tovrik::platform
