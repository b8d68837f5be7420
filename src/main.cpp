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

#include <iostream>

#include "posix_file.hpp"
#include "unpack.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cout << "usgae: tovrik [filename]\n";
    return tovrik::status_usage;
  }
  constexpr int standard_output = 1;
  constexpr int standard_error = 2;
  const tovrik::UnpackOptions options{
      .listing_to_terminal = tovrik::is_terminal(standard_output),
      .errors_to_terminal = tovrik::is_terminal(standard_error),
  };
  return tovrik::unpack(argv[1], std::cout, std::cerr, options);
}
