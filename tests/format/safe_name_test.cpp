#include "format/safe_name.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tovrik::format {
namespace {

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

// On Windows a device name in any component, in any case and with any
// extension or trailing spaces, reaches a device; any ':' reaches a stream.
// Elsewhere these are plain names.
// Upper case as Windows folds ASCII names: a to z, and no other byte.
TEST(SafeName, FoldsAsciiLettersOnly) {
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    const bool lower = byte >= 'a' && byte <= 'z';
    EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(byte - 'a' + 'A') : c) << byte;
  }
}

TEST(SafeName, WindowsRefusesDevicesAndStreams) {
  const std::string_view devices_and_streams[] = {
      "CON",     "con",     "nul.txt",    "Con ",   "com1.dat",    "CON .txt", "LPT9",
      "COM0",    "aux.a.b", "PRN",        "CONIN$", "conout$.log", "COM\xB9",  "lpt\xB2.x",
      "Com\xB3", "sub/aux", "a\\PRN.txt", "ab:c",   "x/y:z",
  };
  for (const std::string_view name : devices_and_streams) {
    EXPECT_FALSE(is_safe_name(name, NameRules::windows)) << name;
    EXPECT_TRUE(is_safe_name(name, NameRules::posix)) << name;
  }
  const std::string_view plain[] = {
      "CONSOLE", "COM", "COM10", "LPT", "xcon", "nul_", ".con", "a.nul", "COM\xB4", "COMA", "CONIN",
  };
  for (const std::string_view name : plain) {
    EXPECT_TRUE(is_safe_name(name, NameRules::windows)) << name;
  }
  for (const std::string_view name : {"../x", "/abs", "C:x", ""}) {
    EXPECT_FALSE(is_safe_name(name, NameRules::windows)) << name;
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
    EXPECT_FALSE(unholdable_reason(name, NameRules::windows).empty()) << name;
    EXPECT_TRUE(unholdable_reason(name, NameRules::posix).empty()) << name;
  }
  const std::string_view holdable[] = {"a.b",   " a",   ".a",   "./a",
                                       "a/./b", "a..b", "\x7F", "\x80\xFF"};
  for (const std::string_view name : holdable) {
    EXPECT_TRUE(unholdable_reason(name, NameRules::windows).empty()) << name;
  }
  EXPECT_EQ(unholdable_reason("a.", NameRules::windows),
            "Windows would drop the dot or space that ends a name part");
  EXPECT_EQ(unholdable_reason("a?", NameRules::windows),
            "Windows does not allow < > \" | ? * in names");
  EXPECT_EQ(unholdable_reason("\x1b[m", NameRules::windows),
            "Windows does not allow control characters in names");
}

}  // namespace
}  // namespace tovrik::format
