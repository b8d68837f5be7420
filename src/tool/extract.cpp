// tovrik-tool extract: the entries, or the named ones, into a directory.
#include <algorithm>
#include <map>
#include <set>

#include "commands.hpp"
#include "platform/file.hpp"

namespace tovrik::tool {

namespace {

// The entries to extract, in table order: for each name only its last entry,
// which is the one tovrik leaves.
std::vector<const Entry*> select(const Archive& archive, const std::vector<std::string>& names,
                                 const Console& console, bool& missing) {
  std::map<std::string, const Entry*> last;
  for (const Entry& entry : archive.entries()) {
    last[entry.name] = &entry;
  }
  std::set<const Entry*> chosen;
  if (names.empty()) {
    for (const auto& [name, entry] : last) {
      chosen.insert(entry);
    }
  }
  for (const std::string& name : names) {
    const std::string bytes =
        platform::entry_name_of(platform::path_from_display(name)).value_or(name);
    if (const auto found = last.find(bytes); found != last.end()) {
      chosen.insert(found->second);
    } else {
      console.fail(name, "not in the archive");
      missing = true;
    }
  }
  std::vector<const Entry*> ordered(chosen.begin(), chosen.end());
  std::sort(ordered.begin(), ordered.end(),
            [](const Entry* a, const Entry* b) { return a->index < b->index; });
  return ordered;
}

}  // namespace

int extract(const ExtractRequest& request, const Console& console) {
  Destination destination(platform::path_from_display(request.directory));
  const Archive archive = open_archive(request.archive);
  bool failed = false;
  const Archive::ExtractOptions options{.keep_existing = request.keep};
  for (const Entry* entry : select(archive, request.names, console, failed)) {
    try {
      if (archive.extract(*entry, destination, options) == Archive::Extracted::kept) {
        console.fail(entry->name, "exists; kept");
      } else if (request.verbose) {
        console.out << console.shown(entry->name) << '\n';
      }
    } catch (const Error& not_written) {
      console.report(not_written.what());
      failed = true;
    }
  }
  if (!archive.table_complete()) {
    console.fail(request.archive, archive.table_problem());
    failed = true;
  }
  return failed ? status_problem : status_success;
}

}  // namespace tovrik::tool
