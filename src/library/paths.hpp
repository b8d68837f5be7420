// What the library does with the paths it is given, before the system sees
// them: a NUL byte and a reserved device name refused, and the links at a
// path's end followed as opening it follows them, one link at a time and with
// one limit. Private to the library.
#pragma once

#include <string>
#include <system_error>

#include "platform/directory.hpp"
#include "tovrik/names.hpp"

namespace tovrik::paths {

using platform::Path;

// What is refused as an archive or a file to pack unless it is a regular file.
inline constexpr const char* not_regular = "not a regular file";
// The words of a name's refusal as a file to pack: a name that tovrik would
// not write as a file says so.
std::string refusal_words(const Refusal& refused);
// What is refused as a file to pack whose path the system's code page cannot
// spell as an entry's name.
inline constexpr const char* unspellable = "name cannot be spelled in the system's code page";

// Throws Error(path, "the path holds a NUL byte"): the system would take the
// path only up to its NUL, and so name another file.
void refuse_nul(const Path& path);

// The same, and for a path given as an archive or a directory, one that the
// system would open as something else (platform::path_refusal): on Windows a
// reserved device name (CON, COM1:, ...), which reaches a device wherever it
// points: Error(path, "a reserved device name"); a part that ends in '.' or
// ' ', or a stream: Error(path, "Windows would open it as NAME").
void refuse_unopenable(const Path& path);

// Where opening `path` lands, with the symbolic links at its end followed as
// the system follows them (a dangling one leads to the name it points at):
// the directory that holds the end of the chain, opened by its path (in which
// links are followed too), the end's name there, and what that name is now:
// missing, or anything but a link.
struct LinkEnd {
  Path directory_path;
  platform::Directory directory;
  Path name;
  platform::NameStatus found;
};

// The end of the chain of links at `path`. When it cannot be reached, error
// says why and the directory is not open: the directory's own failure (its
// path is directory_path), a link that cannot be read, a chain longer than the
// system follows (too_many_symbolic_link_levels), or a path that can only name
// a directory (is_a_directory).
LinkEnd follow_links(const Path& path, std::error_code& error);

}  // namespace tovrik::paths
