#include "tovrik/tree.hpp"

#include <algorithm>

#include "library/classify.hpp"
#include "platform/file.hpp"

namespace tovrik {

std::vector<TreeNode> extracted_tree(const Archive& archive) {
  const format::NameRules rules = platform::file_name_rules();
  std::map<std::string, std::uint32_t> last;  // by name, its last entry: the one extract writes
  for (const Entry& entry : archive.entries()) {
    last[entry.name] = entry.index;
  }
  std::vector<std::uint32_t> chosen;
  chosen.reserve(last.size());
  for (const auto& [name, index] : last) {
    chosen.push_back(index);
  }
  std::sort(chosen.begin(), chosen.end());

  std::vector<TreeNode> nodes(1);
  const auto add_node = [&](std::uint32_t parent, const std::string& name,
                            std::optional<std::uint32_t> entry) {
    const auto made = static_cast<std::uint32_t>(nodes.size());
    nodes.push_back({.name = name, .parent = parent, .entry = entry, .children = {}});
    nodes[parent].children.emplace(name, made);
    return made;
  };
  for (const std::uint32_t index : chosen) {
    const Entry& entry = archive.entries()[index];
    if (classify::for_extraction(entry, archive.file_size(), rules)) {
      continue;
    }
    const platform::Path relative = platform::entry_path(entry.name).lexically_normal();
    std::uint32_t directory = 0;
    bool blocked = false;
    for (const platform::Path& part : relative.parent_path()) {
      const std::string name = platform::display(part);
      const auto found = nodes[directory].children.find(name);
      if (found == nodes[directory].children.end()) {
        directory = add_node(directory, name, std::nullopt);
      } else if (nodes[found->second].entry) {
        blocked = true;  // a file where a directory of the path would be
        break;
      } else {
        directory = found->second;
      }
    }
    if (blocked) {
      continue;
    }
    const std::string name = platform::display(relative.filename());
    const auto found = nodes[directory].children.find(name);
    if (found == nodes[directory].children.end()) {
      add_node(directory, name, index);
    } else if (nodes[found->second].entry) {
      nodes[found->second].entry = index;  // replaces the earlier entry's file
    }                                      // else a directory is where the file would be
  }
  return nodes;
}

}  // namespace tovrik
