// Where a file the library writes whole goes (a new archive, an archive
// exported to another format), and what the file there keeps of the one it
// replaces. Private to the library: Writer and ReplacingFile ask it, so that
// both replace a file by one rule.
#pragma once

#include <cstdint>
#include <system_error>

#include "platform/directory.hpp"
#include "platform/file.hpp"

namespace tovrik::places {

using platform::Path;

// The directory holding the file that `path` leads to (through any symbolic
// links at its end, a dangling one too, so that a link stays a link), that
// file's name there, and what is there now: a regular file or nothing.
struct Place {
  Path directory_path;  // as the path leads to it
  platform::Directory directory;
  Path name;
  platform::NameStatus existing;
};

// The place of `path`. Throws Error naming it for anything there but a
// regular file (a directory: "Is a directory"), or a directory that cannot
// be reached.
Place place_of(const Path& path);

// The same, refused (Error naming the path) when the file there may not be
// replaced by this process: read-only, immutable or append-only.
Place replaceable_place(const Path& path);

// Gives the new file the replaced one's owner, group and permission bits, as
// far as this process may: where the owner cannot be kept, set-user-ID goes;
// where the group cannot, set-group-ID goes. Where nothing is replaced, the
// new file gets the bits a new file gets (0666 less the creation mask).
std::error_code take_over(const platform::File& file, const platform::NameStatus& existing);

}  // namespace tovrik::places
