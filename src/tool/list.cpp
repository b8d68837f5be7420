// tovrik-tool list: a table of the entries and their fates, or one JSON
// document with the same facts.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <memory>

#include "command_options.hpp"
#include "command_table.hpp"
#include "commands.hpp"
#include "json_document.hpp"
#include "program/command_line.hpp"
#include "program/terminal_text.hpp"
#include "tovrik/words.hpp"

namespace tovrik::tool {

namespace {

// Rows and the closing total share one choice of sizes, so they can't disagree in form.
void write_table(const std::vector<Classified>& entries, const LookRequest& request,
                 const Console& console) {
  const Sizes sizes = request.human_sizes ? Sizes::human : Sizes::listed;
  console.out << listing_heading(judged_run(request));
  for (const Classified& c : entries) {
    console.out << listing_row(c, console.shown(c.entry.name), sizes);
  }
  console.out << listing_summary(entries, sizes);
}

Run declare(CLI::App& sub, CommandLine& /*line*/) {
  // CLI11 fills the request through references when it parses, after this function has returned.
  // The shared pointer copied into the returned function keeps it alive until the command has run.
  auto request = std::make_shared<LookRequest>();
  add_looking(sub, *request);
  sub.add_flag("--json", request->json, "one JSON document with the same facts");
  // Kept as a pointer because the options below name it in needs and excludes.
  CLI::Option* names =
      sub.add_flag("--names", request->names_only, "only the names, one per line, in table order")
          ->excludes("--json");
  sub.add_flag("-0,--null", request->null_ended,
               "with --names: each name as it is, ended by a NUL byte, not a line feed")
      ->needs(names);
  // tar -tv's habit: the long listing, which is this one's own.
  sub.add_flag("-v,--verbose", request->verbose, "the whole table (the default)")
      ->excludes(names, "--json");
  // -h is ls's and du's sizes here, as the table is what list shows; help
  // stays --help (and help list).
  sub.set_help_flag("--help", "Print this help message and exit");
  // Can be added only once the help flag above has given up -h, since CLI11 refuses two options of
  // the same name in one command.
  sub.add_flag("-h,--human-readable", request->human_sizes,
               "sizes as ls -h shows them (1.5K, 12M), the total too")
      ->excludes(names, "--json");
  return [request](const Console& console) { return list(*request, console); };
}

}  // namespace

const Command& list_command() {
  // Built on the first call and kept until the program ends, so the reference stays good for those
  // who hold the command's address.
  static const Command command{"list", "List every entry and what extracting does with it",
                               declare};
  return command;
}

// Says which run the entries' fates are judged for. An unpack run is fixed to the current folder
// and to replacing what exists, whatever directory and keep say; an extract run takes both from
// the request, and a directory not given stays an empty path rather than ".".
Archive::ClassifyOptions judged_run(const LookRequest& request) {
  using Judged = Archive::ClassifyOptions::Run;
  if (request.unpacker) {
    return {.run = Judged::unpack, .directory = ".", .keep_existing = false};
  }
  return {.run = Judged::extract,
          .directory = request.directory.empty() ? std::filesystem::path()
                                                 : program::path_of(request.directory),
          .keep_existing = request.keep};
}

std::vector<Classified> classify_picked(const Archive& archive, const LookRequest& request,
                                        const Console& console, bool& missing) {
  // The whole archive is classified before picking, because picked entries are indexes into this
  // full vector and one entry's fate can hang on another that replaces it. Picking entries 1 and 4
  // returns all[1] and all[4], with the fates they have among all the entries.
  const std::vector<Classified> all = archive.classify(judged_run(request));
  const Picked picked = pick(archive, request.choice, console);
  // Overwrites what the caller passed in; it does not add to it.
  missing = picked.missing;
  std::vector<Classified> chosen;
  chosen.reserve(picked.entries.size());
  std::transform(picked.entries.begin(), picked.entries.end(), std::back_inserter(chosen),
                 [&](std::uint32_t index) { return all[index]; });
  return chosen;
}

// Prints in one of three forms, then ends with status_problem if a NAME picked nothing or the
// table has a problem. Neither stops the entries that were found from being listed.
int list(const LookRequest& request, const Console& console) {
  const Archive archive = open_archive(request.archive);
  bool failed = false;
  const std::vector<Classified> entries = classify_picked(archive, request, console, failed);
  if (request.names_only) {
    for (const Classified& c : entries) {
      if (request.null_ended) {
        console.out << c.entry.name << '\0';
      } else {
        // Masked on a terminal; elsewhere one line each, whatever it holds.
        console.out << (console.out_is_terminal ? console.shown(c.entry.name)
                                                : program::on_one_line(c.entry.name))
                    << '\n';
      }
    }
  } else if (request.json) {
    // Sized beforehand because transform writes into existing elements. The same entries are shown
    // and counted, so here the summary matches the list.
    std::vector<nlohmann::ordered_json> shown(entries.size());
    std::transform(entries.begin(), entries.end(), shown.begin(), entry_document);
    write_document(archive_document(request, archive, shown, entries), console.out);
  } else {
    write_table(entries, request, console);
  }
  // Asked last and in all three forms, so a damaged table is reported on the console after the
  // listing and still changes the exit status.
  if (const std::optional<Error> problem = archive.table_problem()) {
    console.report(problem->what());
    failed = true;
  }
  return failed ? status_problem : status_success;
}

}  // namespace tovrik::tool
