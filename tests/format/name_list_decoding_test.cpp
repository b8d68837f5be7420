#include "format/name_list_decoding.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrik::format {
namespace {

using Names = std::vector<std::string>;

// UTF-16 of an ASCII or Latin-1 text, little or big endian, with its mark.
std::string utf16(std::u16string_view text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t c : text) {
    const auto high = static_cast<char>(c >> 8U);
    const auto low = static_cast<char>(c & 0xFFU);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

// Every encoding a list may come in gives the same names: line ends of
// either kind, empty lines skipped, spaces kept, characters beyond the
// Basic Multilingual Plane from surrogate pairs.
TEST(NameList, ReadsEveryEncodingToTheSameNames) {
  const Names expected{"a", "b c", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", " x "};
  const std::u16string text = u"a\r\nb c\n\n\u00E9t\u00E9\r\n\U0001F600\n x ";
  const std::string inputs[] = {
      "a\r\nb c\n\n\xC3\xA9t\xC3\xA9\r\n\xF0\x9F\x98\x80\n x ",
      "\xEF\xBB\xBF"
      "a\r\nb c\n\n\xC3\xA9t\xC3\xA9\r\n\xF0\x9F\x98\x80\n x \n",
      utf16(text, false),
      utf16(text, true),
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(::testing::PrintToString(input));
    for (const bool names_are_text : {false, true}) {
      const NameList list = read_name_list(input, names_are_text);
      EXPECT_EQ(list.names, expected);
      EXPECT_EQ(list.bad_line, 0U);
    }
  }
  // Every length of UTF-8 at both ends of its range, from either byte order.
  const std::u16string edges = u"\u007F\u0080|\u07FF\u0800|\uFFFF|\U00010000|\U0010FFFF";
  const std::string edges_utf8 =
      "\x7F\xC2\x80|\xDF\xBF\xE0\xA0\x80|\xEF\xBF\xBF|\xF0\x90\x80\x80|\xF4\x8F\xBF\xBF";
  for (const bool big_endian : {false, true}) {
    EXPECT_EQ(read_name_list(utf16(edges, big_endian), true).names, Names{edges_utf8});
  }
  EXPECT_EQ(read_name_list("", true).names, Names{});
  EXPECT_EQ(read_name_list("\xFF\xFE", true).names, Names{});
}

// The first line that is no name is named by its number, and why.
TEST(NameList, NamesTheFirstLineThatIsNoName) {
  const struct {
    std::string bytes;
    bool names_are_text;
    std::size_t line;
    std::string_view problem;
  } cases[] = {
      {std::string("a\nb\0c\nd\0", 8), false, 2, "holds a NUL, which no name can"},
      {std::string("a\r\n\r\n\0", 6), true, 3, "holds a NUL, which no name can"},
      {utf16(std::u16string(u"a\nb\0", 4), false), false, 2, "holds a NUL, which no name can"},
      {"a\n\xE9t\xE9\n", true, 2, "is not valid UTF-8"},
      {"\xEF\xBB\xBF"
       "a\n\xE9\n",
       false, 2, "is not valid UTF-8"},
      {utf16(u"a\nb\n\xD800", false), false, 3, "is not valid UTF-16"},
      {utf16(u"a\n\xDC00z\n", true), false, 2, "is not valid UTF-16"},
      {utf16(u"a\n\xD83D\n", false), false, 2, "is not valid UTF-16"},
      {utf16(u"a\nb", false) + "\x41", false, 2, "is not valid UTF-16"},  // an odd byte
      {utf16(u"a\n", false) + "\x41", false, 2, "is not valid UTF-16"},
      // A high surrogate, then one odd byte: no low surrogate follows, and
      // nothing past the list's end may be read as one.
      {utf16(u"a\n\xD83D", true) + "\xDC", false, 2, "is not valid UTF-16"},
      {utf16(u"a\n\xD83D", false) + "\xDC", false, 2, "is not valid UTF-16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const NameList list = read_name_list(c.bytes, c.names_are_text);
    EXPECT_EQ(list.bad_line, c.line);
    EXPECT_EQ(list.problem, c.problem);
  }
  // Where names are bytes, a list without a mark may hold any byte but NUL.
  EXPECT_EQ(read_name_list("\xE9t\xE9\n\x80\xFF", false).names, (Names{"\xE9t\xE9", "\x80\xFF"}));
  // Only the first mark tells the encoding; a second is a character of the name.
  EXPECT_EQ(read_name_list("\xEF\xBB\xBF\xEF\xBB\xBF"
                           "a",
                           true)
                .names,
            Names{"\xEF\xBB\xBF"
                  "a"});
}

// Where names are text, a list that is not UTF-8 and has no mark is read in
// the code page given, line by line, with the same refusals; a list that is
// UTF-8, or has a mark, is read as before; where names are bytes the code
// page is never asked.
TEST(NameList, ReadsAListThatIsNotUtf8InTheCodePageGiven) {
  // A code page of two-byte characters: a lead byte 0x81 takes any second
  // byte, and a lone one is no text.
  const ListCodePage pairs{.number = 932, .to_utf8 = [](std::string_view bytes) {
                             std::optional<std::string> text = std::string();
                             for (std::size_t i = 0; i < bytes.size(); ++i) {
                               if (bytes[i] != '\x81') {
                                 *text += bytes[i];
                               } else if (i + 1 == bytes.size()) {
                                 return std::optional<std::string>();
                               } else {
                                 *text += '<';
                                 *text += std::to_string(static_cast<unsigned char>(bytes[++i]));
                                 *text += '>';
                               }
                             }
                             return text;
                           }};
  const struct {
    std::string bytes;
    bool names_are_text;
    Names names;
    std::size_t line;
    std::string problem;
  } cases[] = {
      {"a\r\n\x81\x40.txt\n\nb\x81\x81", true, {"a", "<64>.txt", "b<129>"}, 0, ""},
      {"a\n\x81\n", true, {"a"}, 2, "is not valid text of code page 932"},
      {std::string("\x81\x40\n\0", 4), true, {"<64>"}, 2, "holds a NUL, which no name can"},
      {"\xC3\xA9\n", true, {"\xC3\xA9"}, 0, ""},                    // UTF-8 stays UTF-8
      {"\xEF\xBB\xBF\x81\x40", true, {}, 1, "is not valid UTF-8"},  // so does a marked list
      {"\x81\x40\n\x81", false, {"\x81\x40", "\x81"}, 0, ""},       // names are bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    const NameList list = read_name_list(c.bytes, c.names_are_text, &pairs);
    EXPECT_EQ(list.names, c.names);
    EXPECT_EQ(list.bad_line, c.line);
    EXPECT_EQ(list.problem, c.problem);
  }
}

}  // namespace
}  // namespace tovrik::format
