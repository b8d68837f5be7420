// A file written whole before it takes its path's place, as a writer
// replaces an archive: for a program that writes a file of its own making
// (an archive exported to another format).
//
//   tovrik::ReplacingFile out("assets.tar");
//   out.write(bytes.data(), bytes.size());
//   out.commit();
//
// The bytes go to a private temporary file in the directory the path leads
// to (where a symbolic link points, so that the link stays), unnamed where the
// file system makes such files. commit() gives it the replaced file's owner
// and permission bits (a new file's bits where nothing was there) and renames
// it over the path: the path holds the old file or the whole new one, also
// when the disk fills or the run is interrupted. Where it replaces a file,
// it is flushed to the disk first and the directory after, so that not even
// a power loss takes the old file without the new one; a file new there is
// not waited for, as tar's output is not. A ReplacingFile destroyed before
// commit() leaves nothing.
//
// One thread at a time.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace tovrik {

class ReplacingFile {
 public:
  // Makes the temporary. Throws Error naming the path when something other
  // than a regular file is there ("Is a directory", "not a regular file"),
  // when the file there may not be replaced, or when its directory cannot be
  // written.
  explicit ReplacingFile(const std::filesystem::path& path);
  ReplacingFile(ReplacingFile&&) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) noexcept;
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  ~ReplacingFile();

  // Adds bytes at the end. Throws Error naming the path when they cannot be
  // written (the disk is full, a size limit), or after commit().
  void write(const void* bytes, std::size_t size);
  // Puts the whole file in the path's place. Throws Error naming the path;
  // the old file is then as it was. Once only.
  void commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovrik
