// Standard error as a program with a progress line writes it, taken apart:
// the messages, and the line's drawings, checked against the line's rules
// (a drawing is "\r" and the line's words; "\r", spaces and "\r" take it
// away; no message is written over it; nothing is left on the screen).
#pragma once

#include <algorithm>
#include <regex>
#include <string>

namespace tovrik::testing {

// Standard error split into its messages and its progress line's drawings.
struct Split {
  std::string messages;
  int drawings = 0;
  int redrawn = 0;      // drawings over one still on the line, not taken away first
  std::string problem;  // how the drawings broke the rules, if they did
};

inline Split split_progress(const std::string& err) {
  static const std::regex drawing(
      R"(\d+ of \d+ entries(, [0-9.]+ (B|KiB|MiB|GiB) of [0-9.]+ (B|KiB|MiB|GiB))?)"
      R"((, [0-9.]+ (B|KiB|MiB|GiB)/s)?(, \d+:\d\d left)? *)");
  Split split;
  bool shown = false;  // a drawing is on the line now
  for (std::size_t at = 0; at < err.size();) {
    if (err[at] != '\r') {
      if (shown) {
        split.problem = "a message written over the line";
      }
      const std::size_t end = std::min(err.find('\n', at), err.size() - 1);
      split.messages += err.substr(at, end + 1 - at);
      at = end + 1;
      continue;
    }
    const std::size_t next = std::min(err.find_first_of("\r\n", at + 1), err.size());
    const std::string text = err.substr(at + 1, next - at - 1);
    if (next < err.size() && err[next] == '\r' &&
        text.find_first_not_of(' ') == std::string::npos) {
      shown = false;  // taken away: "\r", spaces, "\r"
      at = next + 1;
      continue;
    }
    if (!std::regex_match(text, drawing)) {
      split.problem = std::string("not a progress line: ").append(text);
    }
    ++split.drawings;
    split.redrawn += shown ? 1 : 0;
    shown = true;
    at = next;
  }
  if (shown) {
    split.problem = "left on the screen";
  }
  return split;
}

}  // namespace tovrik::testing
