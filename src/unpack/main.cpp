// tovrik: unpacks one archive into the current directory.
//
// The archive is a flat container: a 16-bit entry count, a table of 16-byte
// records (a 12-character name and a 32-bit offset each, then an end record),
// and the entries' bytes. For every entry, in table order, tovrik prints a
// listing line with its name, offset and size and writes its bytes to a file of
// that name. Names that could reach outside the current directory, and names
// that designate the archive itself, are listed but never written.
//
// Usage: tovrik ARCHIVE   (further arguments are ignored)

#include <vector>

#include "platform/file.hpp"
#include "platform/standard_stream.hpp"
#include "unpack.hpp"

int main(int argc, char** argv) {
  using tovrik::platform::StandardStream;
  const std::vector<tovrik::platform::Path> args = tovrik::platform::arguments(argc, argv);
  tovrik::platform::StandardOstream out(StandardStream::output);
  tovrik::platform::StandardOstream err(StandardStream::error);
  if (args.empty()) {
    return tovrik::usage(out, err);
  }
  const tovrik::UnpackOptions options{
      .listing_to_terminal = tovrik::platform::is_terminal(StandardStream::output),
      .errors_to_terminal = tovrik::platform::is_terminal(StandardStream::error),
  };
  return tovrik::unpack(args.front(), out, err, options);
}
