// tovrik-tool mount and unmount: the request as the command line gave it,
// handed to the mount's own room (src/mount).
#include "commands.hpp"
#include "mount/session.hpp"
#include "program/leftovers.hpp"

namespace tovrik::tool {

bool mount_available() { return true; }

int mount(const MountRequest& request, const Console& console) {
  // In the background standard error is let go: the line is for the foreground.
  program::ProgressLine line = console.progress_line();
  return mount::run_mount({.archive = request.archive,
                           .directory = request.directory,
                           .foreground = request.foreground,
                           .writable = request.writable,
                           .cover = request.cover,
                           .strict = request.strict,
                           .progress = request.foreground ? line.handler() : ProgressHandler{},
                           .removed =
                               [&console](const std::string& removed) {
                                 console.report(program::removed_leftover(removed));
                               },
                           .note = [&console](const std::string& said) { console.report(said); }});
}

int unmount(const std::string& directory, const Console& console) {
  std::vector<std::string> notes;
  const int status = mount::run_unmount(directory, notes);
  for (const std::string& note : notes) {
    console.report(note);
  }
  return status;
}

}  // namespace tovrik::tool
