// tovrik-tool delete: every entry of each name taken out of an archive.
#include <vector>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "tovrik/names.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

int remove(const std::string& archive_path, const std::vector<std::string>& names,
           const Console& console) {
  const std::filesystem::path path = program::path_of(archive_path);
  Writer writer(path, Archive(path));
  const Archive& archive = *writer.base();
  // A name takes out the entries that unpack to its file: on Windows whatever
  // their case, as its file system compares names.
  std::vector<bool> doomed(archive.entries().size());
  bool missing = false;
  for (const std::string& name : names) {
    const std::optional<std::string> bytes = entry_name_of(program::path_of(name));
    const std::vector<std::uint32_t> named = archive.entries_named(bytes.value_or(name));
    if (named.empty()) {
      console.fail(name, "not in the archive");
      missing = true;
    }
    for (const std::uint32_t index : named) {
      doomed[index] = true;
    }
  }
  if (missing) {
    return status_problem;  // nothing changes
  }
  for (const Entry& entry : archive.entries()) {
    if (!doomed[entry.index]) {
      writer.carry(entry);
    }
  }
  writer.commit();
  return status_success;
}

}  // namespace tovrik::tool
