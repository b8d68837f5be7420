// tovrik-pack: writes an archive that tovrik unpacks.
//
// Each FILE becomes one entry, in the order given, named by the path as given
// (a relative name of at most 12 bytes) and holding the file's bytes. Names
// tovrik would not write, files it could not unpack, and the archive itself are
// refused before anything is written; an existing ARCHIVE is replaced only when
// the new one is complete.
//
// Usage: tovrik-pack ARCHIVE FILE...

#include <iostream>
#include <span>
#include <string_view>

#include "pack.hpp"

namespace {

constexpr int status_usage = 2;

constexpr std::string_view usage = "usage: tovrik-pack [--] ARCHIVE FILE...\n";
constexpr std::string_view help =
    "Writes ARCHIVE, an archive that tovrik unpacks, with one entry per FILE in the\n"
    "order given. Each entry is named by FILE as given: a relative path of at most\n"
    "12 bytes with no '..' component. An existing ARCHIVE is replaced only when the\n"
    "new one has been written in full.\n"
    "\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end of options: the next argument is ARCHIVE even if it starts with '-'\n"
    "\n"
    "Exit status: 0 on success, 1 when a file is refused or the archive can't be\n"
    "written (the reason is on standard error), 2 for a malformed command line.\n";

}  // namespace

int main(int argc, char** argv) {
  std::span<const char* const> args(argv + 1, static_cast<std::size_t>(argc - 1));
  if (!args.empty()) {
    const std::string_view first = args.front();
    if (first == "--help") {
      std::cout << usage << '\n' << help;
      return 0;
    }
    if (first == "--version") {
      std::cout << "tovrik-pack " TOVRIK_VERSION "\n";
      return 0;
    }
    if (first == "--") {
      args = args.subspan(1);
    } else if (first.size() > 1 && first.front() == '-') {
      std::cerr << "tovrik-pack: unknown option '" << first << "'; " << usage;
      return status_usage;
    }
  }
  if (args.size() < 2) {
    std::cerr << "tovrik-pack: " << (args.empty() ? "no ARCHIVE given" : "no FILE given") << "; "
              << usage;
    return status_usage;
  }
  return tovrik::pack(args.front(), args.subspan(1), std::cerr);
}
