// What a Destination holds, for the library's extraction code.
#pragma once

#include <cstdint>

#include "platform/directory.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

struct Destination::State {
  platform::Directory root;
  // The directory the last entry went into, by its path below root: entries
  // that lie together reuse it.
  platform::Path cached_path;
  platform::Directory cached;
  std::uint32_t new_file_permissions = platform::new_file_permissions();
  ReadAhead data;
  std::uint64_t replaced = 0;  // existing files replaced through this destination

  // The directory an entry's file goes into: root itself, the one the entry
  // before used, or one opened now in a single resolution, or made.
  const platform::Directory& directory_for(const Entry& entry, const platform::Path& parent);
};

}  // namespace tovrik
