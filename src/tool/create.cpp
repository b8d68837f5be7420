// tovrik-tool create: a new archive from files, named on the command line or
// listed one per line in a file.
#include <string>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "program/name_list.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

int create(const CreateRequest& request, const Console& console) {
  if (request.files.empty() && request.list.empty()) {
    console.fail("command line", "create needs a FILE or -T LIST (see tovrik-tool --help)");
    return status_usage;
  }
  std::vector<std::string> files = request.files;
  if (!request.list.empty()) {
    const std::vector<std::string> listed = program::read_name_list(request.list);
    files.insert(files.end(), listed.begin(), listed.end());
  }
  if (files.empty()) {
    throw Error(request.list, "names no FILE");
  }
  Writer writer(program::path_of(request.archive));
  for (const std::string& file : files) {
    writer.add_file(program::path_of(file));
  }
  writer.commit();
  return status_success;
}

}  // namespace tovrik::tool
