#include "format/safe_name.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "code_pages.hpp"

namespace tovrik::format {
namespace {

using tovrik::testing::windows_rules;

// The rules of a Western European Windows, which the single-byte cases use.
const NameRules windows_1252 = windows_rules(1252);

TEST(SafeName, RefusesNamesThatLeaveTheCurrentDirectory) {
  const std::string_view unsafe[] = {
      "",        "/etc/passwd", "/",    "\\x",  "\\\\server", "C:x",      "c:",
      "z:\\a",   "..",          "../x", "a/..", "a/../b",     "a\\..\\b", "..\\x",
      "x/..\\y", "./../x",      "a:b",  "A:x",  "Z:x",  // both ends of both cases are drive letters
  };
  for (const std::string_view name : unsafe) {
    EXPECT_FALSE(is_safe_name(name)) << name;
  }
}

TEST(SafeName, AcceptsPlainAndRelativeNames) {
  const std::string_view safe[] = {
      "a",   "A.BIN",  ".",     "./a", "...", "..a", "a..",
      "a/b", "sub\\x", "a/./b", "1:x", ":x",  "a/",  "\x80\xFF",
  };
  for (const std::string_view name : safe) {
    EXPECT_TRUE(is_safe_name(name)) << name;
  }
}

// A path given to be packed is stored without its leading "./" parts.
TEST(SafeName, StoresAPathWithoutItsLeadingDots) {
  const struct {
    std::string_view spelled;
    std::string_view stored;
  } cases[] = {
      {"./a", "a"},       {"././a", "a"}, {".//a", "a"},      {"./a/./b", "a/./b"},
      {".", "."},         {"./", "./"},   {"a/./b", "a/./b"}, {"../a", "../a"},
      {"./../a", "../a"}, {".a", ".a"},   {"..", ".."},       {"./.", "."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_name(c.spelled), c.stored) << c.spelled;
  }
}

// On Windows a device name in any component, in any case and with any
// extension or trailing spaces, reaches a device; any ':' reaches a stream.
// Elsewhere these are plain names.
TEST(SafeName, WindowsRefusesDevicesAndStreams) {
  const std::string_view devices_and_streams[] = {
      "CON",     "con",     "nul.txt",    "Con ",   "com1.dat",    "CON .txt", "LPT9",
      "COM0",    "aux.a.b", "PRN",        "CONIN$", "conout$.log", "COM\xB9",  "lpt\xB2.x",
      "Com\xB3", "sub/aux", "a\\PRN.txt", "ab:c",   "x/y:z",
  };
  for (const std::string_view name : devices_and_streams) {
    EXPECT_FALSE(is_safe_name(name, windows_1252)) << name;
    EXPECT_TRUE(is_safe_name(name, NameRules::posix())) << name;
  }
  const std::string_view plain[] = {
      "CONSOLE", "COM", "COM10", "LPT", "xcon", "nul_", ".con", "a.nul", "COM\xB4", "COMA", "CONIN",
  };
  for (const std::string_view name : plain) {
    EXPECT_TRUE(is_safe_name(name, windows_1252)) << name;
  }
  for (const std::string_view name : {"../x", "/abs", "C:x", ""}) {
    EXPECT_FALSE(is_safe_name(name, windows_1252)) << name;
  }
}

// Names Windows would store under another name or refuse: each has a reason
// there, none elsewhere.
TEST(SafeName, WindowsCannotHoldSomeNames) {
  const std::string_view unholdable[] = {
      "a.",  "a ",   "dir./x", "x/y ", "a\\b.", "...",   "a<b",
      "a>b", "a\"b", "a|b",    "a?b",  "a*b",   "a\x01", "\x1F",
  };
  for (const std::string_view name : unholdable) {
    EXPECT_FALSE(unholdable_reason(name, windows_1252).empty()) << name;
    EXPECT_TRUE(unholdable_reason(name, NameRules::posix()).empty()) << name;
  }
  const std::string_view holdable[] = {"a.b",   " a",   ".a",   "./a",
                                       "a/./b", "a..b", "\x7F", "\x80\xFF"};
  for (const std::string_view name : holdable) {
    EXPECT_TRUE(unholdable_reason(name, windows_1252).empty()) << name;
  }
  EXPECT_EQ(unholdable_reason("a.", windows_1252),
            "Windows would drop the dot or space that ends a name part");
  EXPECT_EQ(unholdable_reason("a?", windows_1252), "Windows does not allow < > \" | ? * in names");
  EXPECT_EQ(unholdable_reason("\x1b[m", windows_1252),
            "Windows does not allow control characters in names");
}

// Windows judges the wide name the code page makes of the bytes: the same
// bytes are a device under one code page and a plain name under another, and
// a byte that is ASCII on its own can be half of a character.
TEST(SafeName, WindowsJudgesTheNameTheCodePageMakes) {
  struct Case {
    unsigned code_page;
    std::string_view name;
    bool safe;
    bool holdable;
    bool names_a_file;
  };
  const Case cases[] = {
      {1252, "COM\xB9", false, true, true},           // COM¹
      {949, "COM\xA9\xF6", false, true, true},        // COM¹ in two bytes
      {65001, "com\xC2\xB2.txt", false, true, true},  // com².txt
      {65001, "LPT\xC2\xB3", false, true, true},
      {1251, "COM\xB3", true, true, true},         // COMі: a letter there
      {932, "COM\xB9", true, true, true},          // COMｹ: a half-width katakana
      {1252, "COM\xB4", true, true, true},         // an acute accent, no digit
      {65001, "COM\xB9", true, false, true},       // no UTF-8 character at all
      {932, "\x81", true, false, true},            // a lead byte with nothing after it
      {932, "\x95\x5C", true, true, true},         // one character whose second byte is '\'
      {932, "a\\\x95\x5C", true, true, true},      // sub\表
      {932, "\x83\x7C", true, true, true},         // ポ, whose second byte is '|'
      {1252, "\x83\x7C", true, false, true},       // ƒ|
      {932, "\x95\x5C.", true, false, true},       // a dot at the end, after the character
      {65001, "x\xEF\xBC\x9A", true, true, true},  // a full-width colon is no stream
      {949, "a:b", false, true, true},
      {1251,
       "sub/\xCA\xCE\xCC"
       "1",
       true, true, true},  // КОМ1: Cyrillic, no device
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name) + " under code page " +
                 std::to_string(c.code_page));
    const NameRules rules = windows_rules(c.code_page);
    EXPECT_EQ(is_safe_name(c.name, rules), c.safe);
    EXPECT_EQ(unholdable_reason(c.name, rules).empty(), c.holdable);
    EXPECT_EQ(names_a_file(c.name, rules), c.names_a_file);
    EXPECT_TRUE(is_safe_name(c.name, NameRules::posix()) || c.name == "a:b");
  }
  EXPECT_EQ(unholdable_reason("\x81", windows_rules(932)),
            "the Windows code page has no characters for this name");
}

// A name's path: split where the system takes a separator, empty and "."
// parts left out; on Windows at '\' too, but not at the second byte of a
// double-byte character that happens to be '\'.
TEST(SafeName, SplitsANameIntoThePartsOfItsPath) {
  struct Case {
    std::string_view name;
    std::vector<std::string_view> posix;
    std::vector<std::string_view> windows;  // under code page 932
  };
  const Case cases[] = {
      {"a", {"a"}, {"a"}},
      {"a/b/c", {"a", "b", "c"}, {"a", "b", "c"}},
      {"./a//b/", {"a", "b"}, {"a", "b"}},
      {"a/./b/.", {"a", "b"}, {"a", "b"}},
      {"a\\b", {"a\\b"}, {"a", "b"}},
      {"..\\x/..", {"..\\x", ".."}, {"..", "x", ".."}},
      {".../a", {"...", "a"}, {"...", "a"}},
      {"\x95\x5C", {"\x95\x5C"}, {"\x95\x5C"}},  // 表, whose second byte is '\'
      {"a\\\x95\x5C\\b", {"a\\\x95\x5C\\b"}, {"a", "\x95\x5C", "b"}},  // a\表\b
      {"\x81\x5C", {"\x81\x5C"}, {"\x81\x5C"}},                        // ＼, the full-width one
      {"", {}, {}},
      {"/", {}, {}},
  };
  const NameRules windows_932 = windows_rules(932);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    EXPECT_EQ(path_parts(c.name), c.posix);
    EXPECT_EQ(path_parts(c.name, windows_932), c.windows);
  }
  // Stripping leading folders counts the parts as split, "." and empty ones
  // not among them.
  struct Stripped {
    std::string_view name;
    std::size_t count;
    std::vector<std::string_view> posix;
    std::vector<std::string_view> windows;
  };
  const Stripped stripped[] = {
      {"a/b/c", 1, {"b", "c"}, {"b", "c"}},
      {"./a//b/./c", 2, {"c"}, {"c"}},
      {"a\\b/c", 1, {"c"}, {"b", "c"}},
      {"a/b", 2, {}, {}},
      {"a", 5, {}, {}},
  };
  for (const Stripped& c : stripped) {
    SCOPED_TRACE(::testing::PrintToString(c.name) + " less " + std::to_string(c.count));
    EXPECT_EQ(path_parts(c.name, NameRules::posix(), c.count), c.posix);
    EXPECT_EQ(path_parts(c.name, windows_932, c.count), c.windows);
  }
}

// Names that are one file on Windows: compared as its file system compares
// them, upper-cased by the system's table (not ASCII's), after the code page
// has decoded them; '\' and '/' alike. On POSIX systems only equal bytes are.
TEST(SafeName, WindowsComparesNamesAsItsFileSystemDoes) {
  struct Case {
    unsigned code_page;
    std::string_view a;
    std::string_view b;
    bool same;
  };
  const Case cases[] = {
      {1252, "a.txt", "A.TXT", true},        {1252, "\xC9.txt", "\xE9.txt", true},  // É and é
      {1252, "\x8E", "\x9E", true},                                                 // Ž and ž
      {1252, "\x8C", "\x9C", true},                                                 // Œ and œ
      {1252, "\xB2", "\xB3", false},                                                // ² and ³
      {1252, "\xDF", "SS", false},          // ß has no single upper case
      {1251, "\xC6", "\xE6", true},         // Ж and ж
      {1251, "\xB2", "\xB3", true},         // І and і
      {1251, "\xC6", "\xE7", false},        // Ж and з
      {932, "\x82\x60", "\x82\x81", true},  // full-width Ａ and ａ
      {932, "\x82\x60", "A", false},         {949, "\xA5\xC1", "\xA5\xE1", true},  // Greek Α and α
      {65001, "\xC3\x89", "\xC3\xA9", true},                                       // É and é
      {65001, "\xD0\x96", "\xD0\xB6", true},                                       // Ж and ж
      {65001, "\xC3\x89", "\xC9", false},  // the second is no UTF-8
      {1252, "sub\\a", "SUB/A", true},       {1252, "ab", "abc", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.a) + " and " + ::testing::PrintToString(c.b) +
                 " under code page " + std::to_string(c.code_page));
    const NameRules rules = windows_rules(c.code_page);
    EXPECT_EQ(same_file_name(c.a, c.b, rules), c.same);
    EXPECT_EQ(same_file_name(c.b, c.a, rules), c.same);
    EXPECT_EQ(same_file_name(c.a, c.b, NameRules::posix()), c.a == c.b);
  }
}

}  // namespace
}  // namespace tovrik::format
