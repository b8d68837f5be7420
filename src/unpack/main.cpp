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

#include <filesystem>
#include <vector>

#include "program/command_line.hpp"
#include "program/streams.hpp"
#include "unpack/unpack.hpp"

int main(int argc, char** argv) {
  using tovrik::program::Stream;
  // An entry that reaches the file size limit (ulimit -f) is lost with "File
  // too large"; the run goes on with the next.
  tovrik::program::report_size_limit_as_error();
  const std::vector<std::filesystem::path> args = tovrik::program::argument_paths(argc, argv);
  tovrik::program::OutputStream out(Stream::output);
  tovrik::program::OutputStream err(Stream::error);
  if (args.empty()) {
    return tovrik::usage(out, err);
  }
  const tovrik::UnpackOptions options{
      .listing_to_terminal = tovrik::program::is_terminal(Stream::output),
      .errors_to_terminal = tovrik::program::is_terminal(Stream::error),
  };
  return tovrik::unpack(args.front(), out, err, options);
}
