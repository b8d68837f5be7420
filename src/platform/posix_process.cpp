// What the process itself is given on POSIX systems: the processors it may
// run on, its creation mask, and how a file size limit reaches it.
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/directory.hpp"

#if defined(__linux__)
#include <sched.h>
#endif

namespace tovrik::platform {

unsigned usable_processors() {
#if defined(__linux__)
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed)));
  }
#endif
  return std::max(1U, std::thread::hardware_concurrency());
}

namespace {

std::uint32_t creation_mask() {
  // Linux shows the mask without changing it; elsewhere it is read by setting it.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<std::uint32_t>(std::stoul(line.substr(6), nullptr, 8));
    }
  }
  const mode_t mask = ::umask(022);
  static_cast<void>(::umask(mask));
  return static_cast<std::uint32_t>(mask);
}

}  // namespace

std::uint32_t new_file_permissions() { return 0666U & ~creation_mask(); }

std::uint32_t new_directory_permissions() { return 0777U & ~creation_mask(); }

void report_size_limit_as_error() { static_cast<void>(::signal(SIGXFSZ, SIG_IGN)); }

namespace {

// The one C.UTF-8 character type, made once and kept for the process.
locale_t utf8_text() {
  static const locale_t made = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return made;
}

}  // namespace

Utf8Text::Utf8Text() {
  if (const locale_t utf8 = utf8_text(); utf8 != nullptr) {
    before_ = ::uselocale(utf8);
  }
}

Utf8Text::~Utf8Text() {
  if (before_ != nullptr) {
    static_cast<void>(::uselocale(static_cast<locale_t>(before_)));
  }
}

void settle_time_zone() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): before any thread, as the caller promises
  static_cast<void>(::setenv("TZ", ":/etc/localtime", 0));  // 0: a TZ given stays
}

}  // namespace tovrik::platform
