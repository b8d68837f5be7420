/*
 * Makes names and JSON fit to print: masked for a terminal, kept to one line, or measured in
 * characters.
 */
#include "program/terminal_text.hpp"

#include "format/text_masking.hpp"
#include "platform/file.hpp"
#include "tovrik/words.hpp"

namespace tovrik::program {

std::string shown_on_terminal(std::string_view name) {
  return masked_for_terminal(platform::terminal_text(name));
}

std::string on_one_line(std::string_view name) {
  std::string line;
  line.reserve(name.size());
  for (const char c : name) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\\') {
      // Doubled so that the two cases stay apart: a line break reads \n, a backslash followed by n
      // reads \\n.
      line += "\\\\";
    } else {
      line += c;
    }
  }
  return line;
}

std::size_t shown_width(std::string_view shown) { return format::character_count(shown); }

std::string escape_json_controls(std::string_view json) {
  return format::escape_json_controls(json);
}

}  // namespace tovrik::program
