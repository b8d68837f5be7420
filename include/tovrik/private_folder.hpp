// A folder of a program's own, for files that must survive a crash in a
// place the user can find (a writable mount's changes): made new beside a
// path under a fresh name, private to its owner, and every file in it
// reached through the folder's handle by its one-part name, so that another
// process that renames the folder or puts a link in its place redirects
// nothing.
//
//   tovrik::PrivateFolder folder = tovrik::PrivateFolder::make_in(".", ".notes-");
//   folder.write_at("1", 0, bytes.data(), bytes.size(), put);
//
// Nothing here throws but make_in. The const calls may run from many
// threads at once on different files; a file's writes are the caller's to
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tovrik {

class PrivateFolder {
 public:
  // A new folder in `directory` (links in its path are followed), named
  // `prefix` and six fresh letters or digits, that only its owner may enter
  // (0700). Throws Error naming the directory when it cannot be made.
  static PrivateFolder make_in(const std::filesystem::path& directory, std::string_view prefix);
  PrivateFolder(PrivateFolder&&) noexcept;
  PrivateFolder& operator=(PrivateFolder&&) noexcept;
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  ~PrivateFolder();  // leaves the folder and its files where they are

  // The folder's path as it was made (what a message names).
  [[nodiscard]] const std::filesystem::path& path() const;

  // The file `name` of the folder, made (0600) when missing: writes `size`
  // bytes at `offset` (`put` says how many landed), reads exactly `size`
  // (io_error where fewer are there), or cuts or grows it to `size`.
  std::error_code write_at(std::string_view name, std::uint64_t offset, const unsigned char* bytes,
                           std::size_t size, std::size_t& put) const;
  [[nodiscard]] std::error_code read_at(std::string_view name, std::uint64_t offset,
                                        unsigned char* into, std::size_t size) const;
  [[nodiscard]] std::error_code resize(std::string_view name, std::uint64_t size) const;
  // Adds text at the end of the file `name` (made when missing).
  std::error_code append(std::string_view name, std::string_view text) const;
  // The file `name` anew, holding text alone.
  std::error_code replace_whole(std::string_view name, std::string_view text) const;
  std::error_code remove(std::string_view name) const;
  // Removes the folder itself, once the caller has removed its files; its
  // files can no longer be reached then.
  std::error_code remove_folder();
  // How many bytes the folder's file system still takes from this user;
  // nothing where the system does not say (Windows, for a folder).
  [[nodiscard]] std::optional<std::uint64_t> available_space() const;

 private:
  struct State;
  explicit PrivateFolder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tovrik
