// tovrik-tool delete: every entry of each name taken out of an archive.
#include <set>

#include "commands.hpp"
#include "platform/file.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

int remove(const std::string& archive_path, const std::vector<std::string>& names,
           const Console& console) {
  const platform::Path path = platform::path_from_display(archive_path);
  Writer writer(path, Archive(path));
  const Archive& archive = *writer.base();
  std::set<std::string> held;
  for (const Entry& entry : archive.entries()) {
    held.insert(entry.name);
  }
  std::set<std::string> doomed;
  bool missing = false;
  for (const std::string& name : names) {
    const std::string bytes =
        platform::entry_name_of(platform::path_from_display(name)).value_or(name);
    if (!held.contains(bytes)) {
      console.fail(name, "not in the archive");
      missing = true;
    }
    doomed.insert(bytes);
  }
  if (missing) {
    return status_problem;  // nothing changes
  }
  for (const Entry& entry : archive.entries()) {
    if (!doomed.contains(entry.name)) {
      writer.carry(entry);
    }
  }
  writer.commit();
  return status_success;
}

}  // namespace tovrik::tool
