// Writing an archive: entries in (files from disk, or entries carried over
// from the archive it replaces), one atomic commit out.
//
//   tovrik::Writer writer("game.arc", tovrik::Archive("game.arc"));
//   for (const tovrik::Entry& e : writer.base()->entries()) writer.carry(e);
//   writer.add_file("notes.txt");
//   writer.commit();
//
// Everything that would make an archive tovrik cannot unpack is refused by
// commit() before anything is written. The new archive is written to a
// temporary file in the archive's directory (where a symbolic link points, so
// the link stays), flushed, given the old archive's owner and permission bits,
// renamed over it, and the directory flushed: the archive is always the old one
// or the whole new one, also when the disk fills or the run is interrupted.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovrik/archive.hpp"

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

  // A file's bytes, under the name its path spells (a relative name of at
  // most 12 bytes that tovrik would write), or under the name given.
  void add_file(const std::filesystem::path& file);
  void add_file(std::string name, const std::filesystem::path& file);
  // Bytes held in memory, under the name given (checked as a file's name is).
  void add_bytes(std::string name, std::vector<unsigned char> bytes);
  // An entry of the base archive, its name and bytes exactly as they are, or
  // its bytes under a new name (checked as a file's name is).
  void carry(const Entry& entry);
  void carry(const Entry& entry, std::string name);

  // Writes the archive. Throws Error naming the culprit (the archive, a file
  // or an entry) for a refusal or a failure; the old archive is then as it
  // was.
  void commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrik
