// What extracting every entry of an archive into an empty directory makes
// (tovrik-tool extract ARCHIVE -C EMPTY), as a tree, decided from the table
// alone: the last entry of each name, in table order, makes the directories of
// its path and then its file, which replaces a file an earlier entry made
// there. An entry that extraction refuses (an empty, unsafe or unholdable
// name, a name only a directory can have, an entry cut short, beyond the end
// or of 2 GiB or more) makes nothing, and so does one that meets a file where
// a directory of its path would be, or a directory where its file would be.
//
// A mounted archive shows this tree, and changes it as its folder changes.
// Nodes are numbers, the root 0; a removed node keeps its number, which is
// never given out again. The tree is small (16 bytes a node, and a list of
// children for each directory): a name is a view into the archive's table or
// into the tree's own names, so the Archive must outlive the tree, and a view
// that name() gives lasts as long as both. Reads may come from many threads
// while nothing changes the tree; a change is for one thread alone.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrik/archive.hpp"

namespace tovrik {

class Tree {
 public:
  static constexpr std::uint32_t root = 0;

  explicit Tree(const Archive& archive);

  // How many nodes were ever made, the removed ones too.
  [[nodiscard]] std::uint32_t size() const { return static_cast<std::uint32_t>(nodes_.size()); }
  [[nodiscard]] bool is_directory(std::uint32_t node) const;
  [[nodiscard]] bool is_removed(std::uint32_t node) const;
  // Its part of the path (bytes); empty for the root.
  [[nodiscard]] std::string_view name(std::uint32_t node) const;
  // Its directory; the root is its own parent.
  [[nodiscard]] std::uint32_t parent(std::uint32_t node) const { return nodes_[node].parent; }
  // The entry whose bytes a file shows: for a file made from the archive, the
  // last entry written to it; nothing for a directory or a file added since.
  [[nodiscard]] std::optional<std::uint32_t> entry(std::uint32_t node) const;
  // Its path below the root: its parts joined by '/'.
  [[nodiscard]] std::string path(std::uint32_t node) const;
  // A directory's nodes, in the order of their names, and how many of them
  // are directories.
  [[nodiscard]] const std::vector<std::uint32_t>& children(std::uint32_t directory) const;
  [[nodiscard]] std::uint32_t subdirectories(std::uint32_t directory) const;
  [[nodiscard]] std::optional<std::uint32_t> child_named(std::uint32_t directory,
                                                         std::string_view name) const;
  // The file an entry would be written to were it extracted on its own (its
  // duplicates and other spellings share it), in the tree as it was made;
  // nothing for an entry that makes no file of it.
  [[nodiscard]] std::optional<std::uint32_t> file_of(std::uint32_t entry) const;

  // Changes, as a folder changes. Preconditions: `directory` is a directory
  // that is not removed and has no child `name`; a removed directory was
  // empty; a node is not moved below itself.
  std::uint32_t add_file(std::uint32_t directory, std::string_view name);  // with no entry
  std::uint32_t add_directory(std::uint32_t directory, std::string_view name);
  void remove(std::uint32_t node);
  void move(std::uint32_t node, std::uint32_t directory, std::string_view name);

 private:
  class Builder;
  static constexpr std::uint32_t none = 0xFFFF'FFFF;
  static constexpr std::uint32_t made_name = 0x8000'0000;  // name_from: made_names_[n & ~made_name]
  static constexpr std::uint8_t directory_flag = 1;
  static constexpr std::uint8_t removed_flag = 2;

  struct Node {
    std::uint32_t name_from = none;  // the entry whose name holds its name, or a made name
    std::uint8_t name_at = 0;        // where in that name, and how long
    std::uint8_t name_size = 0;
    std::uint8_t flags = 0;
    std::uint32_t parent = 0;
    std::uint32_t item = none;  // a file's entry, or a directory's listing
  };
  struct Listing {
    std::vector<std::uint32_t> children;  // by name
    std::uint32_t subdirectories = 0;
  };

  std::uint32_t add(std::uint32_t directory, std::string_view name, bool is_directory);
  void insert_child(std::uint32_t directory, std::uint32_t node);
  void erase_child(std::uint32_t directory, std::uint32_t node);
  void set_name(std::uint32_t node, std::string_view name);

  const Archive* archive_;
  std::vector<Node> nodes_;
  std::vector<Listing> listings_;
  std::deque<std::string> made_names_;  // names given while mounted; their views stay put
};

}  // namespace tovrik
