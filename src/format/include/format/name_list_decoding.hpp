// A list of file names, one per line, as `create -T` reads it. A line ends in
// "\n" or "\r\n"; every other character, spaces included, belongs to the name;
// empty lines are skipped. The list's encoding is told by its first bytes:
//   - EF BB BF: UTF-8, and every line must be valid UTF-8;
//   - FF FE or FE FF: UTF-16, little or big endian (what some shells write
//     with '>'), and every line must be valid UTF-16;
//   - anything else: UTF-8 where names are text (Windows), or the names' own
//     bytes where names are bytes (POSIX systems), so that any file opens.
//     Where names are text, a list that is not valid UTF-8 may be read in a
//     code page the caller gives instead (one a program of that system
//     writes), and every line must be text of it.
// A NUL, which no name can hold, is an error too. Names come out as UTF-8, or
// as the bytes they were given in.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/text_masking.hpp"

namespace tovrik::format {

struct NameList {
  std::vector<std::string> names;
  std::size_t bad_line = 0;  // the first line that is no name (counted from 1), or 0
  std::string problem;       // what is wrong with it
};

// A code page a list may be written in: its number, for messages, and its
// text as UTF-8, or nothing for bytes that are no text of it.
struct ListCodePage {
  unsigned number = 0;
  std::function<std::optional<std::string>(std::string_view)> to_utf8;
};

namespace name_list_detail {

inline bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = static_cast<unsigned char>(text[i]) < 0x80
                                   ? 1
                                   : utf8_sequence_length(std::span(text).subspan(i));
    if (length == 0) {
      return false;
    }
    i += length;
  }
  return true;
}

inline void append_utf8(std::string& text, char32_t c) {
  const auto byte = [](char32_t bits) { return static_cast<char>(bits); };
  if (c < 0x80) {
    text += byte(c);
  } else if (c < 0x800) {
    text += byte(0xC0 | (c >> 6U));
    text += byte(0x80 | (c & 0x3FU));
  } else if (c < 0x10000) {
    text += byte(0xE0 | (c >> 12U));
    text += byte(0x80 | ((c >> 6U) & 0x3FU));
    text += byte(0x80 | (c & 0x3FU));
  } else {
    text += byte(0xF0 | (c >> 18U));
    text += byte(0x80 | ((c >> 12U) & 0x3FU));
    text += byte(0x80 | ((c >> 6U) & 0x3FU));
    text += byte(0x80 | (c & 0x3FU));
  }
}

// UTF-16 as UTF-8, with every "\n" kept; false at the first unit that is not
// valid UTF-16 (a lone surrogate, an odd byte at the end), with `text` the
// UTF-8 up to it.
inline bool utf16_as_utf8(std::string_view bytes, bool big_endian, std::string& text) {
  const auto unit = [&](std::size_t i) {
    const auto first = static_cast<unsigned char>(bytes[i]);
    const auto second = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char32_t>(big_endian ? first << 8U | second : second << 8U | first);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    if (i + 1 == bytes.size()) {
      return false;
    }
    char32_t c = unit(i);
    if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c >= 0xD800 && c <= 0xDBFF) {
      const char32_t low = i + 3 < bytes.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        return false;
      }
      c = 0x10000 + ((c - 0xD800) << 10U) + (low - 0xDC00);
      i += 2;
    }
    append_utf8(text, c);
  }
  return true;
}

// The name a line (without its line end) gives, or why it gives none: in the
// code page given, else as UTF-8 where it must be, else its bytes.
struct LineName {
  std::string name;
  std::string problem;
};

inline LineName line_name(std::string_view line, bool must_be_utf8, const ListCodePage* code_page) {
  if (line.find('\0') != std::string_view::npos) {
    return {.name = {}, .problem = "holds a NUL, which no name can"};
  }
  if (code_page != nullptr) {
    std::optional<std::string> text = code_page->to_utf8(line);
    if (!text) {
      std::string problem = "is not valid text of code page ";
      problem += std::to_string(code_page->number);
      return {.name = {}, .problem = std::move(problem)};
    }
    return {.name = std::move(*text), .problem = {}};
  }
  if (must_be_utf8 && !is_utf8(line)) {
    return {.name = {}, .problem = "is not valid UTF-8"};
  }
  return {.name = std::string(line), .problem = {}};
}

}  // namespace name_list_detail

// The names of a list file's bytes; names_are_text when the system's names
// are characters (Windows), so that a list without a byte-order mark must be
// UTF-8 too, or else text of `code_page` where one is given.
inline NameList read_name_list(std::string_view bytes, bool names_are_text,
                               const ListCodePage* code_page = nullptr) {
  using namespace name_list_detail;
  NameList list;
  std::string decoded;
  bool must_be_utf8 = names_are_text;
  const ListCodePage* legacy = nullptr;  // the code page every line is read in
  bool truncated = false;                // the UTF-16 stops being valid where `decoded` ends
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    decoded = bytes.substr(3);
    must_be_utf8 = true;
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    truncated = !utf16_as_utf8(bytes.substr(2), bytes[0] == '\xFE', decoded);
  } else {
    decoded = bytes;
    if (names_are_text && code_page != nullptr && !is_utf8(decoded)) {
      legacy = code_page;
    }
  }
  std::string_view rest = decoded;
  for (std::size_t line_number = 1; !rest.empty() || truncated; ++line_number) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos && truncated) {
      list.bad_line = line_number;
      list.problem = "is not valid UTF-16";
      return list;
    }
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    LineName read = line_name(line, must_be_utf8, legacy);
    if (!read.problem.empty()) {
      list.bad_line = line_number;
      list.problem = std::move(read.problem);
      return list;
    }
    if (!read.name.empty()) {
      list.names.push_back(std::move(read.name));
    }
  }
  return list;
}

}  // namespace tovrik::format
