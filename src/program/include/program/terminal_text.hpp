// How the programs show text that comes from an archive. A terminal obeys
// control codes, so there every byte that could start one is shown as '?',
// one for one; a name is shown as the characters its file gets where the
// terminal takes text as characters (a Windows console), as its bytes
// elsewhere. Text that goes to a pipe or a file is left as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tovrik::program {

// An entry's name as a terminal is to show it.
std::string shown_on_terminal(std::string_view name);
// An entry's name as one line of text for a pipe or a file, which no name
// can break in two: a line feed is written as "\n" and a backslash as "\\";
// every other byte as it is.
std::string on_one_line(std::string_view name);
// How many characters a terminal shows for text shown_on_terminal gave.
std::size_t shown_width(std::string_view shown);
// JSON text with DEL and the C1 controls, which JSON lets stand raw but a
// terminal obeys, written as \u escapes: the same document.
std::string escape_json_controls(std::string_view json);

}  // namespace tovrik::program
