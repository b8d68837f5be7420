// tovrik-tool create: a new archive from files and folders, named on the
// command line or listed one per line in a file.
#include "commands.hpp"
#include "program/command_line.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

int create(const PackRequest& request, const Console& console) {
  if (request.files.empty() && request.list.empty()) {
    console.fail("command line", "create needs a FILE or -T LIST (see tovrik-tool --help)");
    return status_usage;
  }
  const std::optional<Gathered> found = gather(request, console);
  if (!found) {
    return status_problem;
  }
  check_count(request, found->files.size());
  Writer writer(program::path_of(request.archive));
  prepare(writer, request, console);
  for (const FoundFile& file : found->files) {
    writer.add_file(file);
  }
  program::ProgressLine line = console.progress_line();
  writer.commit(line.handler());
  return status_success;
}

}  // namespace tovrik::tool
