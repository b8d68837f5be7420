// Where tovrik-tool is built without libarchive (Windows), create's @IN and
// export say so, and the way round it.
#include "commands.hpp"

namespace tovrik::tool {

ForeignFiles read_foreign(const std::string& in, const PackRequest& /*request*/,
                          const Console& /*console*/) {
  throw Error(in,
              "this build reads no other archives (it is made without libarchive): "
              "extract it with its own tool and pack the files");
}

int export_archive(const ExportRequest& request, const Console& /*console*/) {
  throw Error(request.archive,
              "this build writes no other formats (it is made without "
              "libarchive): extract it and pack the files with tar or 7-Zip");
}

std::string export_format_words() { return "tar, zip, 7z or cpio, where libarchive is"; }

}  // namespace tovrik::tool
