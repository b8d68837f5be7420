#include "format/terminal_text.hpp"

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

}  // namespace
}  // namespace tovrik::format
