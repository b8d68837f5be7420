// tovrik-tool update: files put back into an archive, each in the place of
// every entry of its name, or appended when the archive has none.
#include <map>
#include <set>

#include "carry_over.hpp"
#include "commands.hpp"
#include "platform/file.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

int update(const std::string& archive_path, const std::vector<std::string>& files,
           const Console& /*console*/) {
  Archive archive = open_archive(archive_path);
  require_carried_whole(archive, archive_path);
  // By entry name, the file that replaces it.
  std::map<std::string, platform::Path> replacements;
  std::vector<std::pair<std::string, platform::Path>> appended;
  for (const std::string& file : files) {
    const platform::Path path = platform::path_from_display(file);
    const std::string name = platform::entry_name_of(path).value_or(file);
    if (replacements.try_emplace(name, path).second) {
      appended.emplace_back(name, path);
    }
  }
  Writer writer(platform::path_from_display(archive_path));
  std::set<std::string> present;
  bool carried = false;
  for (const Entry& entry : archive.entries()) {
    if (const auto found = replacements.find(entry.name); found != replacements.end()) {
      writer.add_file(entry.name, found->second);
      present.insert(entry.name);
    } else {
      writer.add_entry(archive, entry);  // the writer closes the archive when done with it
      carried = true;
    }
  }
  if (!carried) {
    archive.close();  // nothing is carried over, so nothing more is read from it
  }
  for (const auto& [name, path] : appended) {
    if (!present.contains(name)) {
      writer.add_file(path);
    }
  }
  writer.commit();
  return status_success;
}

}  // namespace tovrik::tool
