/*
 * Builds in memory the tree of directories and files that extracting an archive would leave, then
 * answers lookups and takes edits on it. The constructor passes the entries to Builder, which
 * makes the nodes and at the end sorts each directory's children by name; lookups search those
 * lists by halves, and edits keep them sorted. Nodes refer to each other by their number in one
 * vector, and a number stays good because nodes are appended and flagged, never erased. Names from
 * the archive are read through a kept pointer, so the archive must outlive the tree.
 */
#include "tovrik/tree.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include "classify.hpp"
#include "platform/file.hpp"

namespace tovrik {

namespace {

// The parts of the path an entry is extracted to, as views into its name in
// the archive's table; nothing when extraction refuses the entry.
std::optional<std::vector<std::string_view>> parts_of(const Archive& archive, std::uint32_t index,
                                                      format::NameRules rules) {
  if (classify::for_extraction(archive.entry(index), archive.file_size())) {
    return std::nullopt;
  }
  return format::path_parts(archive.name_of(index), rules);
}

}  // namespace

// The tree being made: every child by its directory and name, in an
// open-addressed table of node numbers (0, the root, nobody's child, in a free
// slot), kept at most half full. Four bytes a slot, where a node-based map
// would take a block of its own for every child.
class Tree::Builder {
 public:
  // The size is a power of two so that a mask can wrap the probe. Ten entries ask for 22 slots and
  // get 32.
  Builder(Tree& tree, std::size_t entries)
      : tree_(tree), slots_(std::bit_ceil(std::max<std::size_t>(2 * (entries + 1), 16))) {
    tree_.nodes_.reserve(entries + 1);
    // The root must come first, to be number 0, which marks a free slot in the table. It is its
    // own parent.
    tree_.nodes_.push_back(Node{.name_from = none,
                                .name_at = 0,
                                .name_size = 0,
                                .flags = directory_flag,
                                .parent = 0,
                                .item = none});
  }

  // Writes an entry as extract does: the directories of its path, then its
  // file, made or replaced; nothing when a file is where a directory of its
  // path would be, or a directory where its file would be.
  void write(std::uint32_t entry, const std::vector<std::string_view>& parts) {
    // For "a/b/c" the loop finds or makes "a" under the root and "b" under "a", and "c" is then
    // handled as the file. The parts must not be empty, since back() is taken.
    std::uint32_t directory = root;
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      directory = child(entry, directory, parts[k]);
      if (!tree_.is_directory(directory)) {
        return;
      }
    }
    const std::uint32_t file = child(entry, directory, parts.back());
    // Taken only after the last call of child, which may append to the vector and move its nodes.
    Node& node = tree_.nodes_[file];
    // A node that child has just made is flagged as a directory too, so made_ is what tells a new
    // name from a directory that stood there before. A file already there passes, and takes the
    // later entry as its item.
    if (made_ != file && tree_.is_directory(file)) {
      return;  // a directory is where the file would be
    }
    node.flags = 0;
    node.item = entry;
  }

  // Each directory's children, in the order of their names.
  void finish() {
    // Nothing may be written after this, as child needs a table with slots.
    slots_ = {};
    std::vector<Node>& nodes = tree_.nodes_;
    for (Node& node : nodes) {
      if ((node.flags & directory_flag) != 0) {
        // From here on a directory's item is the number of its listing, while a file's item is its
        // entry. The root gets listing 0.
        node.item = static_cast<std::uint32_t>(tree_.listings_.size());
        tree_.listings_.emplace_back();
      }
    }
    // Counted first, so that each list of children is allocated once at its final size.
    std::vector<std::uint32_t> counts(tree_.listings_.size());
    for (std::uint32_t node = 1; node < nodes.size(); ++node) {
      ++counts[nodes[nodes[node].parent].item];
    }
    for (std::size_t k = 0; k < counts.size(); ++k) {
      tree_.listings_[k].children.reserve(counts[k]);
    }
    for (std::uint32_t node = 1; node < nodes.size(); ++node) {
      Listing& listing = tree_.listings_[nodes[nodes[node].parent].item];
      listing.children.push_back(node);
      listing.subdirectories += tree_.is_directory(node) ? 1U : 0U;
    }
    // The order is by bytes, "B" before "a", and child_named and insert_child rely on it.
    for (Listing& listing : tree_.listings_) {
      std::sort(listing.children.begin(), listing.children.end(),
                [&](std::uint32_t a, std::uint32_t b) { return tree_.name(a) < tree_.name(b); });
    }
  }

 private:
  // The child `name` of a directory, made (as a directory) when missing; the
  // node made, if one was, is made_.
  std::uint32_t child(std::uint32_t entry, std::uint32_t parent, std::string_view name) {
    made_ = none;
    const std::size_t mask = slots_.size() - 1;
    // The parent is part of the hash because the same name may occur in many directories. The
    // probe steps to the next slot on a clash and is sure to end, as at least half the slots are
    // free.
    std::size_t at = (std::hash<std::string_view>{}(name)*31U + parent) & mask;
    while (slots_[at] != 0) {
      const std::uint32_t node = slots_[at];
      if (tree_.nodes_[node].parent == parent && tree_.name(node) == name) {
        return node;
      }
      at = (at + 1) & mask;
    }
    // The node keeps no copy of the name, only its place in the entry's name: "bc" in "a/bc" is
    // offset 2, size 2. So name must be a view into this very entry's name.
    const std::string_view whole = tree_.archive_->name_of(entry);
    const auto made = static_cast<std::uint32_t>(tree_.nodes_.size());
    tree_.nodes_.push_back(Node{.name_from = entry,
                                .name_at = static_cast<std::uint8_t>(name.data() - whole.data()),
                                .name_size = static_cast<std::uint8_t>(name.size()),
                                .flags = directory_flag,
                                .parent = parent,
                                .item = none});
    slots_[at] = made;
    made_ = made;
    // Directories that have no entry of their own can outgrow the first size: a single "a/b/c"
    // makes four nodes with the root. Sixteen slots are doubled at the ninth node.
    if (2 * tree_.nodes_.size() > slots_.size()) {
      grow();
    }
    return made;
  }

  void grow() {
    slots_.assign(2 * slots_.size(), 0);
    const std::size_t mask = slots_.size() - 1;
    // Every slot is computed again because the mask has changed. Names need no comparing, as no
    // two nodes share both parent and name.
    for (std::uint32_t node = 1; node < tree_.nodes_.size(); ++node) {
      std::size_t at =
          (std::hash<std::string_view>{}(tree_.name(node)) * 31U + tree_.nodes_[node].parent) &
          mask;
      while (slots_[at] != 0) {
        at = (at + 1) & mask;
      }
      slots_[at] = node;
    }
  }

  Tree& tree_;
  std::vector<std::uint32_t> slots_;
  std::uint32_t made_ = none;
};

Tree::Tree(const Archive& archive) : archive_(&archive) {
  const format::NameRules rules = platform::file_name_rules();
  Builder builder(*this, archive.entries().size());
  // The order decides conflicts: a file "a" written first keeps out a later "a/b", and "a/b"
  // written first keeps out a later file "a".
  for (const std::uint32_t index : archive.last_of_each_name()) {  // extract, in table order
    if (const auto parts = parts_of(archive, index, rules)) {
      builder.write(index, *parts);
    }
  }
  builder.finish();
}

bool Tree::is_directory(std::uint32_t node) const {
  return (nodes_[node].flags & directory_flag) != 0;
}

bool Tree::is_removed(std::uint32_t node) const { return (nodes_[node].flags & removed_flag) != 0; }

// A name comes from one of three places: the root has none, a node added or renamed has a string
// in made_names_, and the others have a slice of an entry's name.
std::string_view Tree::name(std::uint32_t node) const {
  const Node& at = nodes_[node];
  if (at.name_from == none) {
    return {};
  }
  if ((at.name_from & made_name) != 0) {
    return made_names_[at.name_from & ~made_name];
  }
  return archive_->name_of(at.name_from).substr(at.name_at, at.name_size);
}

// A directory's item is a listing number and must not pass for an entry. A file made by add has no
// entry either.
std::optional<std::uint32_t> Tree::entry(std::uint32_t node) const {
  return is_directory(node) || nodes_[node].item == none ? std::nullopt
                                                         : std::optional(nodes_[node].item);
}

// Climbs from the node to the root, putting each name in front: "c", then "b/c", then "a/b/c". The
// root itself gives an empty path.
std::string Tree::path(std::uint32_t node) const {
  std::string path;
  for (; node != root; node = nodes_[node].parent) {
    path.insert(0, name(node));
    if (nodes_[node].parent != root) {
      path.insert(0, 1, '/');
    }
  }
  return path;
}

