#include "tovrik/tree.hpp"

#include <string_view>
#include <unordered_map>

#include "library/classify.hpp"
#include "platform/file.hpp"

namespace tovrik {

namespace {

// The parts of the path an entry is extracted to (its directories, then its
// file's name), or nothing when extraction refuses it. A name without a
// separator is its own one part.
std::optional<std::vector<std::string>> parts_of(const Entry& entry, std::uint64_t archive_size,
                                                 format::NameRules rules) {
  if (classify::for_extraction(entry, archive_size, rules)) {
    return std::nullopt;
  }
  if (entry.name.find_first_of(rules.is_windows() ? "/\\" : "/") == std::string::npos &&
      entry.name != "." && entry.name != "..") {
    return std::vector<std::string>{entry.name};
  }
  std::vector<std::string> parts;
  for (const platform::Path& part : platform::entry_path(entry.name).lexically_normal()) {
    parts.push_back(platform::display(part));
  }
  return parts;
}

}  // namespace

std::vector<TreeNode> extracted_tree(const Archive& archive) {
  const format::NameRules rules = platform::file_name_rules();
  const std::vector<Entry>& entries = archive.entries();
  std::vector<std::optional<std::vector<std::string>>> paths;
  paths.reserve(entries.size());
  for (const Entry& entry : entries) {
    paths.push_back(parts_of(entry, archive.file_size(), rules));
  }
  // Extract writes the last entry of each name, in table order.
  std::unordered_map<std::string_view, std::uint32_t> last;
  last.reserve(entries.size());
  for (const Entry& entry : entries) {
    last[entry.name] = entry.index;
  }
  std::vector<bool> chosen(entries.size());
  for (const auto& [name, index] : last) {
    chosen[index] = true;
  }

  std::vector<TreeNode> nodes(1);
  nodes.reserve(entries.size() + 1);
  // The child `name` of a directory, made (as a directory) when missing.
  const auto child = [&](std::uint32_t parent, const std::string& name) {
    const auto [at, fresh] =
        nodes[parent].children.try_emplace(name, static_cast<std::uint32_t>(nodes.size()));
    if (fresh) {
      nodes.push_back(
          {.name = name, .parent = parent, .entry = std::nullopt, .entries = {}, .children = {}});
    }
    return std::pair(at->second, fresh);
  };
  // The directory that holds a path's last part, making the directories on
  // the way when `make`; nothing where a file stands in the way or (without
  // `make`) a part is missing.
  const auto walk = [&](const std::vector<std::string>& parts,
                        bool make) -> std::optional<std::uint32_t> {
    std::uint32_t directory = 0;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      if (!make && !nodes[directory].children.contains(parts[k])) {
        return std::nullopt;
      }
      directory = child(directory, parts[k]).first;
      if (nodes[directory].entry) {
        return std::nullopt;  // a file where a directory of the path would be
      }
    }
    return directory;
  };
  std::vector<std::optional<std::uint32_t>> landed(entries.size());  // a chosen entry's file
  for (const Entry& entry : entries) {
    const std::optional<std::vector<std::string>>& parts = paths[entry.index];
    const std::optional<std::uint32_t> directory =
        chosen[entry.index] && parts ? walk(*parts, true) : std::nullopt;
    if (!directory) {
      continue;
    }
    const auto [file, fresh] = child(*directory, parts->back());
    if (fresh || nodes[file].entry) {  // a new file, or one that replaces an earlier entry's
      nodes[file].entry = entry.index;
      landed[entry.index] = file;
    }  // else a directory is where the file would be
  }
  // Every entry's file: that of the chosen entry of its name, or (another
  // spelling) the file its path reaches now.
  for (const Entry& entry : entries) {
    const std::optional<std::vector<std::string>>& parts = paths[entry.index];
    if (!parts) {
      continue;
    }
    std::optional<std::uint32_t> file = landed[last.at(entry.name)];
    if (!file) {
      const std::optional<std::uint32_t> directory = walk(*parts, false);
      const auto found = directory ? nodes[*directory].children.find(parts->back())
                                   : decltype(nodes[0].children.end()){};
      if (directory && found != nodes[*directory].children.end()) {
        file = found->second;
      }
    }
    if (file && nodes[*file].entry) {
      nodes[*file].entries.push_back(entry.index);
    }
  }
  return nodes;
}

}  // namespace tovrik
