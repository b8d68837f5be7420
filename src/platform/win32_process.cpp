// What the process itself is given on Windows: the processors it may run on;
// no creation mask and no file size limit, which Windows has not.
#include <windows.h>

#include <bitset>
#include <cstdint>

#include "platform/directory.hpp"

namespace tovrik::platform {

std::uint32_t new_file_permissions() { return 0666U; }

std::uint32_t new_directory_permissions() { return 0777U; }

unsigned usable_processors() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) != 0 && process != 0) {
    return static_cast<unsigned>(std::bitset<sizeof(DWORD_PTR) * 8>(process).count());
  }
  return 1;
}

void report_size_limit_as_error() {}  // Windows has no such limit

void settle_time_zone() {}  // its C library reads the zone once

Utf8Text::Utf8Text() = default;
Utf8Text::~Utf8Text() = default;

}  // namespace tovrik::platform
