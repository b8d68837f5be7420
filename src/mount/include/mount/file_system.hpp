// A mounted archive's folder as a file system of node ids: every operation a
// mount serves, answered with a std::error_code (the POSIX errno a caller
// gives back) and no FUSE types, so all of it is tested without /dev/fuse.
//
// Read-only, nothing changes while mounted and every change is EROFS. A
// writable file system checks each change against the format as it is made
// (capacity.hpp), keeps what was written in its scratch store, and commits
// the new archive through the writer in settle(), after the last request.
//
// A file removed while it is open is still read, written and examined through
// what holds it open, as on any file system (what is written then goes
// nowhere). Thread safety: every call may come from any thread at once;
// reads proceed together, changes one at a time.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "mount/capacity.hpp"
#include "mount/node_table.hpp"
#include "mount/scratch.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::mount {

// Whose the files are, and what they look like: the mounting user's, with
// the modes a new file and directory get, and the archive's time.
struct Looks {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t file_mode = 0644;
  mode_t directory_mode = 0755;
  timespec time{};
  // The modes and times programs set are refused (a mode) or let be (a time),
  // not kept for the session: -o strict.
  bool strict = false;
};

class FileSystem {
 public:
  // Read-only, over the archive.
  FileSystem(Archive archive, const Looks& looks);
  // Writable: the writer's base is the archive shown, and the scratch store
  // where changed files live until settle().
  FileSystem(Writer writer, ScratchStore scratch, const Looks& looks);
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  FileSystem(FileSystem&&) = delete;
  FileSystem& operator=(FileSystem&&) = delete;
  ~FileSystem();

  [[nodiscard]] bool writable() const { return writer_.has_value(); }
  [[nodiscard]] const Archive& archive() const { return nodes_.archive(); }
  // How long a caller may keep names and attributes it was told: as long as
  // it likes read-only, a second while changes are made.
  [[nodiscard]] double cache_seconds() const;

  // ---- reading: any node ever given out (a removed one that is still open too)
  std::error_code attributes(Node node, struct stat& status) const;
  // `found` stays empty for a name the directory lacks.
  std::error_code look_up(Node directory, std::string_view name, std::optional<Node>& found,
                          struct stat& status) const;
  // A directory's listing as it is when opened, read in pieces from
  // `position` on: 0 ".", 1 "..", 2 + k its k-th child by name. `add` takes
  // each name, its node's attributes and the position after it, and says
  // whether it had room.
  std::error_code open_directory(Node directory, std::uint64_t& listing);
  void release_directory(std::uint64_t listing);
  using ListingSink =
      std::function<bool(std::string_view name, const struct stat& status, std::uint64_t next)>;
  std::error_code list(Node directory, std::uint64_t listing, std::uint64_t position,
                       const ListingSink& add) const;
  // `flags` as open(2) has them. Every open is released once.
  std::error_code open(Node node, int flags);
  void release(Node node);
  std::error_code read(Node node, std::uint64_t offset, std::span<unsigned char> into,
                       std::size_t& got) const;
  [[nodiscard]] struct statvfs status() const;
  // Read-only: the files that follow `node` in its folder's listing, which a
  // program going through the folder (find, tar, cat *) reads next, to be
  // handed to the kernel's cache before they are asked for: at most
  // `most_files`, each of 1 to `largest` bytes, `most_bytes` in all. Each
  // file is handed out once (and `node` is marked as read), so a file the
  // kernel asks for itself is not brought again; give_back() one the kernel
  // would not take. Nothing on a writable mount.
  std::vector<Node> files_to_bring(Node node, std::size_t most_files, std::uint64_t largest,
                                   std::uint64_t most_bytes);
  void give_back(Node node);

