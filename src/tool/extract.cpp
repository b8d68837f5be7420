// tovrik-tool extract: the entries, or the named ones, into a directory or to
// standard output.
#include <algorithm>
#include <optional>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "program/streams.hpp"
#include "selection.hpp"

namespace tovrik::tool {

namespace {

// The entries to extract, in table order, each once: for each picked name
// its last entry (as the file system compares names), which is the one
// tovrik leaves.
std::vector<std::uint32_t> select(const Archive& archive, const ExtractRequest& request,
                                  const Console& console, bool& missing) {
  if (request.choice.names.empty() && request.choice.excludes.empty()) {
    missing = false;
    return archive.last_of_each_name();  // the one lookup of the whole table
  }
  const Picked picked = pick(archive, request.choice, console);
  missing = picked.missing;
  std::vector<std::uint32_t> chosen(picked.entries.size());
  std::transform(picked.entries.begin(), picked.entries.end(), chosen.begin(),
                 [&](std::uint32_t index) {
                   return archive.last_named(archive.entry(index).name).value_or(index);
                 });
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  return chosen;
}

// Each entry's bytes in turn on standard output; a lost entry is named and
// the next one follows. A failed write stops it.
bool to_output(const Archive& archive, const std::vector<std::uint32_t>& chosen,
               const Console& console) {
  bool failed = false;
  for (const std::uint32_t index : chosen) {
    try {
      archive.copy_to(archive.entry(index), console.out);
    } catch (const Error& lost) {
      console.report(lost.what());
      failed = true;
    }
    if (program::flush_and_check(console.out)) {
      return false;  // main names the failed output once
    }
  }
  return !failed;
}

// Every message in table order, whichever thread wrote the entry.
bool to_directory(const Archive& archive, const std::vector<std::uint32_t>& chosen,
                  // cppcheck-suppress constParameter ; extract_all writes through it
                  Destination& destination, const ExtractRequest& request, const Console& console) {
  bool failed = false;
  archive.extract_all(chosen, destination, {.keep_existing = request.keep}, threads(request.jobs),
                      [&](const Entry& entry, const Archive::Outcome& outcome) {
                        if (outcome.error) {
                          console.report(outcome.error->what());
                          failed = true;
                        } else if (outcome.extracted == Archive::Extracted::kept) {
                          console.fail(entry.name, "exists; kept");
                        } else if (request.verbose) {
                          console.out << console.shown(entry.name) << '\n';
                        }
                      });
  return !failed;
}

}  // namespace

int extract(const ExtractRequest& request, const Console& console) {
  std::optional<Destination> destination;
  if (!request.to_output) {  // made (or refused) before anything is read
    destination.emplace(program::path_of(request.directory), Destination::Missing::make);
  }
  const Archive archive = open_archive(request.archive);
  bool failed = false;
  const std::vector<std::uint32_t> chosen = select(archive, request, console, failed);
  const bool written = destination ? to_directory(archive, chosen, *destination, request, console)
                                   : to_output(archive, chosen, console);
  failed = failed || !written;
  if (const std::optional<Error> problem = archive.table_problem()) {
    console.report(problem->what());
    failed = true;
  }
  return failed ? status_problem : status_success;
}

}  // namespace tovrik::tool
