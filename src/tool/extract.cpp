// tovrik-tool extract: the entries, or the named ones, into a directory or to
// standard output.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <optional>

#include "command_options.hpp"
#include "command_table.hpp"
#include "commands.hpp"
#include "program/command_line.hpp"
#include "program/leftovers.hpp"
#include "program/streams.hpp"
#include "selection.hpp"
#include "tovrik/words.hpp"

namespace tovrik::tool {

namespace {

// For each picked name its last entry (as the file system compares names),
// which is the one tovrik leaves, in table order, each once.
std::vector<std::uint32_t> chosen_by_name(const Archive& archive, const ExtractRequest& request,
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

// The entries to extract: those chosen by name, and with
// --strip-components only those with a path left, as tar skips the rest.
std::vector<std::uint32_t> select(const Archive& archive, const ExtractRequest& request,
                                  const Console& console, bool& missing) {
  std::vector<std::uint32_t> chosen = chosen_by_name(archive, request, console, missing);
  if (request.strip_components > 0) {
    std::erase_if(chosen, [&](std::uint32_t index) {
      return archive.path_length(archive.entry(index)) <= request.strip_components;
    });
  }
  return chosen;
}

// The entries and their bytes, for a progress line.
Progress whole(const Archive& archive, const std::vector<std::uint32_t>& chosen) {
  Progress total{.entries = chosen.size()};
  for (const std::uint32_t index : chosen) {
    total.bytes += archive.entry(index).size;
  }
  return total;
}

// Each entry's bytes in turn on standard output; a lost entry is named and
// the next one follows. A failed write stops it.
bool to_output(const Archive& archive, const std::vector<std::uint32_t>& chosen,
               const Console& console) {
  program::ProgressLine line = console.progress_line();
  const Console said = console.showing(line);
  const Progress total = line.enabled() ? whole(archive, chosen) : Progress{};
  Progress done;
  bool failed = false;
  for (const std::uint32_t index : chosen) {
    const Entry entry = archive.entry(index);
    said.before_output();
    try {
      archive.copy_to(entry, said.out);
    } catch (const Error& lost) {
      said.report(lost.what());
      failed = true;
    }
    line.show(done = {done.entries + 1, done.bytes + entry.size}, total);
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
  program::ProgressLine line = console.progress_line();
  const Console said = console.showing(line);
  const Progress total = line.enabled() ? whole(archive, chosen) : Progress{};
  Progress done;
  bool failed = false;
  const auto say_removed = [&] {
    for (const std::filesystem::path& removed : destination.take_removed_temporaries()) {
      said.report(program::removed_leftover(removed));
    }
  };
  archive.extract_all(chosen, destination,
                      {.keep_existing = request.keep,
                       .threads = request.jobs,
                       .strip_components = request.strip_components},
                      [&](const Entry& entry, const Archive::Outcome& outcome) {
                        say_removed();
                        if (outcome.error) {
                          said.report(outcome.error->what());
                          failed = true;
                        } else if (outcome.extracted == Archive::Extracted::kept) {
                          said.fail(entry.name, kept_words);
                        } else if (request.verbose) {
                          said.list_name(entry.name);
                        }
                        line.show(done = {done.entries + 1, done.bytes + entry.size}, total);
                      });
  say_removed();
  return !failed;
}

Run declare(CLI::App& sub, CommandLine& line) {
  auto request = std::make_shared<ExtractRequest>();
  sub.add_option("ARCHIVE", request->archive, "the archive")->required();
  sub.add_option("NAME", request->choice.names, "only these entries (the last of each name)");
  CLI::Option* into =
      sub.add_option("-C,--directory", request->directory, "extract into DIR (made if missing)")
          ->type_name("DIR");
  CLI::Option* keep = sub.add_flag("-k,--keep", request->keep, "leave every existing file alone");
  CLI::Option* verbose =
      sub.add_flag("-v,--verbose", request->verbose, "print each name as it is written");
  // Names printed among the bytes would corrupt them; no file is written.
  sub.add_flag("-O,--to-stdout", request->to_output,
               "write the entries' bytes to standard output, nothing to disk")
      ->excludes(into, keep, verbose);
  sub.add_option("--strip-components", request->strip_components,
                 "leave out the first N folders of each path; an entry with no more is skipped")
      ->type_name("N");
  add_wildcards(sub, request->choice);
  add_excludes(sub, request->choice.excludes);
  add_jobs(sub, request->jobs, "extract on up to N threads");
  add_progress(sub, line);
  return [request](const Console& console) { return extract(*request, console); };
}

}  // namespace

const Command& extract_command() {
  static const Command command{"extract", "Extract every entry, or the NAMEs, into DIR", declare};
  return command;
}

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
