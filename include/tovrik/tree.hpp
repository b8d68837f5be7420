// What extracting every entry of an archive into an empty directory makes
// (tovrik-tool extract ARCHIVE -C EMPTY), as a tree, decided from the table
// alone: the last entry of each name, in table order, makes the directories of
// its path and then its file, which replaces a file an earlier entry made
// there. An entry that extraction refuses (an empty, unsafe or unholdable
// name, a name only a directory can have, an entry cut short, beyond the end
// or of 2 GiB or more) makes nothing, and so does one that meets a file where
// a directory of its path would be, or a directory where its file would be.
//
// A mounted archive shows this tree. It is small: a node's name is a view
// into an entry's name, so the Archive must outlive the tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tovrik/archive.hpp"

namespace tovrik {

struct TreeNode {
  std::string_view name;                // its part of the path (bytes); empty for the root
  std::uint32_t parent = 0;             // the root, node 0, is its own parent
  std::optional<std::uint32_t> entry;   // a file's entry, by index; nothing for a directory
  std::vector<std::uint32_t> children;  // a directory's nodes, in the order of their names
};

struct Tree {
  std::vector<TreeNode> nodes;  // the root first; each node's children come after it
  // For every entry, by index, the file extraction would write it to were it
  // extracted on its own (its duplicates and other spellings share the file);
  // nothing for an entry that makes no file of the tree.
  std::vector<std::optional<std::uint32_t>> file_of_entry;
};

Tree extracted_tree(const Archive& archive);

// The child of a directory node by its name, if there is one.
std::optional<std::uint32_t> child_named(const std::vector<TreeNode>& nodes,
                                         std::uint32_t directory, std::string_view name);

}  // namespace tovrik
