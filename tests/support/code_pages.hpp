// Windows' naming rules under a chosen ANSI code page, on any system, so that
// the rules can be tested for code pages the test machine does not use: bytes
// decoded by the C library's converter (POSIX) or the system's own (Windows),
// upper case by the C library's Unicode tables or the system's.
#pragma once

#include "format/safe_name.hpp"

namespace tovrik::testing {

// The code pages the tests know: 1252, 1251, 932, 949 and 65001 (UTF-8).
// The object lives as long as the program.
const format::WideNames& windows_names(unsigned code_page);

inline format::NameRules windows_rules(unsigned code_page) {
  return format::NameRules::windows(windows_names(code_page));
}

}  // namespace tovrik::testing
