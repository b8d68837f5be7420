// What update and delete share: they carry every other entry over exactly, so
// an archive whose entries cannot all be carried over is refused first.
#pragma once

#include <string>

#include "console.hpp"

namespace tovrik::tool {

// Throws a Failure naming the archive and the entry that stops it: a cut
// table, an entry with bytes missing, or one of 2 GiB or more.
void require_carried_whole(const Archive& archive, const std::string& archive_path);

}  // namespace tovrik::tool
