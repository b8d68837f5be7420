// tovrik-tool's subcommands, one file each. Each takes its parsed arguments and
// the console, and returns the exit status; an Error thrown ends it with 1.
#pragma once

#include <string>
#include <vector>

#include "console.hpp"

namespace tovrik::tool {

// Lists every entry and what unpacking in the current directory does with it;
// writes nothing.
int list(const std::string& archive, bool json, const Console& console);

// Says only the problems: 0 exactly when tovrik would write every entry in
// full in the current directory.
int test(const std::string& archive, const Console& console);

struct ExtractRequest {
  std::string archive;
  std::string directory = ".";
  bool keep = false;
  bool verbose = false;
  std::vector<std::string> names;  // none: every entry
};
int extract(const ExtractRequest& request, const Console& console);

// Writes ARCHIVE anew with one entry per FILE, in the order given, named by the
// path as given; list names a file of further FILEs, one per line ("-" for
// standard input).
struct CreateRequest {
  std::string archive;
  std::vector<std::string> files;
  std::string list;
};
int create(const CreateRequest& request, const Console& console);

// Each FILE replaces the bytes of every entry that unpacks to the same file
// (by any spelling, link or hard link), in place and under the entry's name;
// a FILE no entry unpacks to is appended. Every other entry is carried over
// exactly.
int update(const std::string& archive, const std::vector<std::string>& files,
           const Console& console);

// Shows the archive as a folder at DIR until it is unmounted: what extract
// would write into an empty directory; read-only, or with writable changes
// committed to the archive in one step at unmount. In the background unless
// foreground. Where the system has no FUSE, mount_available() is false and
// there is no such subcommand.
struct MountRequest {
  std::string archive;
  std::string directory;
  bool foreground = false;
  bool writable = false;  // changes are committed to the archive at unmount
  bool cover = false;     // -o nonempty: DIR may hold files, or be a mount point
};
bool mount_available();
int mount(const MountRequest& request, const Console& console);
// Unmounts the archive mounted at directory, waits until its changes are
// committed, and ends as the mount did: its status and its message.
int unmount(const std::string& directory, const Console& console);

// Removes every entry of each NAME; a NAME the archive lacks changes nothing.
int remove(const std::string& archive, const std::vector<std::string>& names,
           const Console& console);

}  // namespace tovrik::tool
