// Shell patterns over entry names, byte by byte: '*' matches any run of bytes
// and '?' any one byte, neither of them a separator; "[...]" matches one byte
// of a set ("[abc]", ranges "[a-z]", "[!...]" or "[^...]" for any byte not in
// it, a ']' first in the set stands for itself), never a separator (unless
// asked to match separators as well, as picking entries does). Every
// other byte matches itself, so "[*]" is how a pattern names a '*'. A '['
// with no closing ']' is a byte like any other. The separator is '/'; where
// '\' separates too (Windows, where extraction takes either), each of them
// is a separator and matches the other, in the pattern and in the name.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tovrik::format {

// Which bytes separate a name's parts.
enum class Separators { slash, slash_and_backslash };

// Whether '*', '?' and sets stop at a separator (as a shell's do, and
// --exclude's) or match it like any byte (as GNU tar's --wildcards do for
// the members a command picks).
enum class Wildcards { stop_at_separators, match_separators };

constexpr bool is_separator(unsigned char byte, Separators separators) {
  return byte == '/' || (byte == '\\' && separators == Separators::slash_and_backslash);
}

namespace pattern_detail {

struct BracketMatch {
  bool matched = false;
  std::size_t end = 0;  // just past the closing ']'
};

// The set that opens at pattern[open] ('['), tried on byte; nothing when the
// set never closes.
inline std::optional<BracketMatch> match_bracket(std::string_view pattern, std::size_t open,
                                                 unsigned char byte, Separators separators,
                                                 Wildcards wildcards) {
  std::size_t at = open + 1;
  const bool negated = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
  if (negated) {
    ++at;
  }
  bool matched = false;
  for (bool first = true; at < pattern.size(); first = false) {
    const auto low = static_cast<unsigned char>(pattern[at]);
    if (low == ']' && !first) {
      return BracketMatch{
          .matched = (matched != negated) &&
                     (wildcards == Wildcards::match_separators || !is_separator(byte, separators)),
          .end = at + 1};
    }
    if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
      const auto high = static_cast<unsigned char>(pattern[at + 2]);
      matched = matched || (low <= byte && byte <= high);
      at += 3;
    } else {
      matched = matched || low == byte;
      ++at;
    }
  }
  return std::nullopt;
}

// How much of the pattern the token at pattern[at] (not a '*') spans when it
// takes byte; 0 when it does not take it.
inline std::size_t token_taking(std::string_view pattern, std::size_t at, unsigned char byte,
                                Separators separators, Wildcards wildcards) {
  const char token = pattern[at];
  if (token == '?') {
    return wildcards == Wildcards::match_separators || !is_separator(byte, separators) ? 1 : 0;
  }
  if (token == '[') {
    if (const std::optional<BracketMatch> set =
            match_bracket(pattern, at, byte, separators, wildcards)) {
      return set->matched ? set->end - at : 0;
    }
  }
  const auto literal = static_cast<unsigned char>(token);  // an unclosed '[' too
  return literal == byte || (is_separator(literal, separators) && is_separator(byte, separators))
             ? 1
             : 0;
}

}  // namespace pattern_detail

// Whether the whole of name matches pattern.
inline bool matches_pattern(std::string_view pattern, std::string_view name,
                            Separators separators = Separators::slash,
                            Wildcards wildcards = Wildcards::stop_at_separators) {
  std::size_t p = 0;
  std::size_t n = 0;
  // Where to resume after the last '*': the pattern just past it, and the
  // name byte it next swallows. A '/' ends what a '*' may swallow, unless
  // wildcards match separators.
  std::optional<std::size_t> star_pattern;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_pattern = ++p;
      star_name = n;
      continue;
    }
    if (p < pattern.size()) {
      const auto byte = static_cast<unsigned char>(name[n]);
      if (const std::size_t taken =
              pattern_detail::token_taking(pattern, p, byte, separators, wildcards);
          taken > 0) {
        p += taken;
        ++n;
        continue;
      }
    }
    if (!star_pattern || (wildcards == Wildcards::stop_at_separators &&
                          is_separator(static_cast<unsigned char>(name[star_name]), separators))) {
      return false;
    }
    p = *star_pattern;  // the last '*' swallows one more byte
    n = ++star_name;
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

// Whether a pattern given to pick entries picks name, as GNU tar's
// --wildcards pick members: '*', '?' and sets match separators too, and a
// pattern that matches a folder the name lies in (the name up to one of its
// separators) picks it, so "src" and "s*/a" pick "src/a/x.h".
inline bool picks(std::string_view pattern, std::string_view name,
                  Separators separators = Separators::slash) {
  for (std::size_t at = 0; at < name.size(); ++at) {
    if (is_separator(static_cast<unsigned char>(name[at]), separators) &&
        matches_pattern(pattern, name.substr(0, at), separators, Wildcards::match_separators)) {
      return true;
    }
  }
  return matches_pattern(pattern, name, separators, Wildcards::match_separators);
}

// Whether pattern, as an exclusion, leaves name out: it matches the whole
// name or any run of whole parts between '/'s ("*.tmp" leaves out
// "maps/a.tmp", "maps" leaves out "maps/a" and "old/maps/a"), so that
// excluding a folder leaves out what lies below it.
inline bool excludes(std::string_view pattern, std::string_view name,
                     Separators separators = Separators::slash) {
  const std::string_view split = separators == Separators::slash ? "/" : "/\\";
  for (std::size_t from = 0; from <= name.size();) {
    for (std::size_t to = name.find_first_of(split, from);;
         to = name.find_first_of(split, to + 1)) {
      const std::size_t end = to == std::string_view::npos ? name.size() : to;
      if (matches_pattern(pattern, name.substr(from, end - from), separators)) {
        return true;
      }
      if (to == std::string_view::npos) {
        break;
      }
    }
    const std::size_t separator = name.find_first_of(split, from);
    if (separator == std::string_view::npos) {
      return false;
    }
    from = separator + 1;
  }
  return false;
}

}  // namespace tovrik::format
