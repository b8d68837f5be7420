// The folder's nodes: the library's tree, and what a writable mount keeps of
// each file of it.
#include "mount/node_table.hpp"

#include "tovrik/names.hpp"

namespace tovrik::mount {

// Finds the nodes of the mounted folder and, for a writable mount, keeps a record beside the tree
// for each one. Those tables are indexed by node or by entry number; a read-only mount leaves them
// empty and takes sizes from the archive. The paths and place counts found at the start are stored
// apart from the tree, so places_at can look up an original path without asking it.
NodeTable::NodeTable(const Archive& archive, bool writable)
    : archive_(&archive), writable_(writable), tree_(archive) {
  if (!writable) {
    return;  // nothing changes: the tree alone answers
  }
  files_.resize(tree_.size());
  file_of_entry_.resize(archive.entries().size());
  for (const Entry& entry : archive.entries()) {
    file_of_entry_[entry.index] = tree_.file_of(entry.index);
    if (file_of_entry_[entry.index]) {
      ++files_[*file_of_entry_[entry.index]].places;
    }
  }
  origin_paths_.resize(tree_.size());
  for (Node node = 0; node < tree_.size(); ++node) {
    if (const std::optional<std::uint32_t> entry = tree_.entry(node)) {
      files_[node].size = archive.entry(*entry).size;
      origin_paths_[node] = tree_.path(node);
      origin_places_.emplace(origin_paths_[node], files_[node].places);
    }
  }
}

std::uint64_t NodeTable::size_of(Node node) const {
  if (writable_) {
    return files_[node].size;
  }
  const std::optional<std::uint32_t> entry = tree_.entry(node);
  return entry ? archive_->entry(*entry).size : 0;
}

std::string NodeTable::child_path(Node directory, std::string_view name) const {
  std::string path = tree_.path(directory);
  if (!path.empty()) {
    path += '/';
  }
  return path.append(name);
}

// The empty path is the root itself. For "a/b" the first round finds "a" under the root and the
// second finds "b" under that; a name with no node ends the search.
std::optional<Node> NodeTable::node_at(std::string_view path) const {
  Node node = Tree::root;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::optional<Node> child = tree_.child_named(node, path.substr(0, slash));
    if (!child) {
      return std::nullopt;
    }
    node = *child;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  return node;
}

// Walks with its own stack instead of recursion. A file given as `top` comes back alone, and
// folders themselves are not listed.
std::vector<Node> NodeTable::files_below(Node top) const {
  std::vector<Node> files;
  std::vector<Node> waiting{top};
  while (!waiting.empty()) {
    const Node node = waiting.back();
    waiting.pop_back();
    if (!tree_.is_directory(node)) {
      files.push_back(node);
      continue;
    }
    const std::vector<Node>& children = tree_.children(node);
    waiting.insert(waiting.end(), children.begin(), children.end());
  }
  return files;
}

std::uint32_t NodeTable::places_at(const std::string& path) const {
  const auto found = origin_places_.find(path);
  if (found != origin_places_.end()) {
    return found->second;
  }
  return name_refusal(path) ? 0 : 1;  // a file no entry can hold is kept aside, not written
}

Node NodeTable::add(Node directory, std::string_view name, bool directory_node) {
  const Node made =
      directory_node ? tree_.add_directory(directory, name) : tree_.add_file(directory, name);
  // The tree has grown by now, so the new node's number is a valid index only after both tables
  // follow.
  files_.resize(tree_.size());
  origin_paths_.resize(tree_.size());
  return made;
}

}  // namespace tovrik::mount
