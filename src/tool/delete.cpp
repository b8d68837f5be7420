// tovrik-tool delete: every entry of each name taken out of an archive.
#include <algorithm>
#include <string_view>

#include "commands.hpp"
#include "platform/file.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

int remove(const std::string& archive_path, const std::vector<std::string>& names,
           const Console& console) {
  const platform::Path path = platform::path_from_display(archive_path);
  Writer writer(path, Archive(path));
  const Archive& archive = *writer.base();
  // A name matches the entries that unpack to its file: on Windows whatever
  // their case, as its file system compares names.
  const format::NameRules rules = platform::file_name_rules();
  const auto names_entry = [&](const Entry& entry, std::string_view name) {
    return format::same_file_name(entry.name, name, rules);
  };
  std::vector<std::string> doomed;
  bool missing = false;
  for (const std::string& name : names) {
    const std::string bytes =
        platform::entry_name_of(platform::path_from_display(name)).value_or(name);
    if (std::ranges::none_of(archive.entries(),
                             [&](const Entry& entry) { return names_entry(entry, bytes); })) {
      console.fail(name, "not in the archive");
      missing = true;
    }
    doomed.push_back(bytes);
  }
  if (missing) {
    return status_problem;  // nothing changes
  }
  for (const Entry& entry : archive.entries()) {
    if (std::ranges::none_of(doomed,
                             [&](const std::string& name) { return names_entry(entry, name); })) {
      writer.carry(entry);
    }
  }
  writer.commit();
  return status_success;
}

}  // namespace tovrik::tool
