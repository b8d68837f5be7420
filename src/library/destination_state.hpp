// What a Destination holds, for the library's extraction code.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "later_closes.hpp"
#include "platform/directory.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

// The directories that extraction through one destination (and the threads
// of its extract_all) has cleared of abandoned temporaries, and what it removed.
struct Leftovers {
  std::filesystem::path shown_root;  // the destination as its caller named it
  std::mutex lock;
  std::set<platform::FileIdentity> cleared;
  std::vector<std::filesystem::path> removed;

  // Clears directory, at parent below the root, unless that was done.
  void clear(const platform::Directory& directory, const platform::Path& parent);
};

struct Destination::State {
  platform::Directory root;
  std::shared_ptr<Leftovers> leftovers = std::make_shared<Leftovers>();
  bool root_cleared = false;
  // The directory the last entry went into, by its path below root: entries
  // that lie together reuse it.
  platform::Path cached_path;
  platform::Directory cached;
  std::uint32_t new_file_permissions = platform::new_file_permissions();
  ReadAhead data;
  std::uint64_t replaced = 0;  // existing files replaced through this destination
  // Where the files replaced are closed, which every thread's destination shares.
  std::shared_ptr<LaterCloses> closes = std::make_shared<LaterCloses>();

  // The directory an entry's file goes into: root itself, the one the entry
  // before used, or one opened now in a single resolution, or made.
  const platform::Directory& directory_for(const Entry& entry, const platform::Path& parent);
};

}  // namespace tovrik
