// tovrik-pack: writes an archive that tovrik unpacks.
//
// Each FILE becomes one entry, in the order given, named by the path as given
// (a relative name of at most 12 bytes) and holding the file's bytes. Names
// tovrik would not write, files it could not unpack, and the archive itself are
// refused before anything is written; an existing ARCHIVE is replaced only when
// the new one is complete.
//
// Usage: tovrik-pack ARCHIVE FILE...

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pack.hpp"
#include "platform/file.hpp"
#include "platform/standard_stream.hpp"
#include "version.hpp"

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

// Help and version are the run's only output: failing to write them fails the run.
int answer(std::ostream& out, std::ostream& err, const std::string& text) {
  out << text;
  if (const std::error_code error = tovrik::platform::flush_and_check(out); error) {
    err << "tovrik-pack: standard output: " + error.message() + '\n';
    return tovrik::pack_status_failure;
  }
  return tovrik::pack_status_success;
}

}  // namespace

int main(int argc, char** argv) {
  using tovrik::platform::StandardStream;
  tovrik::platform::StandardOstream out(StandardStream::output);
  tovrik::platform::StandardOstream err(StandardStream::error);
  const std::vector<tovrik::platform::Path> all = tovrik::platform::arguments(argc, argv);
  std::span<const tovrik::platform::Path> args(all);
  if (!args.empty()) {
    const std::string first = tovrik::platform::display(args.front());
    if (first == "--help") {
      return answer(out, err, std::string(usage) + '\n' + std::string(help));
    }
    if (first == "--version") {
      return answer(out, err, "tovrik-pack " + std::string(tovrik::version) + "\n");
    }
    if (first == "--") {
      args = args.subspan(1);
    } else if (first.size() > 1 && first.front() == '-') {
      err << "tovrik-pack: unknown option '" + first + "'; " + std::string(usage);
      return status_usage;
    }
  }
  if (args.size() < 2) {
    err << "tovrik-pack: " + std::string(args.empty() ? "no ARCHIVE given" : "no FILE given") +
               "; " + std::string(usage);
    return status_usage;
  }
  return tovrik::pack(args.front(), args.subspan(1), err);
}
