// Writing an archive: entries in (files from disk, or entries carried over
// from an open archive), one atomic commit out.
//
//   tovrik::Writer writer("game.arc");
//   writer.add_file("notes.txt");
//   writer.commit();
//
// Everything that would make an archive tovrik cannot unpack is refused by
// commit() before anything is written. The new archive is written to a
// temporary file in the archive's directory (where a symbolic link points, so
// the link stays), flushed, given the old archive's permission bits, renamed
// over it, and the directory flushed: the archive is always the old one or the
// whole new one, also when the disk fills or the run is interrupted.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tovrik/archive.hpp"

namespace tovrik {

class Writer {
 public:
  explicit Writer(const std::filesystem::path& archive);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer();

  // A file's bytes, under the name its path spells (a relative name of at
  // most 12 bytes that tovrik would write), or under the name given.
  void add_file(const std::filesystem::path& file);
  void add_file(std::string name, const std::filesystem::path& file);
  // An entry of an open archive, its name and bytes exactly as they are. The
  // archive must stay open until commit(), which closes it.
  void add_entry(const Archive& from, const Entry& entry);

  // Writes the archive. Throws Error "CULPRIT: REASON" for a refusal or a
  // failure; the old archive is then as it was.
  void commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrik
