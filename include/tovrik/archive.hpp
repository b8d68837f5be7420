// tovrik's library: opens an archive, reads its table as far as it goes, and
// says for every entry what unpacking it in a directory would do, before
// anything is written; and extracts entries safely.
//
//   tovrik::Archive archive("game.arc");
//   for (const tovrik::Classified& c : archive.classify(".")) { ... }
//
// Names are byte strings, as the archive holds them. Errors are thrown as
// tovrik::Error, which carries the system's error code where there is one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tovrik {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& reason, std::error_code code = {})
      : std::runtime_error(reason), code_(code) {}
  [[nodiscard]] std::error_code code() const { return code_; }

 private:
  std::error_code code_;
};

// An entry as the table gives it.
struct Entry {
  std::uint32_t index = 0;
  std::string name;           // the name's bytes, at most 12
  std::uint32_t offset = 0;   // as the table holds it
  std::uint32_t size = 0;     // the next record's offset minus this one's, modulo 2^32
  std::uint64_t start = 0;    // where its bytes begin in the file
  std::uint64_t present = 0;  // how many of its bytes the file holds
};

// What unpacking the archive in a directory does with an entry, in the order
// tovrik decides it.
enum class Fate {
  written,          // written in full
  replaced,         // written in full, then replaced by a later entry of the same name
  empty_name,       // skipped: the empty name names no file
  unsafe_name,      // skipped: the name could reach outside the directory, or a device or stream
  the_archive,      // skipped: the name designates the archive itself
  unholdable_name,  // lost: the file system cannot hold the name as given
  no_directory,     // lost: the name's directory part does not exist
  is_directory,     // lost: the name is a directory
  too_large,        // lost: a size of 2 GiB or more (the file is left empty)
  beyond_end,       // lost: the entry starts at or beyond the archive's end
  cut_short,        // lost: only `present` of its `size` bytes are in the archive
};

bool is_skipped(Fate fate);
bool is_lost(Fate fate);
// A fixed word for scripts: "written", "replaced", "empty-name", "unsafe-name",
// "the-archive", "unholdable-name", "no-directory", "is-directory",
// "too-large", "beyond-end", "cut-short".
std::string_view fate_word(Fate fate);

struct Classified {
  Entry entry;
  Fate fate = Fate::written;
  std::optional<std::uint32_t> replaced_by;  // the later entry that rewrites the same file
  std::string reason;                        // for an unholdable name, why
};

// A directory that entries are extracted into, opened once. Every path below
// it is walked from its handle one directory at a time, and no link (or, on
// Windows, reparse point) below it is ever followed, so another process that
// swaps a directory on the way for a link redirects nothing. It remembers the
// directory it last wrote into; use one Destination from one thread at a time.
class Destination {
 public:
  // Opens the directory (links in its own path are followed); throws Error
  // when it cannot be opened or is no directory.
  explicit Destination(const std::filesystem::path& directory);
  Destination(Destination&&) noexcept;
  Destination& operator=(Destination&&) noexcept;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination();

  struct State;  // the library's own

 private:
  friend class Archive;
  std::unique_ptr<State> state_;
};

class Archive {
 public:
  // Opens the archive and reads its table; throws Error when it can't be opened.
  explicit Archive(const std::filesystem::path& path);
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // The entries whose records are complete, in table order.
  [[nodiscard]] const std::vector<Entry>& entries() const;
  // False when the archive ends inside its entry count or its table.
  [[nodiscard]] bool table_complete() const;
  [[nodiscard]] std::uint64_t file_size() const;
  // Lets go of the file; the entries stay, but nothing more can be read.
  // Windows replaces no file that is still open.
  void close();

  // What `tovrik ARCHIVE`, run in directory now, would do with each entry.
  [[nodiscard]] std::vector<Classified> classify(const std::filesystem::path& directory) const;

  struct ExtractOptions {
    bool keep_existing = false;  // leave an existing file alone
  };
  enum class Extracted { written, kept };
  // Writes one entry below the destination, creating the directories of its
  // path. Never writes through a symbolic link or reparse point: one at the
  // entry's path is replaced by the file, one on the way is an error. An
  // existing file is replaced only by a complete new one, through a private
  // temporary file in the same directory. Throws Error with the reason when
  // the entry is not written in full; nothing partial is left then, also when
  // an interrupt ends the process. Promises no durability: nothing is flushed.
  Extracted extract(const Entry& entry, Destination& destination,
                    const ExtractOptions& options) const;
  // The same, into a directory opened for this one entry.
  Extracted extract(const Entry& entry, const std::filesystem::path& directory,
                    const ExtractOptions& options) const;

  struct State;  // the library's own, defined where it is used

 private:
  friend class Writer;  // reads carried-over entries' bytes
  std::unique_ptr<State> state_;
};

}  // namespace tovrik
