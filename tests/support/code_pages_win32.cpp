/*
 * Pairs a decoder built on MultiByteToWideChar with the upper-casing function that
 * platform::file_name_rules supplies. windows_names fills the pair for a code page on its first
 * request and returns the same one afterwards.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <string>

#include "code_pages.hpp"
#include "platform/file.hpp"

namespace tovrik::testing {

namespace {

std::optional<std::u16string> decode(unsigned code_page, std::string_view bytes) {
  // MultiByteToWideChar fails on a size of zero, so without this an empty name would count as
  // undecodable.
  if (bytes.empty()) {
    return std::u16string();
  }
  const int size = static_cast<int>(bytes.size());
  const int length =
      ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  // The first call only measures; with MB_ERR_INVALID_CHARS it returns 0 for invalid bytes.
  if (length <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
  return std::u16string(wide.begin(), wide.end());
}

}  // namespace

const format::WideNames& windows_names(unsigned code_page) {
  static std::map<unsigned, format::WideNames> known;
  const auto [found, fresh] = known.try_emplace(code_page);
  if (fresh) {
    found->second = {
        .decode = [code_page](std::string_view bytes) { return decode(code_page, bytes); },
        .upper = platform::file_name_rules().wide->upper};  // the system's own case table
  }
  return found->second;
}

}  // namespace tovrik::testing
