// The folder a mount shows: the library's tree of the archive (what extract
// would write into an empty directory), and, for a writable mount, what each
// file is beyond its place in the tree: its size, how many entries it fills
// in the archive to be written, and the path it had in the archive.
//
// A node is the tree's number for it; a removed node keeps its number, which
// is never given out again. Not safe for concurrent use: the file system
// guards it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovrik/archive.hpp"
#include "tovrik/tree.hpp"

namespace tovrik::mount {

using Node = std::uint32_t;

// What a writable mount keeps of a file.
struct FileState {
  std::uint64_t size = 0;
  // How many entries the file fills in the archive to be written: at a path
  // an archive's file had, that file's entries (their places and names, with
  // this file's bytes); elsewhere one, appended.
  std::uint32_t places = 0;
  std::uint32_t opened = 0;  // opens not yet released
};

class NodeTable {
 public:
  // The archive must outlive the table.
  NodeTable(const Archive& archive, bool writable);

  [[nodiscard]] const Archive& archive() const { return *archive_; }
  [[nodiscard]] const Tree& tree() const { return tree_; }
  [[nodiscard]] bool writable() const { return writable_; }

  // Whether a node was ever given out; whether it is in the folder now.
  [[nodiscard]] bool exists(Node node) const { return node < tree_.size(); }
  [[nodiscard]] bool is_live(Node node) const { return exists(node) && !tree_.is_removed(node); }
  [[nodiscard]] bool is_live_file(Node node) const {
    return is_live(node) && !tree_.is_directory(node);
  }

  // A file's size: its entry's on a read-only mount.
  [[nodiscard]] std::uint64_t size_of(Node node) const;
  // A writable mount's record of a file.
  [[nodiscard]] FileState& file(Node node) { return files_[node]; }
  [[nodiscard]] const FileState& file(Node node) const { return files_[node]; }

  // The path a name in a directory has; the node a path leads to.
  [[nodiscard]] std::string child_path(Node directory, std::string_view name) const;
  [[nodiscard]] std::optional<Node> node_at(std::string_view path) const;
  // Every file at or below a node.
  [[nodiscard]] std::vector<Node> files_below(Node top) const;

  // The archive's files: the file each entry is an entry of at first (none
  // for an entry the folder does not show), the path each such file had, and
  // how many entries a file at a path fills (1 where no file of the archive
  // was; none where no entry can hold the path, as the commit keeps such a
  // file aside).
  [[nodiscard]] std::optional<Node> file_of_entry(std::uint32_t entry) const {
    return file_of_entry_[entry];
  }
  [[nodiscard]] const std::string& origin_path(Node node) const { return origin_paths_[node]; }
  [[nodiscard]] bool is_origin_path(const std::string& path) const {
    return origin_places_.contains(path);
  }
  [[nodiscard]] std::uint32_t places_at(const std::string& path) const;

  // Changes, as Tree's.
  Node add(Node directory, std::string_view name, bool directory_node);
  void remove(Node node) { tree_.remove(node); }
  void move(Node node, Node directory, std::string_view name) { tree_.move(node, directory, name); }

 private:
  const Archive* archive_;
  bool writable_;
  Tree tree_;
  std::vector<FileState> files_;  // by node, writable mounts only
  std::vector<std::optional<Node>> file_of_entry_;
  std::vector<std::string> origin_paths_;
  std::unordered_map<std::string, std::uint32_t> origin_places_;
};

}  // namespace tovrik::mount
