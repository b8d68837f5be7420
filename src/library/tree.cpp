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
    nodes.push_back(
        {.name = name, .parent = parent, .entry = entry, .entries = {}, .children = {}});
    nodes[parent].children.emplace(name, made);
    return made;
  };
  // The node an entry's path reaches, making its directories when `make`;
  // nothing where a file stands in the way or (without `make`) a part is missing.
  const auto walk = [&](const platform::Path& directories,
                        bool make) -> std::optional<std::uint32_t> {
    std::uint32_t directory = 0;
    for (const platform::Path& part : directories) {
      const std::string name = platform::display(part);
      const auto found = nodes[directory].children.find(name);
      if (found == nodes[directory].children.end()) {
        if (!make) {
          return std::nullopt;
        }
        directory = add_node(directory, name, std::nullopt);
      } else if (nodes[found->second].entry) {
        return std::nullopt;  // a file where a directory of the path would be
      } else {
        directory = found->second;
      }
    }
    return directory;
  };
  const auto path_of = [&](const Entry& entry) -> std::optional<platform::Path> {
    if (classify::for_extraction(entry, archive.file_size(), rules)) {
      return std::nullopt;
    }
    return platform::entry_path(entry.name).lexically_normal();
  };
  for (const std::uint32_t index : chosen) {
    const std::optional<platform::Path> relative = path_of(archive.entries()[index]);
    const std::optional<std::uint32_t> directory =
        relative ? walk(relative->parent_path(), true) : std::nullopt;
    if (!directory) {
      continue;
    }
    const std::string name = platform::display(relative->filename());
    const auto found = nodes[*directory].children.find(name);
    if (found == nodes[*directory].children.end()) {
      add_node(*directory, name, index);
    } else if (nodes[found->second].entry) {
      nodes[found->second].entry = index;  // replaces the earlier entry's file
    }                                      // else a directory is where the file would be
  }
  for (const Entry& entry : archive.entries()) {
    const std::optional<platform::Path> relative = path_of(entry);
    const std::optional<std::uint32_t> directory =
        relative ? walk(relative->parent_path(), false) : std::nullopt;
    if (!directory) {
      continue;
    }
    const auto found = nodes[*directory].children.find(platform::display(relative->filename()));
    if (found != nodes[*directory].children.end() && nodes[found->second].entry) {
      nodes[found->second].entries.push_back(entry.index);
    }
  }
  return nodes;
}

}  // namespace tovrik