// The node must be a directory, since a file's item does not number a listing. The same holds for
// subdirectories.
const std::vector<std::uint32_t>& Tree::children(std::uint32_t directory) const {
  return listings_[nodes_[directory].item].children;
}

std::uint32_t Tree::subdirectories(std::uint32_t directory) const {
  return listings_[nodes_[directory].item].subdirectories;
}

std::optional<std::uint32_t> Tree::child_named(std::uint32_t directory,
                                               std::string_view name) const {
  const std::vector<std::uint32_t>& all = children(directory);
  const auto found = std::lower_bound(
      all.begin(), all.end(), name,
      [&](std::uint32_t child, std::string_view wanted) { return this->name(child) < wanted; });
  return found != all.end() && this->name(*found) == name ? std::optional(*found) : std::nullopt;
}

// Walks the entry's path through the tree as it stands now, so a file moved away is no longer
// found. Entries of the same name lead to the same node, whichever of them it holds.
std::optional<std::uint32_t> Tree::file_of(std::uint32_t entry) const {
  const auto parts = parts_of(*archive_, entry, platform::file_name_rules());
  if (!parts) {
    return std::nullopt;
  }
  std::uint32_t node = root;
  for (const std::string_view part : *parts) {
    const std::optional<std::uint32_t> next =
        is_directory(node) ? child_named(node, part) : std::nullopt;
    if (!next) {
      return std::nullopt;
    }
    node = *next;
  }
  return is_directory(node) ? std::nullopt : std::optional(node);
}

// The node must have its name already, as the name decides its position.
void Tree::insert_child(std::uint32_t directory, std::uint32_t node) {
  Listing& listing = listings_[nodes_[directory].item];
  const auto at = std::lower_bound(
      listing.children.begin(), listing.children.end(), name(node),
      [&](std::uint32_t child, std::string_view wanted) { return name(child) < wanted; });
  listing.children.insert(at, node);
  listing.subdirectories += is_directory(node) ? 1U : 0U;
  nodes_[node].parent = directory;
}

// The node must be in this directory's list. Its parent field is left as it was.
void Tree::erase_child(std::uint32_t directory, std::uint32_t node) {
  Listing& listing = listings_[nodes_[directory].item];
  listing.children.erase(std::find(listing.children.begin(), listing.children.end(), node));
  listing.subdirectories -= is_directory(node) ? 1U : 0U;
}

// The flag bit marks the rest of name_from as an index into made_names_. Strings are only
// appended, so a node renamed twice leaves its first string behind and other nodes' indexes hold.
void Tree::set_name(std::uint32_t node, std::string_view name) {
  nodes_[node].name_from = made_name | static_cast<std::uint32_t>(made_names_.size());
  made_names_.emplace_back(name);
}

// The listing and the name are set before insert_child, which sorts by the name. The name is not
// looked up first, so the caller must know it is free.
std::uint32_t Tree::add(std::uint32_t directory, std::string_view name, bool is_directory) {
  const auto made = static_cast<std::uint32_t>(nodes_.size());
  nodes_.push_back(Node{.name_from = none,
                        .name_at = 0,
                        .name_size = 0,
                        .flags = is_directory ? directory_flag : std::uint8_t{0},
                        .parent = directory,
                        .item = none});
  if (is_directory) {
    nodes_[made].item = static_cast<std::uint32_t>(listings_.size());
    listings_.emplace_back();
  }
  set_name(made, name);
  insert_child(directory, made);
  return made;
}

std::uint32_t Tree::add_file(std::uint32_t directory, std::string_view name) {
  return add(directory, name, false);
}

std::uint32_t Tree::add_directory(std::uint32_t directory, std::string_view name) {
  return add(directory, name, true);
}

// Only the node itself is flagged: what lies under a removed directory stays linked to it, but is
// no longer reached from the root.
void Tree::remove(std::uint32_t node) {
  erase_child(nodes_[node].parent, node);
  nodes_[node].flags |= removed_flag;
}

// The node leaves its old list before its name and parent change. What is under a directory moves
// along, as children refer to it by number. The target must not lie inside the node, or path would
// never reach the root.
void Tree::move(std::uint32_t node, std::uint32_t directory, std::string_view name) {
  erase_child(nodes_[node].parent, node);
  set_name(node, name);
  insert_child(directory, node);
}

}  // namespace tovrik
