// A list of file names, one per line, as `create -T LIST` reads it: a line
// ends in "\n" or "\r\n", empty lines are skipped, and the encoding is told by
// a byte-order mark (UTF-8, or UTF-16 of either order), otherwise UTF-8 where
// the system's names are text (Windows) and the names' own bytes elsewhere.
#pragma once

#include <string>
#include <vector>

namespace tovrik::program {

// The names in the list file `list` (a path as text; "-" is standard input),
// as the command line would give them. Throws tovrik::Error naming the list
// when it cannot be read, or with the first line that is no name. With
// null_ended, each name ends in a NUL byte instead (what `find -print0`
// writes), and its bytes are the name whatever they are.
std::vector<std::string> read_name_list(const std::string& list, bool null_ended = false);

}  // namespace tovrik::program
