// Where a writable mount keeps what was written: a private folder beside the
// archive (.tovrik-mount-XXXXXX, 0700), one sparse file per changed file named
// by its node, holding just the ranges written to it, at their own offsets.
// The rest of a changed file's bytes are its entry's (its first `kept` bytes)
// or zeros. The folder's file 'paths' says, a line per change, which path
// each scratch file is at ("NODE\tPATH"; the last line of a node counts, and
// an empty PATH is a file removed while still open), so a mount killed before
// its commit leaves a folder the user can read.
//
// The store removes its files and the folder when it goes, unless told to
// keep them; on every failure path of the mount that is what happens. Safe
// for concurrent reads while nothing changes it (the file system guards it).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "mount/node_table.hpp"

namespace tovrik::mount {

// Disjoint byte ranges [start, end), none touching another.
class RangeSet {
 public:
  void add(std::uint64_t start, std::uint64_t end);
  // Keeps only what lies below `size`.
  void cut(std::uint64_t size);
  [[nodiscard]] bool empty() const { return ranges_.empty(); }
  [[nodiscard]] std::uint64_t bytes() const;
  [[nodiscard]] const std::map<std::uint64_t, std::uint64_t>& ranges() const { return ranges_; }

 private:
  std::map<std::uint64_t, std::uint64_t> ranges_;  // start -> end
};

// A changed file's bytes: its entry's first `kept` bytes, with the ranges in
// `written` (from its scratch file) over them, and zeros everywhere else.
struct Content {
  std::uint64_t kept = 0;
  RangeSet written;
};

// Where the bytes of a stretch of a changed file come from.
struct Piece {
  enum class From : std::uint8_t { scratch, entry, zeros };
  From from = From::zeros;
  std::uint64_t offset = 0;  // in the file (and in the scratch file or entry alike)
  std::uint64_t size = 0;
};
// The pieces of [offset, offset + size), in order, for a file of `file_size` bytes.
std::vector<Piece> pieces_of(const Content& content, std::uint64_t file_size, std::uint64_t offset,
                             std::uint64_t size);

class ScratchStore {
 public:
  // A new folder beside the archive (in the directory its path names).
  // Throws Error naming that directory when it cannot be made.
  // Its note 'archive' names the archive (its file's name).
  static ScratchStore beside(const std::filesystem::path& archive);
  // The folders that earlier mounts of the archive left beside it (a failed
  // or interrupted commit, a killed mount), by path; another user's, and
  // another archive's, are not among them.
  static std::vector<std::filesystem::path> left_beside(const std::filesystem::path& archive);
  ScratchStore(ScratchStore&& other) noexcept;
  ScratchStore& operator=(ScratchStore&&) = delete;
  ScratchStore(const ScratchStore&) = delete;
  ScratchStore& operator=(const ScratchStore&) = delete;
  ~ScratchStore();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  [[nodiscard]] std::filesystem::path file_path(Node node) const;

  // Whether a file's bytes are no longer simply its entry's.
  [[nodiscard]] bool changed(Node node) const { return contents_.contains(node); }
  [[nodiscard]] const Content& content(Node node) const { return contents_.at(node); }
  // Every changed file.
  [[nodiscard]] std::vector<Node> changed_files() const;

  // A file's bytes become its own: its entry's first `kept` bytes, and
  // nothing written yet. Says where it is in 'paths'.
  void change(Node node, std::uint64_t kept, const std::string& path);
  // Writes into a changed file's scratch file; the bytes written (`put`,
  // all of them unless an error says why not) then count.
  std::error_code write(Node node, std::uint64_t offset, std::span<const unsigned char> bytes,
                        std::size_t& put);
  // Reads what was written at [offset, offset + into.size()), which must lie
  // within a written range.
  std::error_code read(Node node, std::uint64_t offset, std::span<unsigned char> into) const;
  // Cuts a changed file to `size` bytes (the bytes past it are zeros from now).
  std::error_code truncate(Node node, std::uint64_t size);
  // A changed file is gone: its scratch file too.
  void forget(Node node);
  // Says in 'paths' where a changed file is now (empty: removed, still open).
  void note_path(Node node, const std::string& path);

  // Fills a changed file's scratch file whole, the bytes that were its
  // entry's read by `read_entry`, so that it alone holds the file.
  using EntryReader =
      std::function<std::error_code(std::uint64_t offset, std::span<unsigned char> into)>;
  std::error_code complete(Node node, std::uint64_t size, const EntryReader& read_entry);

  // A file of the folder's own (such as 'paths' anew, or 'error'), replaced whole.
  void write_note(const std::string& name, const std::string& text) const;
  // How many bytes the folder's disk still takes.
  [[nodiscard]] std::optional<std::uint64_t> available_space() const;

  // Leaves the folder and its files in place when the store goes.
  void keep() { kept_ = true; }

 private:
  struct Folder;  // the library's private folder
  ScratchStore(std::filesystem::path path, std::unique_ptr<Folder> folder);

  std::filesystem::path path_;
  std::unique_ptr<Folder> folder_;
  std::unordered_map<Node, Content> contents_;
  bool kept_ = false;
};

}  // namespace tovrik::mount