  // ---- changing: EROFS read-only
  // `put`: how many bytes were written (all, or those before the error).
  std::error_code write(Node node, std::uint64_t offset, std::span<const unsigned char> bytes,
                        std::size_t& put);
  // A file's size changes it; its mode bits and times are kept for the
  // session (the format holds neither: they are gone at unmount), unless
  // Looks::strict, where a mode is refused and times are let be. The owner
  // and group are the mount's user's: set to those, no change; else EPERM.
  struct Change {
    std::optional<mode_t> mode;
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    std::optional<std::uint64_t> size;
    std::optional<timespec> access;  // the times to show
    std::optional<timespec> modify;
  };
  std::error_code change(Node node, const Change& wanted, struct stat& status);
  // A new file is open once, as created; a mode given is kept as change()
  // keeps one (a strict mount gives the usual one).
  std::error_code create(Node directory, std::string_view name, Node& made, struct stat& status,
                         std::optional<mode_t> mode = std::nullopt);
  std::error_code make_directory(Node directory, std::string_view name, Node& made,
                                 struct stat& status, std::optional<mode_t> mode = std::nullopt);
  std::error_code remove_file(Node directory, std::string_view name);
  std::error_code remove_directory(Node directory, std::string_view name);
  std::error_code rename(Node directory, std::string_view name, Node new_directory,
                         std::string_view new_name, bool no_replace);
  // A symbolic or hard link cannot be an entry.
  [[nodiscard]] std::error_code make_link() const;
  // fallocate(2): space made for bytes from offset on, as the capacity
  // allows: the file grows to the end with zeros, or with `keep_size` only
  // the limits are asked. Other modes (punching holes) are EOPNOTSUPP.
  std::error_code allocate(Node node, int mode, std::uint64_t offset, std::uint64_t length);

  // After the last request: writes the new archive when something changed,
  // and removes the scratch folder. Throws Error when the commit fails (the
  // changed files then kept whole in the scratch folder and listed in its
  // 'paths'), or when files at paths no entry can hold were left out (kept
  // there alone; the message sums them up by reason, naming a few). Returns
  // what a person should hear though all went well: the empty folders that
  // an archive cannot keep (or nothing). Once only. progress hears how far
  // the commit has come.
  std::string settle(const ProgressHandler& progress = {});
  [[nodiscard]] std::optional<std::filesystem::path> scratch_path() const;
  // A note in the scratch folder, if there is one (such as 'error').
  void note(const std::string& name, const std::string& text) const;

 private:
  [[nodiscard]] struct stat attributes_of(Node node) const;
  [[nodiscard]] std::error_code directory_of(Node node) const;
  std::error_code child_to_change(Node directory, std::string_view name, Node& found) const;
  std::error_code new_name_in(Node directory, std::string_view name) const;
  std::error_code read_entry(Node node, std::uint64_t offset, std::span<unsigned char> into,
                             std::size_t& got) const;
  std::error_code read_changed(Node node, std::uint64_t offset, std::span<unsigned char> into,
                               std::size_t& got) const;
  void make_changed(Node node);
  std::error_code resize(Node node, std::uint64_t size);
  void remove_node(Node node);
  std::error_code keep_whole(Node node);
  std::string commit_and_keep_left(const ProgressHandler& progress);
  void describe_scratch() const;
  // The folders with no file below, the topmost of each such branch, by path.
  [[nodiscard]] std::vector<std::string> empty_folders() const;

  std::optional<Archive> own_;    // read-only: the archive
  std::optional<Writer> writer_;  // writable: the writer, which holds the archive
  NodeTable nodes_;
  std::optional<Capacity> capacity_;  // writable only
  std::optional<ScratchStore> scratch_;
  Looks looks_;
  // What the session set of a node that the archive does not keep: its mode
  // bits and times (a written file's modify and change times too).
  struct SessionLooks {
    std::optional<mode_t> mode;
    std::optional<timespec> access;
    std::optional<timespec> modify;
    std::optional<timespec> change;
  };
  std::map<Node, SessionLooks> session_;  // under lock_
  void touched(Node node);                // written now: its modify and change times
  // change()'s mode, owner and times, as the session keeps them.
  std::error_code change_looks(Node node, const Change& wanted);
  bool dirty_ = false;  // something to commit
  mutable std::shared_mutex lock_;
  mutable std::mutex listings_lock_;
  // Read-only: by node, whether its bytes went to the kernel or it was read.
  std::vector<std::atomic<bool>> brought_;
  std::map<std::uint64_t, std::vector<Node>> listings_;
  std::uint64_t next_listing_ = 1;
};

}  // namespace tovrik::mount
