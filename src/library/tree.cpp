#include "tovrik/tree.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include "classify.hpp"
#include "platform/file.hpp"

namespace tovrik {

namespace {

// The parts of the path an entry is extracted to (its directories, then its
// file's name), as views into its name in the archive's table: split at the
// system's separators, empty and "." parts left out, as a lexically normal
// path has them. Nothing when extraction refuses the entry (so no part is
// "..").
std::optional<std::vector<std::string_view>> parts_of(const Archive& archive, std::uint32_t index,
                                                      format::NameRules rules) {
  if (classify::for_extraction(archive.entry(index), archive.file_size(), rules)) {
    return std::nullopt;
  }
  const std::string_view separators = rules.is_windows() ? "/\\" : "/";
  std::vector<std::string_view> parts;
  std::string_view rest = archive.name_of(index);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find_first_of(separators), rest.size());
    if (const std::string_view part = rest.substr(0, end); !part.empty() && part != ".") {
      parts.push_back(part);
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return parts;
}

// Every node but the root by its directory and name, while the tree is made:
// an open-addressed table of node numbers, 0 (the root, nobody's child) in a
// free slot, kept at most half full. Four bytes a slot, where a node-based map
// would take a block of its own for every child.
class ChildIndex {
 public:
  explicit ChildIndex(std::size_t nodes = 0)
      : slots_(std::bit_ceil(std::max<std::size_t>(2 * nodes, 16))) {}

  // The slot that holds the child `name` of `parent`, or the free slot where it
  // would go.
  std::uint32_t& slot(const std::vector<TreeNode>& nodes, std::uint32_t parent,
                      std::string_view name) {
    const std::size_t mask = slots_.size() - 1;
    const std::size_t hash = std::hash<std::string_view>{}(name);
    std::size_t at = (hash * 31U + parent) & mask;
    while (slots_[at] != 0 &&
           (nodes[slots_[at]].parent != parent || nodes[slots_[at]].name != name)) {
      at = (at + 1) & mask;
    }
    return slots_[at];
  }

  // Makes room after nodes were added: every node but the root is indexed.
  void fit(const std::vector<TreeNode>& nodes) {
    if (2 * nodes.size() <= slots_.size()) {
      return;
    }
    slots_.assign(std::bit_ceil(4 * nodes.size()), 0);
    for (std::uint32_t node = 1; node < nodes.size(); ++node) {
      slot(nodes, nodes[node].parent, nodes[node].name) = node;
    }
  }

 private:
  std::vector<std::uint32_t> slots_;
};

// The tree being made: nodes, and while it is made, every child by its
// directory and name.
class Builder {
 public:
  explicit Builder(std::size_t entries) : nodes_(1), index_(entries + 1) {
    nodes_.reserve(entries + 1);
  }

  // The child `name` of a directory, made (as a directory) when missing, and
  // whether it was made.
  std::pair<std::uint32_t, bool> child(std::uint32_t parent, std::string_view name) {
    std::uint32_t& slot = index_.slot(nodes_, parent, name);
    if (slot != 0) {
      return {slot, false};
    }
    const auto made = static_cast<std::uint32_t>(nodes_.size());
    slot = made;
    nodes_.push_back({.name = name, .parent = parent, .entry = std::nullopt, .children = {}});
    index_.fit(nodes_);
    return {made, true};
  }

  [[nodiscard]] std::optional<std::uint32_t> existing(std::uint32_t parent, std::string_view name) {
    const std::uint32_t found = index_.slot(nodes_, parent, name);
    return found == 0 ? std::nullopt : std::optional(found);
  }

  // The directory that holds a path's last part, making the directories on
  // the way when `make`; nothing where a file stands in the way or (without
  // `make`) a part is missing.
  std::optional<std::uint32_t> walk(const std::vector<std::string_view>& parts, bool make) {
    std::uint32_t directory = 0;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      const std::optional<std::uint32_t> next =
          make ? std::optional(child(directory, parts[k]).first) : existing(directory, parts[k]);
      if (!next || nodes_[*next].entry) {
        return std::nullopt;  // missing, or a file where a directory of the path would be
      }
      directory = *next;
    }
    return directory;
  }

  // Writes an entry as extract does: its file, made or replaced; nothing when
  // a directory or a file is in the way. Returns the file.
  std::optional<std::uint32_t> write(const std::vector<std::string_view>& parts,
                                     std::uint32_t entry) {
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
  std::optional<std::uint32_t> file_at(const std::vector<std::string_view>& parts) {
    const std::optional<std::uint32_t> directory = walk(parts, false);
    const std::optional<std::uint32_t> file =
        directory ? existing(*directory, parts.back()) : std::nullopt;
    return file && nodes_[*file].entry ? file : std::nullopt;
  }

  // The nodes, each directory's children in the order of their names.
  std::vector<TreeNode> take() {
    for (std::uint32_t node = 1; node < nodes_.size(); ++node) {
      nodes_[nodes_[node].parent].children.push_back(node);
    }
    for (TreeNode& node : nodes_) {
      std::sort(node.children.begin(), node.children.end(),
                [&](std::uint32_t a, std::uint32_t b) { return nodes_[a].name < nodes_[b].name; });
    }
    index_ = ChildIndex();
    return std::move(nodes_);
  }

 private:
  std::vector<TreeNode> nodes_;
  ChildIndex index_;
};

}  // namespace

Tree extracted_tree(const Archive& archive) {
  const format::NameRules rules = platform::file_name_rules();
  const auto count = static_cast<std::uint32_t>(archive.entries().size());
  std::vector<bool> chosen(count);  // the last entry of each name, which extract writes
  for (const std::uint32_t index : archive.last_of_each_name()) {
    chosen[index] = true;
  }
  Builder tree(count);
  Tree result;
  result.file_of_entry.resize(count);
  for (std::uint32_t index = 0; index < count; ++index) {  // extract, in table order
    if (chosen[index]) {
      if (const auto parts = parts_of(archive, index, rules)) {
        result.file_of_entry[index] = tree.write(*parts, index);
      }
    }
  }
  for (std::uint32_t index = 0; index < count; ++index) {  // every other entry's file, were it
    if (!chosen[index]) {                                   // extracted alone
      if (const auto parts = parts_of(archive, index, rules)) {
        result.file_of_entry[index] = tree.file_at(*parts);
      }
    }
  }
  result.nodes = tree.take();
  return result;
}

std::optional<std::uint32_t> child_named(const std::vector<TreeNode>& nodes,
                                         std::uint32_t directory, std::string_view name) {
  const std::vector<std::uint32_t>& children = nodes[directory].children;
  const auto found = std::lower_bound(
      children.begin(), children.end(), name,
      [&](std::uint32_t child, std::string_view wanted) { return nodes[child].name < wanted; });
  return found != children.end() && nodes[*found].name == name ? std::optional(*found)
                                                               : std::nullopt;
}

}  // namespace tovrik
