// Writing an archive: entries in (files from disk, bytes from memory, or
// entries carried over from the archive it replaces), one atomic commit out.
//
//   tovrik::Writer writer("game.arc", tovrik::Archive("game.arc"));
//   for (const tovrik::Entry& e : writer.base()->entries()) writer.carry(e);
//   writer.add_file("notes.txt");
//   writer.commit();
//
// Every entry is checked as it is added, and every refusal is an Error thrown
// by the call that adds it: a name tovrik would not write as a file here
// (tovrik::name_refusal), a file that is missing, not a regular file or the
// archive itself, an entry of 2 GiB or more, a 65,536th entry, or data past
// what the format's offsets reach. So tovrik unpacks whatever a writer adds:
// in a directory that holds the directories of an added entry's name, it
// writes that entry, or a later entry of the same name replaces it.
//
// The new archive is written to a temporary file in the archive's directory
// (where a symbolic link points, so the link stays), flushed, given the old
// archive's owner and permission bits, renamed over it, and the directory
// flushed: the archive is always the old one or the whole new one, also when
// the disk fills or the run is interrupted. Where the file system makes
// unnamed files, the temporary has no name until that rename, so that
// nothing is left whatever ends the process; elsewhere a process ended
// harder (killed, or the power lost) leaves it, held by nobody, and the next
// writer in that directory removes it (remove_abandoned_temporaries).
//
// Life: a writer is filled, then committed once. Every call after commit()
// (whether it succeeded or threw) throws Error(ARCHIVE, "the writer has
// already committed"). A writer is for one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tovrik/archive.hpp"
#include "tovrik/gather.hpp"
#include "tovrik/progress.hpp"

namespace tovrik {

class Writer {
 public:
  explicit Writer(const std::filesystem::path& archive);
  // A writer that carries entries over from base, which it owns from now on
  // and closes before the new archive takes the old one's place (Windows
  // replaces no file that is still open). Throws Error when base cannot be
  // carried over whole: its table is cut short, or an entry is cut short or
  // of 2 GiB or more.
  Writer(const std::filesystem::path& archive, Archive base);
  // Throws the Error that the constructor above would throw for this base,
  // so that a caller can keep an archive the writer would refuse.
  static void check_base(const std::filesystem::path& archive, const Archive& base);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // The archive entries are carried over from, if there is one.
  [[nodiscard]] const Archive* base() const;
  [[nodiscard]] Archive* base();  // to close it early, when nothing will be committed

  // A file's bytes, read at commit, under the name its path spells (less a
  // leading "./": "./a" is stored as "a"), or under the name given. The file must be a regular file
  // (a link to one counts) and not the archive, and at commit still the file it was when added, of
  // the same size; commit refuses one that changed ("changed while being
  // packed").
  void add_file(const std::filesystem::path& file);
  void add_file(std::string_view name, const std::filesystem::path& file);
  // A file gather_files found, under its name; refused as "changed while
  // being packed" when its path now leads to another file.
  void add_file(const FoundFile& file);
  // A file gather_files found, under the name of an entry of the base, in
  // that entry's place: as add_file(file) under entry.name, except that a
  // file left out at commit (CommitOptions::leave_out) gives the entry back its place,
  // carried as it is.
  void replace(const Entry& entry, const FoundFile& file);
  // Bytes held in memory, under the name given.
  void add_bytes(std::string_view name, std::vector<unsigned char> bytes);
  // `size` bytes asked of `read` at commit, in order, a piece at a time:
  // read(position, into, size) fills into[0, size) with the bytes at
  // `position`, or returns why it cannot (commit then throws Error(name, that reason)).
  // For bytes that live in no one file, such as a file pieced together from
  // an entry and the ranges written over it.
  using ByteSource =
      std::function<std::error_code(std::uint64_t position, unsigned char* into, std::size_t size)>;
  void add_source(std::string_view name, std::uint64_t size, ByteSource read);
  // An entry of the base archive, its name and bytes exactly as they are (an
  // unsafe name too: it stays as it was), or its bytes under a new name,
  // checked as any added name.
  void carry(const Entry& entry);
  void carry(const Entry& entry, std::string_view name);

  // Throws the Error that commit() would throw for the archive's place: a
  // path that is not a regular file, or an archive this process may not
  // replace (a read-only file: "Permission denied"; an immutable or
  // append-only one: "Operation not permitted"). For a caller that must
  // refuse before changes are made, such as a writable mount. Safe to call
  // any number of times before commit().
  void check_replaceable() const;

  // Removes the temporary files that writers and extractions of this library
  // made in the archive's directory and that no process holds any more:
  // those of runs ended before they could remove them. Returns their paths
  // (the directory as the archive's path leads to it, joined with each
  // name), for a caller to name them; commit() removes them too, unnamed,
  // unless this was called.
  // Another user's are left, and a directory that cannot be listed gives
  // none.
  std::vector<std::filesystem::path> remove_abandoned_temporaries() const;

  using LeaveOutHandler = std::function<void(const Error& refused)>;
  using PackedHandler = std::function<void(std::string_view name)>;
  struct CommitOptions {
    // The threads that read the added files ahead while commit() writes the
    // archive in order, read as Archive::threads_for reads them (0, the
    // default: Archive::default_threads(); 1: commit's own thread alone).
    // The archive and every refusal are the same on any number.
    unsigned threads = 0;
    // What commit() does with a file that cannot be packed as it was added
    // (it cannot be opened or read, or it changed while being packed): by
    // default commit throws that Error. With a handler, the file is left out
    // instead: the handler hears its Error (on commit's thread), and the
    // archive is written again without it (a file that replaced an entry
    // gives the entry back its place). Bytes, sources and carried entries
    // are never left out.
    LeaveOutHandler leave_out{};
    // Hears, in table order on commit's thread, the name of each entry whose
    // bytes came from a file (added, or in a replaced entry's place), once
    // the archive that holds them is whole: after it has its name (commit),
    // or before its first byte is copied out (commit_to). What a verbose run
    // lists; files left out are not among them.
    PackedHandler packed{};
  };

  // Writes the archive. Throws Error naming the culprit (the archive, a file
  // or an entry) for a failure; the old archive is then as it was. progress,
  // when given, hears of every piece and every entry written (the bytes are
  // the entries' bytes), on this thread; the flush that follows the last
  // entry is not counted. The first form commits with the default options
  // (or those the setters below gave).
  void commit(const ProgressHandler& progress = {});
  void commit(const CommitOptions& options, const ProgressHandler& progress = {});
  // Writes the archive to `out` instead of its path, which then only names
  // it in messages (a pipe, standard output): whole first, in a private
  // temporary file in the system's temporary folder (TMPDIR; unnamed where
  // the file system makes such files, so that nothing is left however the
  // process ends), so that every refusal comes before the first byte; then
  // copied. A failed write of out stops the copy, and out's state says so.
  void commit_to(std::ostream& out, const CommitOptions& options,
                 const ProgressHandler& progress = {});

  // The commit options as they were given before CommitOptions held them.
  [[deprecated("set CommitOptions::threads")]] void set_threads(unsigned threads);
  [[deprecated("set CommitOptions::leave_out")]] void set_leave_out(LeaveOutHandler handler);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrik
