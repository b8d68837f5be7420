#include "format/pattern.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fnmatch.h>
#endif

#include <random>
#include <string>
#include <vector>

namespace tovrik::format {
namespace {

struct Case {
  const char* pattern;
  const char* name;
  bool matches;
};

// Each rule, from both sides: what a token takes and what it leaves.
TEST(Pattern, MatchesWholeNamesByteForByte) {
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"a", "a", true},
      {"a", "A", false},   // bytes: no case folding
      {"a", "ab", false},  // the whole name
      {"b", "ab", false},
      {"*", "", true},
      {"*", "anything.at.all", true},
      {"*", "maps/a", false},  // '*' never takes a '/'
      {"*/*", "maps/a", true},
      {"*/*", "maps/", true},
      {"*/*", "a/b/c", false},
      {"maps/*", "maps/a.bin", true},
      {"maps/*", "maps/sub/a", false},
      {"maps/*/*", "maps/sub/a", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", ".txt", true},
      {"*.txt", "d/a.txt", false},
      {"a*b*c", "abc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},
      {"a*b*c", "aXb/c", false},
      {"**", "ab", true},
      {"a**/b", "ax/b", true},
      {"?", "a", true},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "/", false},  // '?' never takes a '/'
      {"a?c", "a/c", false},
      {"???", "abc", true},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[abc]", "", false},
      {"[a-c]", "c", true},
      {"[a-c]", "d", false},
      {"[a-c]", "`", false},
      {"[!a-c]", "d", true},
      {"[!a-c]", "b", false},
      {"[^a-c]", "d", true},
      {"[^a-c]", "a", false},
      {"[!a]", "/", false},  // a set never takes a '/', negated or not
      {"[/]", "/", false},
      {"[]]", "]", true},  // ']' first stands for itself
      {"[]a]", "a", true},
      {"[!]]", "]", false},
      {"[!]]", "x", true},
      {"[a-]", "-", true},  // '-' last stands for itself
      {"[a-]", "b", false},
      {"[*]", "*", true},  // how a pattern names a '*'
      {"[*]", "a", false},
      {"[?]", "?", true},
      {"[[]", "[", true},
      {"a[*]b", "a*b", true},
      {"a[*]b", "axb", false},
      {"[", "[", true},  // an unclosed '[' is itself
      {"[ab", "[ab", true},
      {"[ab", "a", false},
      {"a\\*", "a\\bc", true},  // '\' is a byte like any other
      {"a\\*", "a*", false},
      // Bytes above 0x7F are bytes: a set's range is by value, '?' takes one.
      {"\xC3\xA9*", "\xC3\xA9t\xC3\xA9", true},
      {"?", "\xC3\xA9", false},
      {"??", "\xC3\xA9", true},
      {"[\x80-\xFF]", "\xE9", true},
      {"[\x80-\xFF]", "e", false},
      {"*\xFF", "a\xFF", true},
      {"[a-c]*/[!.]*", "b/x", true},
      {"[a-c]*/[!.]*", "b/.x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "' name '" + c.name + "'");
    EXPECT_EQ(matches_pattern(c.pattern, c.name), c.matches);
  }
}

// A pattern with no special byte is the name itself, for any bytes.
// A set left open at the pattern's very end is read no further than its
// bytes: the view here ends where its buffer does, so a read past it is one
// AddressSanitizer sees, and the answer is that of the same text as a string.
TEST(Pattern, ReadsNoFurtherThanASetOpenAtTheEnd) {
  for (const std::string text : {"a[", "[", "a[!", "*["}) {
    SCOPED_TRACE(text);
    const std::vector<char> exact(text.begin(), text.end());
    const std::string_view pattern(exact.data(), exact.size());
    for (const std::string name : {"a[", "a", "ab", "["}) {
      for (const Wildcards wildcards :
           {Wildcards::stop_at_separators, Wildcards::match_separators}) {
        EXPECT_EQ(matches_pattern(pattern, name, Separators::slash, wildcards),
                  matches_pattern(text, name, Separators::slash, wildcards))
            << name;
      }
    }
  }
}

TEST(Pattern, APlainPatternMatchesOnlyItself) {
  std::mt19937 random(27);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 500; ++round) {
    std::string name;
    const int size = byte(random) % 13;
    for (int i = 0; i < size; ++i) {
      char c = static_cast<char>(byte(random));
      if (c == '*' || c == '?' || c == '[') {
        c = 'x';
      }
      name += c;
    }
    EXPECT_TRUE(matches_pattern(name, name));
    EXPECT_FALSE(matches_pattern(name, name + "y"));
    EXPECT_FALSE(matches_pattern(name + "y", name));
  }
}

#ifndef _WIN32
// The same answers as the C library's fnmatch with FNM_PATHNAME (and no
// escapes), for random patterns over the bytes that mean something.
TEST(Pattern, AgreesWithTheSystemsMatcher) {
  std::mt19937 random(28);
  const std::string pattern_bytes = "ab/*?[]!^-";
  const std::string name_bytes = "ab/-]!";
  const auto pick = [&](const std::string& from, int size) {
    std::string picked;
    for (int i = 0; i < size; ++i) {
      picked += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    }
    return picked;
  };
  std::uniform_int_distribution<int> size(0, 7);
  for (int round = 0; round < 200000; ++round) {
    const std::string pattern = pick(pattern_bytes, size(random));
    const std::string name = pick(name_bytes, size(random));
    const bool expected =
        ::fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME | FNM_NOESCAPE) == 0;
    ASSERT_EQ(matches_pattern(pattern, name), expected)
        << "pattern '" << pattern << "' name '" << name << "'";
    // Where wildcards match '/' as any byte: fnmatch without FNM_PATHNAME;
    // and picking, which takes a folder the name lies in too, as GNU tar
    // picks members: with FNM_LEADING_DIR.
    const bool across = ::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE) == 0;
    ASSERT_EQ(matches_pattern(pattern, name, Separators::slash, Wildcards::match_separators),
              across)
        << "pattern '" << pattern << "' name '" << name << "' across '/'";
    const bool leading =
        ::fnmatch(pattern.c_str(), name.c_str(), FNM_NOESCAPE | FNM_LEADING_DIR) == 0;
    ASSERT_EQ(picks(pattern, name), leading)
        << "pattern '" << pattern << "' picks name '" << name << "'";
  }
}
#endif

// An exclusion matches the whole name or any run of whole parts.
TEST(Pattern, ExcludesAWholeNameOrAnyRunOfWholeParts) {
  const Case cases[] = {
      {"*.tmp", "a.tmp", true},
      {"*.tmp", "maps/a.tmp", true},
      {"*.tmp", "a/b/c.tmp", true},
      {"*.tmp", "a.tmp/b", true},  // a folder's name
      {"*.tmp", "a.tmpx/b", false},
      {"maps/*", "maps/a", true},
      {"maps/*", "old/maps/a", true},
      {"maps/*", "oldmaps/a", false},
      {"maps", "maps", true},
      {"maps", "a/maps", true},
      {"maps", "maps/a", true},
      {"maps", "x/maps/a", true},
      {"maps", "mapsx/a", false},
      {"maps/a", "x/maps/a/b", true},
      {"s/a", "maps/a", false},  // whole parts only
      {"*", "a/b", true},
      {"a", "ba", false},
      {"", "a/", true},  // the empty part after the '/'
      {"", "a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "' name '" + c.name + "'");
    EXPECT_EQ(excludes(c.pattern, c.name), c.matches);
  }
}

// Where '\' separates too (Windows, as extraction takes it), either byte is
// a separator everywhere a '/' is one, and each matches the other; '/' alone
// keeps '\' a byte. Matching and exclusion, from both sides.
TEST(Pattern, TakesEitherSeparatorWhereExtractionDoes) {
  struct SeparatorCase {
    const char* pattern;
    const char* name;
    bool slash_only;  // the verdict with '/' alone
    bool either;      // with '/' and '\'
  };
  const SeparatorCase matched[] = {
      {"m\\*", "m\\e", true, true},  // a byte, or a separator: both match
      {"m/*", "m\\e", false, true},     {"m\\*", "m/e", false, true},
      {"m/*", "m/e", true, true},       {"*", "m\\e", true, false},  // '*' never takes a separator
      {"m?e", "m\\e", true, false},     {"m[!a]e", "m\\e", true, false},
      {"m[\\]e", "m\\e", true, false},  // a set never takes one
      {"*\\*", "a\\b", true, true},     {"*/*", "a\\b", false, true},
      {"a*b*c", "aXb\\c", true, false},
  };
  for (const SeparatorCase& c : matched) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "' name '" + c.name + "'");
    EXPECT_EQ(matches_pattern(c.pattern, c.name, Separators::slash), c.slash_only);
    EXPECT_EQ(matches_pattern(c.pattern, c.name, Separators::slash_and_backslash), c.either);
  }
  const SeparatorCase excluded[] = {
      {"m", "m\\e", false, true},  // the folder m, as extraction makes it
      {"e", "m\\e", false, true},
      {"m\\e", "x/m\\e", true, true},
      {"m/e", "x\\m\\e/f", false, true},
      {"*.tmp", "d\\a.tmp", true, true},  // "*" takes the byte, or the part after it
      {"*.tmp", "d\\a.tmpx", false, false},
      {"m", "mm\\e", false, false},
  };
  for (const SeparatorCase& c : excluded) {
    SCOPED_TRACE(std::string("exclude '") + c.pattern + "' name '" + c.name + "'");
    EXPECT_EQ(excludes(c.pattern, c.name, Separators::slash), c.slash_only);
    EXPECT_EQ(excludes(c.pattern, c.name, Separators::slash_and_backslash), c.either);
  }
}

}  // namespace
}  // namespace tovrik::format
