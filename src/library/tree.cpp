#include "tovrik/tree.hpp"

#include <algorithm>
#include <iterator>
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
  const platform::Path path = platform::entry_path(entry.name).lexically_normal();
  std::vector<std::string> parts;
  std::transform(path.begin(), path.end(), std::back_inserter(parts), platform::display);
  return parts;
}

// The tree being made, node by node.
class Builder {
 public:
  explicit Builder(std::size_t entries) : nodes_(1) { nodes_.reserve(entries + 1); }

  // The child `name` of a directory, made (as a directory) when missing, and
  // whether it was made.
  std::pair<std::uint32_t, bool> child(std::uint32_t parent, const std::string& name) {
    const auto [at, fresh] =
        nodes_[parent].children.try_emplace(name, static_cast<std::uint32_t>(nodes_.size()));
    if (fresh) {
      nodes_.push_back(
          {.name = name, .parent = parent, .entry = std::nullopt, .entries = {}, .children = {}});
    }
    return {at->second, fresh};
  }

  // The directory that holds a path's last part, making the directories on
  // the way when `make`; nothing where a file stands in the way or (without
  // `make`) a part is missing.
  std::optional<std::uint32_t> walk(const std::vector<std::string>& parts, bool make) {
    std::uint32_t directory = 0;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      if (!make && !nodes_[directory].children.contains(parts[k])) {
        return std::nullopt;
      }
      directory = child(directory, parts[k]).first;
      if (nodes_[directory].entry) {
        return std::nullopt;  // a file where a directory of the path would be
      }
    }
    return directory;
  }

  // Writes an entry as extract does: its file, made or replaced; nothing when
  // a directory or a file is in the way. Returns the file.
  std::optional<std::uint32_t> write(const std::vector<std::string>& parts, std::uint32_t entry) {
    const std::optional<std::uint32_t> directory = walk(parts, true);
    if (!directory) {
      return std::nullopt;
    }
    const auto [file, fresh] = child(*directory, parts.back());
    if (!fresh && !nodes_[file].entry) {
      return std::nullopt;  // a directory is where the file would be
    }
    nodes_[file].entry = entry;
    return file;
  }

  // The file a path reaches now, if it is one.
  std::optional<std::uint32_t> file_at(const std::vector<std::string>& parts) {
    const std::optional<std::uint32_t> directory = walk(parts, false);
    if (!directory) {
      return std::nullopt;
    }
    const auto found = nodes_[*directory].children.find(parts.back());
    if (found == nodes_[*directory].children.end() || !nodes_[found->second].entry) {
      return std::nullopt;
    }
    return found->second;
  }

  void add_entry(std::uint32_t file, std::uint32_t entry) { nodes_[file].entries.push_back(entry); }

  std::vector<TreeNode> take() { return std::move(nodes_); }

 private:
  std::vector<TreeNode> nodes_;
};

}  // namespace

std::vector<TreeNode> extracted_tree(const Archive& archive) {
  const format::NameRules rules = platform::file_name_rules();
  const std::vector<Entry>& entries = archive.entries();
  std::vector<std::optional<std::vector<std::string>>> paths(entries.size());
  std::transform(entries.begin(), entries.end(), paths.begin(),
                 [&](const Entry& entry) { return parts_of(entry, archive.file_size(), rules); });
  // Extract writes the last entry of each name, in table order.
  std::unordered_map<std::string_view, std::uint32_t> last;
  last.reserve(entries.size());
  for (const Entry& entry : entries) {
    last[entry.name] = entry.index;
  }
  Builder tree(entries.size());
  std::vector<std::optional<std::uint32_t>> landed(entries.size());  // a chosen entry's file
  for (const Entry& entry : entries) {
    if (last.at(entry.name) == entry.index && paths[entry.index]) {
      landed[entry.index] = tree.write(*paths[entry.index], entry.index);
    }
  }
  // Every entry's file: that of the chosen entry of its name, or (another
  // spelling) the file its path reaches now.
  for (const Entry& entry : entries) {
    if (!paths[entry.index]) {
      continue;
    }
    std::optional<std::uint32_t> file = landed[last.at(entry.name)];
    if (!file) {
      file = tree.file_at(*paths[entry.index]);
    }
    if (file) {
      tree.add_entry(*file, entry.index);
    }
  }
  return tree.take();
}

}  // namespace tovrik
