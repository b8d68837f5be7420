// What extracting every entry of an archive into an empty directory makes
// (tovrik-tool extract ARCHIVE -C EMPTY), as a tree, decided from the table
// alone: the last entry of each name, in table order, makes the directories of
// its path and then its file, which replaces a file an earlier entry made
// there. An entry that extraction refuses (an empty, unsafe or unholdable
// name, a name only a directory can have, an entry cut short, beyond the end
// or of 2 GiB or more) makes nothing, and so does one that meets a file where
// a directory of its path would be, or a directory where its file would be.
//
// A mounted archive shows this tree.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tovrik/archive.hpp"

namespace tovrik {

struct TreeNode {
  std::string name;                    // its part of the path (bytes); empty for the root
  std::uint32_t parent = 0;            // the root, node 0, is its own parent
  std::optional<std::uint32_t> entry;  // a file's entry, by index; nothing for a directory
  // A file's entries: every entry extraction would write to it, were each
  // extracted on its own (duplicates and other spellings of its name), by
  // index, in table order; `entry` is the last of them.
  std::vector<std::uint32_t> entries;
  std::map<std::string, std::uint32_t> children;  // a directory's nodes, by name
};

// The nodes, the root first; each node's children come after it.
std::vector<TreeNode> extracted_tree(const Archive& archive);

}  // namespace tovrik
