// tovrik's library: opens an archive, reads its table as far as it goes, and
// says for every entry what unpacking it in a directory would do, before
// anything is written; unpacks entries as tovrik does, and extracts them
// safely.
//
//   tovrik::Archive archive("game.arc");
//   for (const tovrik::Classified& c : archive.classify(".")) { ... }
//
// Names are byte strings, as the archive holds them. Every failure is thrown
// as tovrik::Error (error.hpp). An Archive is used from one thread at a time.
// The public headers need C++17.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovrik/error.hpp"

namespace tovrik {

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
  replaced,         // written in full, then replaced by a later entry of the same file
  empty_name,       // skipped: the empty name names no file
  unsafe_name,      // skipped: the name could reach outside the directory, or a device or stream
  the_archive,      // skipped: the name designates the archive itself
  unholdable_name,  // lost: the file system cannot hold the name as given
  no_directory,     // lost: the name's directory does not exist, or is no directory
  is_directory,     // lost: the name is a directory
  cannot_open,      // lost: the file cannot be opened for writing (permissions, a link loop)
  too_large,        // lost: a size of 2 GiB or more (the file is left empty)
  beyond_end,       // lost: the entry starts at or beyond the archive's end
  cut_short,        // lost: only `present` of its `size` bytes are in the archive
  write_failed,     // lost: writing the file failed (only an unpacking meets this)
};

bool is_skipped(Fate fate);
bool is_lost(Fate fate);
// A fixed word for scripts: "written", "replaced", "empty-name", "unsafe-name",
// "the-archive", "unholdable-name", "no-directory", "is-directory",
// "cannot-open", "too-large", "beyond-end", "cut-short", "write-failed".
std::string_view fate_word(Fate fate);

struct Classified {
  Entry entry;
  Fate fate = Fate::written;
  std::optional<std::uint32_t> replaced_by;  // the later entry that rewrites the same file
  std::string reason;                        // why, for a fate that skips or loses the entry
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

 private:
  friend class Archive;
  struct State;
  std::unique_ptr<State> state_;
};

class Archive {
 public:
  struct Options {
    // Entry data is read through one buffer of this size; small entries
    // that lie together share one read of it.
    std::size_t buffer_size = std::size_t{256} * 1024;
  };
  // Opens the archive and reads its table as far as the file holds it (a
  // short or failed read only ends the table); throws Error when the file
  // cannot be opened.
  explicit Archive(const std::filesystem::path& path);
  Archive(const std::filesystem::path& path, const Options& options);
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // The entries whose records are complete, in table order.
  [[nodiscard]] const std::vector<Entry>& entries() const;
  // False when the archive ends inside its entry count or its table; then
  // table_error() says why when a read failed ("Is a directory", "Illegal
  // seek") rather than the file ending.
  [[nodiscard]] bool table_complete() const;
  [[nodiscard]] std::error_code table_error() const;
  // What is wrong with the table, in words ("the table is cut short after 2
  // entries", or the failed read's reason); empty when it is complete.
  [[nodiscard]] std::string table_problem() const;
  [[nodiscard]] std::uint64_t file_size() const;
  [[nodiscard]] const std::filesystem::path& path() const;

  // Reads up to `size` bytes of the entry into `into`, from position `from`
  // within it; fewer only at the entry's or the file's end. Returns how many
  // arrived. Throws Error when a read fails or the archive is closed.
  std::size_t read(const Entry& entry, std::uint64_t from, unsigned char* into,
                   std::size_t size) const;
  // Lets go of the file; the entries stay, but nothing more can be read.
  void close();

  // What `tovrik ARCHIVE`, run in directory now, would do with each entry:
  // the file system is asked as tovrik's open will ask it (links followed,
  // the permissions of this process), and entries that land in one file,
  // under any spelling, link or hard link, replace each other.
  [[nodiscard]] std::vector<Classified> classify(const std::filesystem::path& directory) const;

  // The entries that unpacking in directory would write to the file at
  // `file` (a path as the command line gives it): the same file under any
  // spelling ("./a" for "a"), through links or hard links, by index.
  [[nodiscard]] std::vector<std::uint32_t> entries_of_file(
      const std::filesystem::path& file, const std::filesystem::path& directory) const;

  // Unpacks one entry as tovrik does, into the current directory: the file
  // of its name opened as any program opens it (links followed, created or
  // emptied), never the archive itself. Returns its fate: written, skipped,
  // or lost with the reason. Throws nothing for a lost entry.
  Classified unpack(const Entry& entry) const;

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

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrik
