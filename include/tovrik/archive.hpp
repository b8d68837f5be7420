// tovrik's library: opens an archive, reads its table, and says for every
// entry what unpacking it in a directory would do, before anything is
// written; unpacks entries as tovrik does, and extracts them safely.
//
//   tovrik::Archive::Options options;
//   options.table = tovrik::Archive::Table::whole;  // a cut table is thrown
//   tovrik::Archive archive("game.arc", options);
//   for (const tovrik::Classified& c : archive.classify(".")) { ... }
//
// Names are byte strings, as the archive holds them. Every failure is a
// tovrik::Error (error.hpp), thrown by the call that meets it, except where
// the call goes on past it and hands it over instead: extract_all gives each
// entry's Error to its handler (Outcome::error), and table_problem() the one
// a whole table would have thrown. unpack() answers as tovrik does, with the
// entry's fate: a lost entry is what tovrik leaves, not a failure of the
// call. A rule that says no is a Refusal (names.hpp). No call takes a path
// that holds a NUL byte ("the path holds a NUL byte"). The public headers
// need C++17; options come as one struct per call family, a handler after
// them.
//
// Threads: each call says what may run beside it. In short, the const calls
// of one Archive may be made from many threads at once; close(), moving and
// destroying an Archive may not run beside any other call on it; a
// Destination or a ReadAhead is for one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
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

// "entry 3 (NAME)", as messages name an entry.
std::string entry_label(const Entry& entry);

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
  special_file,     // the name opens a FIFO or a device: what becomes of the bytes is theirs
  kept,             // skipped: extraction that keeps existing files leaves the one there
};

bool is_skipped(Fate fate);
bool is_lost(Fate fate);
// A fixed word for scripts: "written", "replaced", "empty-name", "unsafe-name",
// "the-archive", "unholdable-name", "no-directory", "is-directory",
// "cannot-open", "too-large", "beyond-end", "cut-short", "write-failed",
// "special-file", "kept".
std::string_view fate_word(Fate fate);

struct Classified {
  Entry entry;
  Fate fate = Fate::written;
  std::optional<std::uint32_t> replaced_by;  // the later entry that rewrites the same file
  std::string reason;                        // why, for a fate other than written or replaced
};

// What entry data is copied through: one buffer, which small entries that lie
// together share one read of. It may serve any Archive; give each thread its
// own.
class ReadAhead {
 public:
  static constexpr std::size_t default_size = std::size_t{256} * 1024;
  explicit ReadAhead(std::size_t size = default_size);
  ReadAhead(ReadAhead&&) noexcept;
  ReadAhead& operator=(ReadAhead&&) noexcept;
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead();

 private:
  friend class Archive;
  struct State;
  std::unique_ptr<State> state_;
};

// A directory that entries are extracted into, opened once. Every path below
// it is walked from its handle one directory at a time, and no link (or, on
// Windows, reparse point) below it is ever followed, so another process that
// swaps a directory on the way for a link redirects nothing. It remembers the
// directory it last wrote into and has a ReadAhead of its own: use one
// Destination from one thread at a time (several, into one directory, from
// several threads).
class Destination {
 public:
  // What a directory that does not exist becomes: an error, or made, with
  // its missing parents, each with the mode the creation mask leaves of 0777
  // (as `mkdir -p` makes them).
  enum class Missing { refuse, make };

  // Opens the directory (links in its own path are followed), or makes it
  // first as `missing` says; throws Error when it cannot be opened or made,
  // or is no directory (an existing file is never replaced by one).
  explicit Destination(const std::filesystem::path& directory, Missing missing = Missing::refuse);
  Destination(Destination&&) noexcept;
  Destination& operator=(Destination&&) noexcept;
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
  ~Destination();

  // Extraction removes, from each directory it writes a file in (once per
  // directory), the temporary files that writers and extractions of this
  // library made there and that no process holds any more: those of runs
  // ended before they could remove them (Writer::remove_abandoned_temporaries
  // says which). This hands over the paths removed since it was last asked,
  // the destination's path joined with each path below it. Safe beside
  // extract_all, from its done handler too.
  std::vector<std::filesystem::path> take_removed_temporaries();

 private:
  friend class Archive;
  struct State;
  explicit Destination(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// An archive's bytes when no file holds them that the library could open: a
// program's memory, or a stream the program can seek. An Archive made from a
// Source reads it through read() alone, called from the threads that call
// the Archive.
class Source {
 public:
  Source() = default;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  Source(Source&&) = delete;
  Source& operator=(Source&&) = delete;
  virtual ~Source() = default;

  // How many bytes there are; asked once, as the archive is opened. Sets
  // error when that cannot be told.
  virtual std::uint64_t size(std::error_code& error) = 0;
  // Reads up to `size` bytes at `position` into `into` and returns how many
  // arrived: fewer only at the end, or when reading fails (error says why).
  // Called from many threads at once wherever the Archive's calls may be:
  // a source whose reads share a position must take turns itself.
  virtual std::size_t read(std::uint64_t position, unsigned char* into, std::size_t size,
                           std::error_code& error) const = 0;
};

class Archive {
 public:
  // What opening asks of the table.
  enum class Table {
    as_far_as_it_goes,  // any file that opens; a table that is cut short or cannot be read ends
    readable,           // and throws when no table can be read at all (a directory, a pipe)
    whole,              // and throws when the table is cut short too
  };
  struct Options {
    Table table = Table::as_far_as_it_goes;
  };

  // The entries of the table, decoded from its records as they are asked for
  // (by value): a range to iterate, with size() and [].
  class EntryList {
   public:
    class iterator {
     public:
      using iterator_category = std::input_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Entry;
      iterator() = default;
      Entry operator*() const { return archive_->entry(index_); }
      iterator& operator++() {
        ++index_;
        return *this;
      }
      iterator operator++(int) {
        iterator before = *this;
        ++index_;
        return before;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }
      friend bool operator!=(const iterator& a, const iterator& b) { return a.index_ != b.index_; }

     private:
      friend class EntryList;
      iterator(const Archive* archive, std::uint32_t index) : archive_(archive), index_(index) {}
      const Archive* archive_ = nullptr;
      std::uint32_t index_ = 0;
    };

    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    // Precondition: index < size().
    Entry operator[](std::size_t index) const {
      return archive_->entry(static_cast<std::uint32_t>(index));
    }
    [[nodiscard]] iterator begin() const { return {archive_, 0}; }
    [[nodiscard]] iterator end() const { return {archive_, count_}; }

   private:
    friend class Archive;
    EntryList(const Archive* archive, std::uint32_t count) : archive_(archive), count_(count) {}
    const Archive* archive_;
    std::uint32_t count_;
  };

  // Opens the archive and reads its table, as far as the file holds it or as
  // options.table demands; throws Error naming the archive when the file
  // cannot be opened, or its table is not what was demanded.
  explicit Archive(const std::filesystem::path& path);
  Archive(const std::filesystem::path& path, const Options& options);
  // Reads the archive from source, which it owns from now on, and names it
  // `name` in messages as it names a file by its path. Everything else is as
  // for a file, but no entry's fate is the-archive (no file is the archive),
  // path() is empty, and no writer locks it as the archive it rewrites.
  Archive(std::string name, std::unique_ptr<Source> source);
  Archive(std::string name, std::unique_ptr<Source> source, const Options& options);
  // An archive that comes as a stream, which cannot be read at positions: a
  // pipe or FIFO at `stream`, or standard input for an empty path. Its bytes
  // are first kept, as they come, in a private temporary file in the
  // system's temporary folder (TMPDIR), unnamed where the file system makes
  // such files, which goes with the Archive (and with the process, however it
  // ends, where it is unnamed); then it is read as from a Source named
  // `name`. Throws Error naming `name` when the stream cannot be read or its
  // bytes kept (the temporary folder full: "No space left on device").
  static Archive from_stream(std::string name, const std::filesystem::path& stream,
                             const Options& options);
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // The entries whose records are complete, in table order. The list, like
  // every name_of() view, lives as long as the Archive. These and the table's
  // facts below read only what opening read: safe from many threads at once.
  [[nodiscard]] EntryList entries() const;
  // Precondition: index < entries().size().
  [[nodiscard]] Entry entry(std::uint32_t index) const;
  [[nodiscard]] std::string_view name_of(std::uint32_t index) const;

  // False when the archive ends inside its entry count or its table.
  [[nodiscard]] bool table_complete() const;
  // What is wrong with the table, as the Error that Table::whole throws: it
  // names the archive, and says "the table is cut short after 2 entries" or
  // why a read failed ("Is a directory", with its code). Nothing when the
  // table is complete.
  [[nodiscard]] std::optional<Error> table_problem() const;
  [[nodiscard]] std::uint64_t file_size() const;
  // The path it was opened from, as given; empty for a Source.
  [[nodiscard]] const std::filesystem::path& path() const;
  // The archive as messages name it: its path, or a Source's name.
  [[nodiscard]] const std::string& name() const;

  // The entries of a name as this system's file system compares names: the
  // same bytes, or on Windows the same name in any case (the first call
  // indexes the names once, whichever thread makes it). In table order. Safe
  // from many threads at once.
  [[nodiscard]] std::vector<std::uint32_t> entries_named(std::string_view name) const;
  // The last of them, which is the one extraction leaves; nothing when no
  // entry has the name.
  [[nodiscard]] std::optional<std::uint32_t> last_named(std::string_view name) const;
  // The entries whose stored name matches a shell pattern
  // (tovrik::matches_pattern: the whole name, byte for byte, '/' matched only
  // by itself), in table order. Safe from many threads at once.
  [[nodiscard]] std::vector<std::uint32_t> entries_matching(std::string_view pattern) const;
  // How a NAME that picks entries is read: as a name, or as a shell pattern.
  enum class Pick { name, pattern };
  // The entries a NAME picks, as tovrik-tool's commands pick them (tar's
  // habit), in table order: those of the name (entries_named), or with
  // Pick::pattern those whose name the pattern matches, '*', '?' and sets
  // matching '/' too, as GNU tar's --wildcards do; and in both, every entry
  // below a folder it names or matches ("src" and "s*/a" pick "src/a/x.h").
  // Safe from many threads at once.
  [[nodiscard]] std::vector<std::uint32_t> entries_picked(std::string_view name, Pick pick) const;
  // Every name's last entry, in table order: what extracting every entry
  // leaves.
  [[nodiscard]] std::vector<std::uint32_t> last_of_each_name() const;
  // How many parts the entry's path is extracted as: its folders and its
  // file ("a/./b" is 2), split as the file system here splits it.
  [[nodiscard]] std::size_t path_length(const Entry& entry) const;

  // Reads up to `size` bytes of the entry into `into`, from position `from`
  // within it; fewer only at the entry's or the file's end. Returns how many
  // arrived. Throws Error when a read fails or the archive is closed. Safe
  // from many threads at once (positioned reads share no file position).
  std::size_t read(const Entry& entry, std::uint64_t from, unsigned char* into,
                   std::size_t size) const;
  // Lets go of the file (or the Source, which is destroyed); the entries
  // stay, but nothing more can be read: read, unpack and extract throw from
  // then on. Not beside any other call on this Archive.
  void close();

  // What `tovrik ARCHIVE`, run in directory now, would do with each entry:
  // the file system is asked as tovrik's open will ask it (links followed,
  // the permissions of this process, the modes the run gives the files it
  // makes), and entries that land in one file, under any spelling, link or
  // hard link, replace each other. It only asks: safe from many threads at
  // once, though what it says can only hold while nobody changes directory.
  [[nodiscard]] std::vector<Classified> classify(const std::filesystem::path& directory) const;

  // Which run classify(options) says the fates of.
  struct ClassifyOptions {
    enum class Run {
      // extract() of the last entry of each name, in table order, below
      // `directory` (tovrik-tool extract): it makes the directories of each
      // path and follows no link below the directory. An entry another entry
      // of its name comes after is replaced by the last of them.
      extract,
      // tovrik ARCHIVE run in `directory`: classify(directory) above.
      unpack,
    };
    Run run = Run::extract;
    // For extract: the directory it writes below, as it is now, or empty
    // for an empty directory made for the run (the table alone decides).
    // For unpack: where tovrik runs (empty: the current directory).
    std::filesystem::path directory{};
    bool keep_existing = false;  // for extract: as ExtractOptions::keep_existing
  };
  // What the run would do with each entry, one Classified per entry in table
  // order, in the words the run says them. For extract, an entry is
  // written, replaced, kept, or refused with the reason extract() gives
  // ("not a directory: a", "a symbolic link is on the way: l", "Is a
  // directory", "Permission denied", ...). Throws Error naming the directory
  // when one is given that cannot be opened (a missing one is made by
  // extraction, so it is judged as empty). It only asks; safe from many
  // threads at once.
  [[nodiscard]] std::vector<Classified> classify(const ClassifyOptions& options) const;

  // The entries that unpacking in directory would write to the file at
  // `file` (a path as the command line gives it): the same file under any
  // spelling ("./a" for "a"), through links or hard links, by index. Safe
  // from many threads at once.
  [[nodiscard]] std::vector<std::uint32_t> entries_of_file(
      const std::filesystem::path& file, const std::filesystem::path& directory) const;

  // Unpacks one entry as tovrik does, into the current directory: the file
  // of its name opened as any program opens it (links followed, created or
  // emptied), never the archive itself, its bytes copied through `buffer`.
  // Returns its fate: written, skipped, or lost with the reason. Throws
  // nothing for a lost entry. The second form reads through a buffer of its
  // own. Safe from many threads at once, each with a buffer of its own; they
  // share the current directory, as any program's threads do.
  Classified unpack(const Entry& entry, ReadAhead& buffer) const;
  Classified unpack(const Entry& entry) const;

  // Writes the entry's bytes to out, whatever its name, as far as the archive
  // holds them. Throws Error with the reason extraction gives when the entry
  // is lost: before writing anything for one of 2 GiB or more or one that
  // starts beyond the end; after writing what is there for one cut short. A
  // failed write of out stops it, and out's state says so. Safe from many
  // threads at once, each with an ostream of its own.
  void copy_to(const Entry& entry, std::ostream& out) const;

  struct ExtractOptions {
    bool keep_existing = false;  // leave an existing file alone
    // The threads extract_all may use, as threads_for reads them (0: the
    // default); extract() writes on the calling thread alone.
    unsigned threads = 0;
    // The leading folders left out of every entry's path, as tar's
    // --strip-components takes them: with 1, "a/b/c" is written as "b/c".
    // An entry whose path has no more parts (path_length) is refused: leave it
    // out of those asked for, as tar skips it.
    std::size_t strip_components = 0;
  };
  enum class Extracted { written, kept };
  // Writes one entry below the destination, creating the directories of its
  // path. Never writes through a symbolic link or reparse point: one at the
  // entry's path is replaced by the file, one on the way is an error. An
  // existing file is replaced only by a complete new one, through a private
  // temporary file in the same directory. Throws Error with the reason when
  // the entry is not written in full; nothing partial is left then, also when
  // an interrupt ends the process. Promises no durability: nothing is flushed.
  // Safe from many threads at once into different Destinations.
  Extracted extract(const Entry& entry, Destination& destination,
                    const ExtractOptions& options) const;
  // The same, into a directory opened for this one entry (safe from many
  // threads at once).
  Extracted extract(const Entry& entry, const std::filesystem::path& directory,
                    const ExtractOptions& options) const;

  // What extract() did with one entry: written or kept, or the Error it threw.
  struct Outcome {
    Extracted extracted = Extracted::written;
    std::optional<Error> error;
  };
  using OutcomeHandler = std::function<void(const Entry& entry, const Outcome& outcome)>;
  // Extracts the entries of the indexes (in the order to extract them: table
  // order for what tovrik leaves) below the destination as extract() does,
  // on up to options.threads threads (threads_for: 0 for the default, 1 for
  // this one alone; at most 4 until a file is replaced, as a directory makes
  // new files one at a time), and calls
  // done for each entry in that order, on this thread, as soon as it and
  // those before it are done. What is left on disk and every outcome are those of extracting
  // them one after another: two entries meet only where one's path is the
  // other's or lies below it (below the destination no link is followed),
  // and such entries are always extracted by one thread, in order. The
  // groups are the first parts of the paths, as the file system compares
  // names, and below a first part whose entries all lie deeper, the parts
  // down to the shortest of them, so a folder of files is spread over the
  // threads. (On Windows, where a short name such as "LONGNA~1" can be
  // another spelling of a part, a part with a '~' makes it one thread.) An
  // archive read from a Source is read from those threads too. Each thread
  // works through a handle of the destination's own directory and a
  // read-ahead of its own. An exception from done, or another than Error
  // from an entry, stops the work (the entries under way finish) and comes
  // out of this call. Not beside any other call on this Destination.
  void extract_all(const std::vector<std::uint32_t>& indexes, Destination& destination,
                   const ExtractOptions& options, const OutcomeHandler& done) const;
  // The form that took the threads apart from the options.
  [[deprecated("set ExtractOptions::threads")]] void extract_all(
      const std::vector<std::uint32_t>& indexes, Destination& destination, ExtractOptions options,
      unsigned threads, const OutcomeHandler& done) const {
    options.threads = threads;
    extract_all(indexes, destination, options, done);
  }
  // The threads extract_all is best given here: the processors this process
  // may use, at most 8 (past which a disk gains nothing more).
  static unsigned default_threads();
  // The most threads a caller may ask of extract_all or a Writer's commit.
  static constexpr unsigned most_threads = 256;
  // How every call that takes a number of threads reads it: 0 is the
  // default (default_threads()), 1 the calling thread alone, and more up to
  // most_threads.
  static unsigned threads_for(unsigned asked);

 private:
  friend class Writer;  // which holds a base archive's writer lock
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrik
