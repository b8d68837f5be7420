// Which entry names may become files. An archive comes from outside, so a name
// that could reach beyond the current directory is never written: one that is
// absolute (leading '/' or '\'), starts with a drive letter and ':', or has a
// ".." component when split at both '/' and '\'. An empty name names no file.
//
// Windows adds rules of its own, and decides them on the wide name the entry's
// bytes become through its ANSI code page, as its file system sees it. A name
// that would reach a device (a component named CON, NUL, COM1 and the like) or
// a hidden stream (any ':') is unsafe there too. And a name that Windows would
// store under another name or not at all (one the code page has no characters
// for; a component ending in '.' or ' ', which it drops; the characters
// < > " | ? * and control characters) cannot be held: such an entry is lost
// rather than written under a name other than the one listed. Names that
// differ only in case are one file there, compared as the system compares them.
//
// Only the system knows its code page and its case table, so they are passed
// in (WideNames); the rules themselves live here, and hold for any code page.
//
// Whether a name designates the archive itself is a question about the file
// system, not the name, and is answered where files are opened.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::format {

// What only a Windows system knows of its names: how its ANSI code page turns
// an entry's bytes into the wide name the file system gets (nothing when the
// code page has no characters for them), and how the file system upper-cases
// a wide character when it compares two names.
struct WideNames {
  std::function<std::optional<std::u16string>(std::string_view)> decode;
  std::function<char16_t(char16_t)> upper;
};

// The rules a system's file names follow: POSIX ones by default, Windows ones
// when the system's WideNames are given (which must outlive the rules).
struct NameRules {
  const WideNames* wide = nullptr;

  static constexpr NameRules posix() { return {}; }
  static constexpr NameRules windows(const WideNames& names) { return {&names}; }
  [[nodiscard]] constexpr bool is_windows() const { return wide != nullptr; }
};

constexpr bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Calls visit on every component of name, split at '/' and '\', until one
// returns false; says whether all returned true.
template <class Char, class Visit>
constexpr bool all_components(std::basic_string_view<Char> name, Visit visit) {
  std::size_t begin = 0;
  for (std::size_t at = 0; at <= name.size(); ++at) {
    if (at == name.size() || name[at] == Char('/') || name[at] == Char('\\')) {
      if (!visit(name.substr(begin, at - begin))) {
        return false;
      }
      begin = at + 1;
    }
  }
  return true;
}

template <class Visit>
constexpr bool all_components(std::string_view name, Visit visit) {
  return all_components<char>(name, visit);
}

// Whether a '\' at `at` of name is a character of its own where the rules
// decode names: on Windows a byte of a double-byte character is none (its
// code page then decodes the bytes on either side to other characters).
inline bool is_own_character(std::string_view name, std::size_t at, NameRules rules) {
  const std::optional<std::u16string> whole = rules.wide->decode(name);
  const std::optional<std::u16string> before = rules.wide->decode(name.substr(0, at));
  const std::optional<std::u16string> after = rules.wide->decode(name.substr(at));
  return whole && before && after && *before + *after == *whole;
}

// The parts of the path an entry's name is extracted to, its directories
// then its file's name, as views into name: split where the system takes a
// separator ('/', and on Windows a '\' that is a character of its own), the
// empty and "." parts left out, as a lexically normal path has them. (Only a
// name is_safe_name refuses has a ".." part, kept as it is.) The one split
// of a name into its path: the tree, extraction and the grouping of entries
// for threads all ask it. With `stripped`, the first that many parts are left
// out (none is left of a path with no more parts), as an extraction that
// strips leading folders writes the path.
inline std::vector<std::string_view> path_parts(std::string_view name,
                                                NameRules rules = NameRules::posix(),
                                                std::size_t stripped = 0) {
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  for (std::size_t at = 0; at <= name.size(); ++at) {
    if (at == name.size() || name[at] == '/' ||
        (name[at] == '\\' && rules.is_windows() && is_own_character(name, at, rules))) {
      if (const std::string_view part = name.substr(begin, at - begin);
          !part.empty() && part != ".") {
        parts.push_back(part);
      }
      begin = at + 1;
    }
  }
  parts.erase(parts.begin(),
              parts.begin() + static_cast<std::ptrdiff_t>(std::min(stripped, parts.size())));
  return parts;
}

// The name a path given to be packed is stored under, from the bytes it
// spells ('/' for every separator): a leading "./" names nothing more, so
// "./a" is stored as "a" and "././b" as "b", as tar stores them. "." alone
// (a folder's own name) stays as it is.
constexpr std::string_view stored_name(std::string_view spelled) {
  while (spelled.size() > 2 && spelled[0] == '.' && spelled[1] == '/') {
    spelled.remove_prefix(2);
    while (spelled.size() > 1 && spelled[0] == '/') {
      spelled.remove_prefix(1);  // ".//a"
    }
  }
  return spelled;
}

// Whether a wide text, upper-cased by upper, is the ASCII text `upper_ascii`.
template <class Upper>
constexpr bool equals_ignoring_case(std::u16string_view text, std::string_view upper_ascii,
                                    Upper upper) {
  return text.size() == upper_ascii.size() &&
         std::equal(text.begin(), text.end(), upper_ascii.begin(),
                    [&](char16_t c, char u) { return upper(c) == char16_t(u); });
}

// Windows' device names, in any case, judged on the part before the first '.'
// with trailing spaces removed ("nul.txt", "Con ", "CON .txt"). COM and LPT
// take a digit or a superscript one, two or three (U+00B9, U+00B2, U+00B3,
// however the code page spells them).
template <class Upper>
constexpr bool is_reserved_device_name(std::u16string_view component, Upper upper) {
  std::u16string_view stem = component.substr(0, component.find(u'.'));
  while (!stem.empty() && stem.back() == u' ') {
    stem.remove_suffix(1);
  }
  constexpr std::array<std::string_view, 6> devices{"CON", "PRN",    "AUX",
                                                    "NUL", "CONIN$", "CONOUT$"};
  if (std::any_of(devices.begin(), devices.end(), [&](std::string_view device) {
        return equals_ignoring_case(stem, device, upper);
      })) {
    return true;
  }
  if (stem.size() != 4) {
    return false;
  }
  const std::u16string_view port = stem.substr(0, 3);
  const char16_t number = stem[3];
  return (equals_ignoring_case(port, "COM", upper) || equals_ignoring_case(port, "LPT", upper)) &&
         ((number >= u'0' && number <= u'9') || number == u'\u00B9' || number == u'\u00B2' ||
          number == u'\u00B3');
}

constexpr bool is_safe_name(std::string_view name, NameRules rules = NameRules::posix()) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') {
    return false;
  }
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
    return false;
  }
  if (!all_components(name, [](std::string_view component) { return component != ".."; })) {
    return false;
  }
  if (!rules.is_windows()) {
    return true;
  }
  const std::optional<std::u16string> wide = rules.wide->decode(name);
  if (!wide) {
    return true;  // it cannot be held (unholdable_reason), but reaches nothing
  }
  if (wide->find(u':') != std::u16string::npos) {
    return false;  // an alternate data stream
  }
  return all_components<char16_t>(*wide, [&](std::u16string_view component) {
    return component != u".." && !is_reserved_device_name(component, rules.wide->upper);
  });
}

// Whether a name can be a file's at all: its last part, split at the system's
// separators, is neither empty nor "." ("t/" and "u/." name directories).
inline bool names_a_file(std::string_view name, NameRules rules) {
  const auto part_names_a_file = [](auto part) {
    return !part.empty() && !(part.size() == 1 && part[0] == '.');
  };
  if (!rules.is_windows()) {
    return part_names_a_file(name.substr(name.rfind('/') + 1));  // npos + 1 is 0: all of it
  }
  const std::optional<std::u16string> wide = rules.wide->decode(name);
  if (!wide) {
    return true;
  }
  const std::u16string_view text(*wide);
  return part_names_a_file(text.substr(text.find_last_of(u"/\\") + 1));
}

// Why the file system cannot hold a safe name as given; empty when it can.
inline std::string_view unholdable_reason(std::string_view name, NameRules rules) {
  if (!rules.is_windows()) {
    return {};
  }
  const std::optional<std::u16string> wide = rules.wide->decode(name);
  if (!wide) {
    return "the Windows code page has no characters for this name";
  }
  for (const char16_t c : *wide) {
    if (c < 0x20) {
      return "Windows does not allow control characters in names";
    }
    if (std::u16string_view(u"<>\"|?*").find(c) != std::u16string_view::npos) {
      return "Windows does not allow < > \" | ? * in names";
    }
  }
  const bool kept = all_components<char16_t>(*wide, [](std::u16string_view component) {
    return component.empty() || component == u"." ||
           (component.back() != u'.' && component.back() != u' ');
  });
  return kept ? std::string_view{} : "Windows would drop the dot or space that ends a name part";
}

// A wide name as the file system compares it: upper-cased one character at a
// time by the system's own table, with '\' and '/' alike.
inline std::u16string compared_wide_name(std::u16string_view name, const WideNames& wide) {
  std::u16string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [&](char16_t c) { return c == u'\\' ? u'/' : wide.upper(c); });
  return key;
}

// A name as this system's file system compares names, so that two names are
// one file's exactly when their keys are equal: the bytes themselves (POSIX),
// or on Windows the decoded wide name as compared_wide_name makes it, as its
// UTF-16 bytes. A name the code page cannot decode keeps its bytes, after a
// byte that begins no key of a decoded name.
inline std::string compared_name_key(std::string_view name, NameRules rules) {
  if (!rules.is_windows()) {
    return std::string(name);
  }
  const std::optional<std::u16string> wide = rules.wide->decode(name);
  if (!wide) {
    return '\x01' + std::string(name);
  }
  std::string key(1, '\0');
  for (const char16_t c : compared_wide_name(*wide, *rules.wide)) {
    key += static_cast<char>(c >> 8U);
    key += static_cast<char>(c & 0xFFU);
  }
  return key;
}

// Whether two entry names are one file's name on this system.
inline bool same_file_name(std::string_view a, std::string_view b, NameRules rules) {
  return a == b ||
         (rules.is_windows() && compared_name_key(a, rules) == compared_name_key(b, rules));
}

}  // namespace tovrik::format
