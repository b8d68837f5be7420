// Writes an archive that tovrik unpacks: one entry per file, in the order given,
// named by the path as given and holding the file's bytes, back to back from
// offset 0. Everything that would make an archive tovrik cannot unpack is
// refused before anything is written. The archive is written to a temporary file
// beside it and renamed into place only once it is complete and on disk, so a
// failed or interrupted run leaves an existing archive as it was, and a
// replaced archive keeps its permission bits.
#pragma once

#include <ostream>
#include <span>

#include "platform/file.hpp"

namespace tovrik {

inline constexpr int pack_status_success = 0;
inline constexpr int pack_status_failure = 1;  // refused, or failed to write

// On failure, writes one line "tovrik-pack: CULPRIT: REASON" to err.
int pack(const platform::Path& archive_path, std::span<const platform::Path> files,
         std::ostream& err);

}  // namespace tovrik
