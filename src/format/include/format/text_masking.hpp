// How a name is shown on a terminal. An archive comes from outside, and a
// terminal obeys control codes, so every byte that could start one is shown as
// '?', one for one (the listing keeps its widths):
//   - the C0 controls 0x01-0x1F and DEL 0x7F;
//   - the C1 controls as UTF-8 sequences, C2 80 to C2 9F (both bytes);
//   - a byte 0x80-0x9F that is not part of a valid UTF-8 sequence, which a
//     terminal reading 8-bit codes takes for a C1 control.
// Every other valid UTF-8 character, and every other byte, stays as it is. No
// locale is read: the rule is the same everywhere.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tovrik::format {

// The length of the valid UTF-8 sequence that begins text[0] (no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 when none begins there.
constexpr std::size_t utf8_sequence_length(std::span<const char> text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char second_low = 0x80;  // the range the second byte must lie in
  unsigned char second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    second_low = lead == 0xE0 ? 0xA0 : 0x80;   // not overlong
    second_high = lead == 0xED ? 0x9F : 0xBF;  // not a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    second_low = lead == 0xF0 ? 0x90 : 0x80;   // not overlong
    second_high = lead == 0xF4 ? 0x8F : 0xBF;  // not above U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < second_low || byte(1) > second_high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

// The bytes as UTF-8 where they are valid UTF-8, U+FFFD for each byte that is not.
inline std::string utf8_or_replacement(std::string_view bytes) {
  std::string text;
  while (!bytes.empty()) {
    const auto lead = static_cast<unsigned char>(bytes.front());
    const std::size_t length = lead < 0x80 ? 1 : utf8_sequence_length(bytes);
    text += length == 0 ? "\xEF\xBF\xBD" : bytes.substr(0, length);
    bytes.remove_prefix(length == 0 ? 1 : length);
  }
  return text;
}

// Replaces, in place, every byte of text that could drive a terminal by '?'.
constexpr void mask_for_terminal(std::span<char> text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : utf8_sequence_length(text.subspan(i));
    const bool c1_sequence =
        length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    const bool control =
        length == 1 ? (lead >= 0x01 && lead <= 0x1F) || lead == 0x7F : length == 0 && lead <= 0x9F;
    if (control || c1_sequence) {
      for (std::size_t k = 0; k < (c1_sequence ? 2 : 1); ++k) {
        text[i + k] = '?';
      }
    }
    i += length == 0 ? 1 : length;
  }
}

// How many characters a terminal shows for text: one per valid UTF-8
// sequence, and one per byte that begins none.
constexpr std::size_t character_count(std::span<const char> text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : utf8_sequence_length(text.subspan(i));
    i += length == 0 ? 1 : length;
  }
  return count;
}

// JSON text with DEL and the C1 controls (U+007F to U+009F), which JSON lets
// stand raw but a terminal obeys, written as \u escapes: the same document.
inline std::string escape_json_controls(std::string_view json) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const auto byte = static_cast<unsigned char>(json[i]);
    const bool c1 = byte == 0xC2 && i + 1 < json.size() &&
                    static_cast<unsigned char>(json[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(json[i + 1]) <= 0x9F;
    if (byte != 0x7F && !c1) {
      escaped += json[i];
      continue;
    }
    const unsigned code = c1 ? static_cast<unsigned char>(json[++i]) : byte;
    escaped += "\\u00";
    escaped += digits[code >> 4U];
    escaped += digits[code & 0x0FU];
  }
  return escaped;
}

}  // namespace tovrik::format
