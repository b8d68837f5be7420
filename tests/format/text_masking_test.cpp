#include "format/text_masking.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tovrik::format {
namespace {

std::string masked(std::string text) {
  mask_for_terminal(text);
  return text;
}

// Each case is a name's bytes and how a terminal shows them.
TEST(TerminalText, MasksEveryByteThatCouldDriveATerminal) {
  const struct {
    std::string raw;
    std::string shown;
  } cases[] = {
      // C0 controls and DEL, at the edges of their ranges; space and '~' stay.
      {"\x01\x1F\x7F", "???"},
      {"\x1b[2J", "?[2J"},
      {" ~", " ~"},
      // C1 controls as UTF-8 (CSI is C2 9B): both bytes masked, at both edges.
      {"\xC2\x80", "??"},
      {"\xC2\x9B"
       "1m",
       "??1m"},
      {"\xC2\x9F", "??"},
      // Lone bytes 0x80-0x9F, which an 8-bit terminal reads as C1 controls.
      {"\x80", "?"},
      {"a\x9Fz", "a?z"},
      {"\x9B"
       "2J",
       "?2J"},
      // A truncated or broken sequence leaves its 0x80-0x9F bytes masked.
      {"\xC4", "\xC4"},
      {"\xE2\x80", "\xE2?"},
      {"\xE0\x80\x80", "\xE0??"},     // overlong
      {"\xED\xA0\x80", "\xED\xA0?"},  // a surrogate
      // An overlong two-byte lead (C0, C1) begins no character: the C1
      // control after it is masked, as CSI "C1 9B" would reach a terminal.
      {"\xC0\x9B"
       "2J",
       "\xC0?2J"},
      {"\xC1\x80", "\xC1?"},
      {"\xC1\x9F", "\xC1?"},
      // Nor does a byte past F4 or a continuation byte, however many
      // continuation bytes follow: the C1 bytes among them are masked.
      {"\x85\x80\x80\x80", "????"},
      {"\xF5\x9B\x80\x80", "\xF5???"},
      {"\xFF\x9B\xBF\xBF", "\xFF?\xBF\xBF"},
      // Valid UTF-8 and other high bytes stay as they are.
      {"\xC2\xA0", "\xC2\xA0"},  // U+00A0, just past the C1 range
      {"\xC4\x80", "\xC4\x80"},  // U+0100, whose second byte is 0x80
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xA0\xFF", "\xA0\xFF"},
      {"PLAIN.TXT", "PLAIN.TXT"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(masked(c.raw), c.shown) << testing::PrintToString(c.raw);
  }
}

// Characters as a terminal counts them: one per valid sequence of each
// length, one per byte that begins none.
TEST(TerminalText, CountsCharacters) {
  const struct {
    std::string text;
    std::size_t characters;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xC3\xA9t\xC3\xA9", 3},
      {"\xE0\xA0\x80\xEF\xBF\xBD", 2},  // the first and the last three-byte lead
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 2},
      {"\xF5\x80\x80\x80\x80\xBF\xBF\xBF", 8},  // past F4, and a continuation, begin none
      {"\xC2", 1},
      {"\xE2\x82", 2},      // cut short: each byte on its own
      {"\xED\xA0\x80", 3},  // a surrogate is no character
      {"\xFF\x80", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(character_count(c.text), c.characters) << testing::PrintToString(c.text);
  }
}

// DEL and the C1 controls are escaped in JSON text, at both edges of their
// range and nothing else; every other byte stays as it was, and none is added.
TEST(TerminalText, EscapesJsonControls) {
  const struct {
    std::string json;
    std::string escaped;
  } cases[] = {
      {R"({"a": "x"})", R"({"a": "x"})"},
      {"\"\x7F\"", R"("\u007f")"},
      {"\"\xC2\x80\xC2\x9F\"", R"("\u0080\u009f")"},
      {"\"\xC2\x7F\xC2\xA0\x7E\"", "\"\xC2\\u007f\xC2\xA0\x7E\""},
      {"\"\xC2", "\"\xC2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escape_json_controls(c.json), c.escaped) << testing::PrintToString(c.json);
  }
}

}  // namespace
}  // namespace tovrik::format
