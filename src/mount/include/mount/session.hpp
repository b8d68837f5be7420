// Mounting and unmounting: the archive opened (under a writer, for a
// writable mount), the mount point checked, a FUSE session serving the
// FileSystem from several threads, and at its end the commit, whose outcome
// the mount tells `unmount` through a socket of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tovrik/progress.hpp"

namespace tovrik::mount {

struct MountRequest {
  std::string archive;  // as the user named them
  std::string directory;
  bool foreground = false;
  bool writable = false;     // changes are committed to the archive at unmount
  bool cover = false;        // DIR may hold files, or be a mount point already
  bool strict = false;       // modes refused and times let be, not kept for the session
  ProgressHandler progress;  // hears how far the commit at unmount has come
  // Hears each temporary file of an earlier run that a writable mount
  // removes beside the archive as it starts, by its path as messages show it.
  std::function<void(const std::string& removed)> removed;
  // Hears what the user is told that is no failure, "SUBJECT: REASON": a
  // scratch folder an earlier mount of the archive left (as it starts), and
  // the empty folders an archive cannot keep (after the commit, in the
  // foreground; in the background the system log has them). Unmount hears
  // them all again.
  std::function<void(const std::string& message)> note;
};

// Serves until unmounted; in the background unless `foreground` (the
// caller's standard streams are let go once mounted). Returns 0, or throws
// Error: before mounting, for what is wrong with the archive or DIR; after,
// for a commit that failed (also said in the system log and in the scratch
// folder's file 'error' when in the background).
int run_mount(const MountRequest& request);

// Whether `unmount`, run by user `asking`, takes the answer that user
// `answering` gives for a mount of user `owner` (the table of mounts says
// whose it is): the mount's user or root answers, and the mount's user or
// root asks. Another user can neither answer in the mount's place nor ask.
bool believes(std::uint32_t asking, std::uint32_t owner, std::uint32_t answering);

// Unmounts the archive mounted at directory by this user, waits until its
// changes are committed, and returns 0 or throws the mount's own Error.
// `notes` gets what the mount told that was no failure.
int run_unmount(const std::string& directory, std::vector<std::string>& notes);

}  // namespace tovrik::mount
