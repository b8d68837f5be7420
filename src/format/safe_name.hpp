// Which entry names may become files. An archive comes from outside, so a name
// that could reach beyond the current directory is never written: one that is
// absolute (leading '/' or '\'), starts with a drive letter and ':', or has a
// ".." component when split at both '/' and '\'. An empty name names no file.
// Whether a name designates the archive itself is a question about the file
// system, not the name, and is answered where files are opened.
#pragma once

#include <string_view>

namespace tovrik::format {

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr bool is_safe_name(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') {
    return false;
  }
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
    return false;
  }
  while (true) {
    const auto separator = name.find_first_of("/\\");
    if (name.substr(0, separator) == "..") {
      return false;
    }
    if (separator == std::string_view::npos) {
      return true;
    }
    name.remove_prefix(separator + 1);
  }
}

}  // namespace tovrik::format
