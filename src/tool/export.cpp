// tovrik-tool export: the entries extract would write, out as another
// format (tar, zip, 7z, cpio), for whoever has only those tools.
#include <CLI/CLI.hpp>
#include <memory>

#include "command_options.hpp"
#include "command_table.hpp"
#include "commands.hpp"

namespace tovrik::tool {

namespace {

Run declare(CLI::App& sub, CommandLine& line) {
  auto request = std::make_shared<ExportRequest>();
  sub.add_option("ARCHIVE", request->archive, "the archive")->required();
  sub.add_option("OUT", request->out, "the archive to write (- for standard output)")->required();
  sub.add_option("--format", request->format,
                 "OUT's format, whatever its suffix says: " + export_format_words())
      ->type_name("FORMAT");
  // zip -0's spelling: the bytes as they are.
  sub.add_flag("-0,--store", request->store, "zip: store the entries, not deflated");
  sub.add_flag("-v,--verbose", request->verbose, "print each entry's name once OUT holds it");
  add_progress(sub, line);
  return [request](const Console& console) { return export_archive(*request, console); };
}

}  // namespace

const Command& export_command() {
  static const Command command{
      "export", "Write the entries extract would write to OUT as tar, zip, 7z or cpio", declare};
  return command;
}

}  // namespace tovrik::tool
