// Which entry names may become files. An archive comes from outside, so a name
// that could reach beyond the current directory is never written: one that is
// absolute (leading '/' or '\'), starts with a drive letter and ':', or has a
// ".." component when split at both '/' and '\'. An empty name names no file.
//
// Windows adds two rules of its own. A name that would reach a device (a
// component named CON, NUL, COM1 and the like) or a hidden stream (any ':') is
// unsafe there too. And a name that Windows would store under another name or
// not at all (a component ending in '.' or ' ', which it drops; the characters
// < > " | ? * and control bytes) cannot be held: such an entry is lost rather
// than written under a name other than the one listed.
//
// Whether a name designates the archive itself is a question about the file
// system, not the name, and is answered where files are opened.
#pragma once

#include <algorithm>
#include <array>
#include <string_view>

namespace tovrik::format {

enum class NameRules { posix, windows };

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Calls visit on every component of name, split at '/' and '\', until one
// returns false; says whether all returned true.
template <class Visit>
constexpr bool all_components(std::string_view name, Visit visit) {
  while (true) {
    const auto separator = name.find_first_of("/\\");
    if (!visit(name.substr(0, separator))) {
      return false;
    }
    if (separator == std::string_view::npos) {
      return true;
    }
    name.remove_prefix(separator + 1);
  }
}

constexpr bool equals_ignoring_case(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) {
    return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) {
      return false;
    }
  }
  return true;
}

// Windows' device names, in any case, judged on the part before the first '.'
// with trailing spaces removed ("nul.txt", "Con ", "CON .txt"). COM and LPT
// take a digit or a superscript one, two or three (bytes 0xB9, 0xB2, 0xB3 of
// the ANSI code page).
constexpr bool is_reserved_device_name(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && stem.back() == ' ') {
    stem.remove_suffix(1);
  }
  constexpr std::array<std::string_view, 6> devices{"CON", "PRN",    "AUX",
                                                    "NUL", "CONIN$", "CONOUT$"};
  if (std::any_of(devices.begin(), devices.end(),
                  [&](std::string_view device) { return equals_ignoring_case(stem, device); })) {
    return true;
  }
  if (stem.size() != 4) {
    return false;
  }
  const std::string_view port = stem.substr(0, 3);
  const auto number = static_cast<unsigned char>(stem[3]);
  return (equals_ignoring_case(port, "COM") || equals_ignoring_case(port, "LPT")) &&
         ((number >= '0' && number <= '9') || number == 0xB9 || number == 0xB2 || number == 0xB3);
}

constexpr bool is_safe_name(std::string_view name, NameRules rules = NameRules::posix) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') {
    return false;
  }
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
    return false;
  }
  if (rules == NameRules::windows && name.find(':') != std::string_view::npos) {
    return false;  // an alternate data stream
  }
  return all_components(name, [&](std::string_view component) {
    return component != ".." &&
           !(rules == NameRules::windows && is_reserved_device_name(component));
  });
}

// Whether a name can be a file's at all: its last part, split at the system's
// separators, is neither empty nor "." ("t/" and "u/." name directories).
constexpr bool names_a_file(std::string_view name, NameRules rules) {
  const std::string_view separators = rules == NameRules::windows ? "/\\" : "/";
  const auto last = name.find_last_of(separators);
  const std::string_view part = last == std::string_view::npos ? name : name.substr(last + 1);
  return !part.empty() && part != ".";
}

// Why the file system cannot hold a safe name as given; empty when it can.
constexpr std::string_view unholdable_reason(std::string_view name, NameRules rules) {
  if (rules != NameRules::windows) {
    return {};
  }
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20) {
      return "Windows does not allow control characters in names";
    }
    if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return "Windows does not allow < > \" | ? * in names";
    }
  }
  const bool kept = all_components(name, [](std::string_view component) {
    return component.empty() || component == "." ||
           (component.back() != '.' && component.back() != ' ');
  });
  return kept ? std::string_view{} : "Windows would drop the dot or space that ends a name part";
}

}  // namespace tovrik::format
