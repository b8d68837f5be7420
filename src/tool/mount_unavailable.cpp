// Where the system has no FUSE (Windows), there is no mount.
#include "commands.hpp"

namespace tovrik::tool {

bool mount_available() { return false; }

int mount(const MountRequest& request, const Console& /*console*/) {
  throw Error(request.directory, "this system has no FUSE to mount an archive with");
}

int unmount(const std::string& directory, const Console& /*console*/) {
  throw Error(directory, "this system has no FUSE to mount an archive with");
}

}  // namespace tovrik::tool
