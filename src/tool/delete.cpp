// tovrik-tool delete: every entry of each name taken out of an archive.
#include <set>

#include "carry_over.hpp"
#include "commands.hpp"
#include "platform/file.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

int remove(const std::string& archive_path, const std::vector<std::string>& names,
           const Console& console) {
  Archive archive = open_archive(archive_path);
  require_carried_whole(archive, archive_path);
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
  Writer writer(platform::path_from_display(archive_path));
  bool carried = false;
  for (const Entry& entry : archive.entries()) {
    if (!doomed.contains(entry.name)) {
      writer.add_entry(archive, entry);  // the writer closes the archive when done with it
      carried = true;
    }
  }
  if (!carried) {
    archive.close();  // every entry goes, so nothing more is read from it
  }
  writer.commit();
  return status_success;
}

}  // namespace tovrik::tool
