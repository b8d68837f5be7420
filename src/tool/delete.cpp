// tovrik-tool delete: every entry the NAMEs pick taken out of an archive.
#include <vector>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

int remove(const std::string& archive_path, const NameChoice& choice, const Console& console) {
  const std::filesystem::path path = program::path_of(archive_path);
  Writer writer(path, Archive(path));
  const Archive& archive = *writer.base();
  // A name takes out the entries that unpack to its file: on Windows whatever
  // their case, as its file system compares names.
  const Picked picked = pick(archive, choice, console);
  if (picked.missing) {
    return status_problem;  // nothing changes
  }
  std::vector<bool> doomed(archive.entries().size());
  for (const std::uint32_t index : picked.entries) {
    doomed[index] = true;
  }
  for (const Entry& entry : archive.entries()) {
    if (!doomed[entry.index]) {
      writer.carry(entry);
    }
  }
  program::ProgressLine line = console.progress_line();
  writer.commit(line.handler());
  return status_success;
}

}  // namespace tovrik::tool
