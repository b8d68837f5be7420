// tovrik-tool extract: the entries, or the named ones, into a directory.
#include <algorithm>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "tovrik/names.hpp"

namespace tovrik::tool {

namespace {

// The entries to extract, in table order, each once: for each name only its
// last entry (found as the file system compares names), which is the one
// tovrik leaves; every name's when none is given.
std::vector<std::uint32_t> select(const Archive& archive, const std::vector<std::string>& names,
                                  const Console& console, bool& missing) {
  if (names.empty()) {
    return archive.last_of_each_name();
  }
  std::vector<std::uint32_t> chosen;
  for (const std::string& name : names) {
    const std::optional<std::string> bytes = entry_name_of(program::path_of(name));
    if (const std::optional<std::uint32_t> found = archive.last_named(bytes.value_or(name))) {
      chosen.push_back(*found);
    } else {
      console.fail(name, "not in the archive");
      missing = true;
    }
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

}  // namespace

int extract(const ExtractRequest& request, const Console& console) {
  Destination destination(program::path_of(request.directory), Destination::Missing::make);
  const Archive archive = open_archive(request.archive);
  bool failed = false;
  const Archive::ExtractOptions options{.keep_existing = request.keep};
  for (const std::uint32_t index : select(archive, request.names, console, failed)) {
    const Entry entry = archive.entry(index);
    try {
      if (archive.extract(entry, destination, options) == Archive::Extracted::kept) {
        console.fail(entry.name, "exists; kept");
      } else if (request.verbose) {
        console.out << console.shown(entry.name) << '\n';
      }
    } catch (const Error& not_written) {
      console.report(not_written.what());
      failed = true;
    }
  }
  if (const std::optional<Error> problem = archive.table_problem()) {
    console.report(problem->what());
    failed = true;
  }
  return failed ? status_problem : status_success;
}

}  // namespace tovrik::tool
