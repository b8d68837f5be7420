#include "format/safe_name.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace tovrik::format {
namespace {

TEST(SafeName, RefusesNamesThatLeaveTheCurrentDirectory) {
  const std::string_view unsafe[] = {
      "",     "/etc/passwd", "/",      "\\x",      "\\\\server", "C:x",     "c:",     "z:\\a", "..",
      "../x", "a/..",        "a/../b", "a\\..\\b", "..\\x",      "x/..\\y", "./../x", "a:b",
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

}  // namespace
}  // namespace tovrik::format
