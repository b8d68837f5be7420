// tovrik-tool update: files put back into an archive, each in the place of
// every entry that unpacks to the same file, or appended when there is none.
#include <map>
#include <set>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

int update(const std::string& archive_path, const std::vector<std::string>& files,
           const Console& /*console*/) {
  const std::filesystem::path path = program::path_of(archive_path);
  Writer writer(path, Archive(path));
  const Archive& archive = *writer.base();
  // By entry, the file that replaces it (the first FILE of that file); the
  // FILEs no entry unpacks to, once each.
  std::map<std::uint32_t, std::filesystem::path> replacements;
  std::vector<std::filesystem::path> appended;
  std::set<std::string> appended_names;
  for (const std::string& file : files) {
    const std::filesystem::path given = program::path_of(file);
    const std::vector<std::uint32_t> matches = archive.entries_of_file(given, ".");
    for (const std::uint32_t index : matches) {
      replacements.try_emplace(index, given);
    }
    if (matches.empty() && appended_names.insert(file).second) {
      appended.push_back(given);
    }
  }
  for (const Entry& entry : archive.entries()) {
    if (const auto found = replacements.find(entry.index); found != replacements.end()) {
      writer.add_file(entry.name, found->second);  // the entry keeps its name
    } else {
      writer.carry(entry);
    }
  }
  for (const std::filesystem::path& file : appended) {
    writer.add_file(file);
  }
  writer.commit();
  return status_success;
}

}  // namespace tovrik::tool
