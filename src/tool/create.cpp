// tovrik-tool create: a new archive from files and folders, named on the
// command line or listed one per line in a file, and from the files of other
// archives (@IN).
#include <CLI/CLI.hpp>
#include <memory>

#include "command_options.hpp"
#include "command_table.hpp"
#include "commands.hpp"
#include "program/command_line.hpp"
#include "program/streams.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

namespace {

Run declare(CLI::App& sub, CommandLine& line) {
  auto request = std::make_shared<PackRequest>();
  add_packing(sub, *request, line);
  sub.get_option("FILE")->description(
      "the files, in order, named as given; a folder: every file below it; @IN: the files of "
      "the archive IN (tar, zip, 7z, cpio, ...), in its order");
  CLI::Option* from_list =
      sub.add_option("-T,--files-from", request->list,
                     "also the files named in LIST, one per line (- for standard input)")
          ->type_name("LIST");
  sub.add_flag("--null", request->list_null_ended,
               "with -T: each name in LIST ends in a NUL byte (find -print0)")
      ->needs(from_list);
  return [request](const Console& console) { return create(*request, console); };
}

}  // namespace

const Command& create_command() {
  static const Command command{"create", "Write ARCHIVE anew, one entry per FILE", declare};
  return command;
}

int create(const PackRequest& request, const Console& console) {
  if (request.files.empty() && request.list.empty()) {
    console.fail("command line", "create needs a FILE or -T LIST (see tovrik-tool --help)");
    return status_usage;
  }
  const std::optional<Packing> found = gather_packing(request, console);
  if (!found) {
    return status_problem;
  }
  check_count(request, found->count);
  if (found->count == 0) {  // made all the same, as tar makes an empty one: but said
    console.fail(request.archive, "no file to pack; the archive holds no entries");
  }
  const bool to_output = request.archive == "-";  // standard output, as tar -cf - writes it
  Writer writer(program::path_of(request.archive));
  std::vector<std::string> packed;
  const Writer::CommitOptions options = to_output ? commit_options(request, console, packed)
                                                  : prepare(writer, request, console, packed);
  found->add_to(writer);
  program::ProgressLine line = console.progress_line();
  const Console said = console.showing(line);
  if (!to_output) {
    writer.commit(options, line.handler());
    list_packed(packed, request, said);
    return status_success;
  }
  said.before_output();
  writer.commit_to(said.out, options, line.handler());
  list_packed(packed, request, said);
  if (program::flush_and_check(console.out)) {
    return status_problem;  // main names the failed output once
  }
  return status_success;
}

}  // namespace tovrik::tool
