// tovrik-tool test: only the problems, and status 0 exactly when the run it
// tells of (extract, by default into an empty folder, or tovrik here) would
// write every entry in full.
#include <CLI/CLI.hpp>
#include <memory>

#include "command_options.hpp"
#include "command_table.hpp"
#include "commands.hpp"
#include "json_document.hpp"
#include "tovrik/words.hpp"

namespace tovrik::tool {

namespace {

Run declare(CLI::App& sub, CommandLine& /*line*/) {
  auto request = std::make_shared<LookRequest>();
  add_looking(sub, *request);
  // Kept so that --verbose can exclude it, which leaves the JSON document alone on standard
  // output.
  CLI::Option* json =
      sub.add_flag("--json", request->json, "one JSON document of the problems and the verdict");
  sub.add_flag("-v,--verbose", request->verbose,
               "also name each entry that would be written in full (ok), on standard output")
      ->excludes(json);
  return [request](const Console& console) { return test(*request, console); };
}

}  // namespace

const Command& test_command() {
  static const Command command{"test", "Say only the problems; exit 0 when all would be written",
                               declare};
  return command;
}

// Starts from whether every NAME picked something, then lets each finding and the table's state
// turn sound to false; nothing turns it back. The exit status and the JSON verdict both come from
// this one value.
int test(const LookRequest& request, const Console& console) {
  const Archive archive = open_archive(request.archive);
  bool missing = false;
  const std::vector<Classified> entries = classify_picked(archive, request, console, missing);
  bool sound = !missing;
  std::vector<nlohmann::ordered_json> reported;
  for (const Classified& c : entries) {
    // No finding means the entry has nothing to report. A finding need not be a problem: it is
    // still shown, but only one marked as a problem spoils the verdict.
    if (const std::optional<Finding> finding = test_finding(c)) {
      if (request.json) {
        nlohmann::ordered_json document = entry_document(c);
        document["finding"] = finding->words;
        document["problem"] = finding->problem;
        reported.push_back(std::move(document));
      } else {
        console.fail(entry_label(c.entry), finding->words);
      }
      sound = sound && !finding->problem;
    } else if (request.verbose) {
      console.list_name(entry_label(c.entry) + ": ok");
    }
  }
  const std::optional<Error> problem = archive.table_problem();
  sound = sound && !problem;
  if (request.json) {
    // Only entries with findings are listed, while the summary counts all that were picked: five
    // picked with one finding gives one object under entries and a summary of 5.
    nlohmann::ordered_json document = archive_document(request, archive, reported, entries);
    document["table_problem"] = problem ? nlohmann::ordered_json(problem->reason()) : nullptr;
    document["verdict"] = sound ? "sound" : "problems";
    write_document(document, console.out);
  }
  // Said on the console in JSON mode too, besides the reason in the document.
  if (problem) {
    console.report(problem->what());
  }
  return sound ? status_success : status_problem;
}

}  // namespace tovrik::tool
