// What a writable mount's changes may do to the archive to be written, asked
// of the library's rules as each change is made: at most 65,535 entries, none
// of 2 GiB or more, none starting past 2 GiB, no data past the 32-bit
// offsets. A change that breaks one is refused then (ENOSPC for an entry too
// many, EFBIG for the sizes), never found at unmount.
//
// The counts follow the order the commit writes in: every entry where it was,
// the entries of an archive's file taking the bytes of the file now at its
// path; files at other paths appended in the order they were made. Not safe
// for concurrent use: the file system guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mount/node_table.hpp"

namespace tovrik::mount {

class Capacity {
 public:
  // The archive's own counts; the table must outlive this.
  explicit Capacity(NodeTable& nodes);

  // How many entries, and bytes of entry data, the archive to be written holds.
  [[nodiscard]] std::uint64_t entries() const { return entries_; }
  [[nodiscard]] std::uint64_t data_size() const { return data_size_; }

  // A new file at path: refused, or made (after it is in the table).
  [[nodiscard]] std::error_code may_create(const std::string& path) const;
  void created(Node file, const std::string& path);

  // A file's new size: refused (growing only; shrinking is always allowed),
  // or set. A removed file that is still open keeps a size of its own that
  // nothing counts.
  [[nodiscard]] std::error_code may_resize(Node file, std::uint64_t size);
  void resize(Node file, std::uint64_t size);

  // A file leaves the archive to be written (before it leaves the table).
  void removed(Node file);

  // A file that moves with a rename, and how many entries it fills at its
  // new path.
  struct Move {
    Node file = 0;
    std::uint32_t places = 0;
    std::string new_path;
  };
  // Every file at or below `node`, as a rename of it to `new_path` moves them.
  [[nodiscard]] std::vector<Move> moves_of(Node node, const std::string& new_path) const;
  // Whether the rename may happen, `replaced` (a node at the new path, if
  // any) leaving: room for the entries the moved files fill there, and for
  // their bytes where the archive to be written then puts them.
  [[nodiscard]] std::error_code may_move(Node node, const std::string& new_path,
                                         std::optional<Node> replaced,
                                         const std::vector<Move>& moves);
  // After the table has moved them (and `replaced` was removed).
  void moved(const std::vector<Move>& moves);

 private:
  // The archive to be written's last entry: a file of the folder, or, for an
  // entry the folder does not show, just its size.
  struct LastEntry {
    std::optional<Node> file;
    std::uint64_t size = 0;
  };
  // Which file is at a path, as the folder has it now or would after a rename.
  using FileAt = std::function<std::optional<Node>(const std::string&)>;
  [[nodiscard]] bool appended_at(const std::string& path) const;
  void place(Node file);
  [[nodiscard]] LastEntry find_last(const std::set<Node>& appended, const FileAt& file_at) const;
  [[nodiscard]] const LastEntry& last_entry();
  [[nodiscard]] std::uint64_t size_of(const LastEntry& last) const;
  // The bytes a live file puts in the archive to be written from `path`,
  // where it fills `places` entries: those of its own entries, carried as
  // they are, while it is an archive's file unchanged at its own path; else
  // its bytes in each place.
  [[nodiscard]] std::uint64_t bytes_at(Node file, std::uint32_t places,
                                       const std::string& path) const;
  [[nodiscard]] std::uint64_t counted(Node file) const;

  NodeTable* nodes_;
  std::uint64_t entries_ = 0;
  std::uint64_t data_size_ = 0;
  std::unordered_map<Node, std::uint64_t> own_bytes_;  // an archive's file: its entries' sizes
  std::unordered_set<Node> changed_;                   // written or resized
  std::unordered_map<Node, std::uint64_t> counted_;    // what data_size_ counts of each file
  std::set<Node> appended_;                            // in the order they were made
  std::optional<LastEntry> last_;  // found when first asked after a file came, moved or went
};

// Whether an archive of `count` entries and `data` bytes of entry data,
// `last` of them in its last entry, breaks a limit of the format.
bool past_limits(std::uint64_t count, std::uint64_t data, std::uint64_t last);

}  // namespace tovrik::mount
