// Another archive's files as entries to pack (create's @IN): any archive
// libarchive reads (tar and pax, cpio, zip, 7z, ar, ISO 9660, and their
// compressions), its regular files in its order, each judged as a file on
// disk is judged, and read again at commit straight from the archive,
// never extracted.
//
//   convert::ForeignArchive in("assets.zip", {.excludes = {"*.tmp"}});
//   for (const tovrik::LeftOut& out : in.left_out()) { ... }
//   in.add_to(writer);   // before writer.commit()
//
// The archive must be a regular file: it is read twice, first for its names
// and sizes (the table comes first), then for the bytes, in order, and both
// times it must be the one version of itself that was opened (the same file,
// size and times), or commit stops with Error(ARCHIVE, "changed while being
// packed").
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tovrik/gather.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::convert {

struct ForeignOptions {
  // Patterns of entry names to leave out silently, as GatherOptions has them.
  std::vector<std::string> excludes;
};

class ForeignArchive {
 public:
  // Opens the archive and reads its headers through. Throws Error naming
  // the archive when it cannot be opened, is not a regular file, or is no
  // archive libarchive reads or a damaged one (libarchive's words).
  ForeignArchive(const std::filesystem::path& path, const ForeignOptions& options);
  ForeignArchive(ForeignArchive&& other) noexcept;
  ForeignArchive& operator=(ForeignArchive&& other) noexcept;
  ForeignArchive(const ForeignArchive&) = delete;
  ForeignArchive& operator=(const ForeignArchive&) = delete;
  ~ForeignArchive();

  // What gives no entry, in the order met: a name or a size the format
  // refuses (unfit, as a file on disk would be), and a symbolic or hard
  // link, a device, a FIFO or a socket, which is named and left out by rule
  // (not unfit). Folders give nothing and are not named; their files are.
  [[nodiscard]] const std::vector<LeftOut>& left_out() const;
  // How many files it adds.
  [[nodiscard]] std::size_t file_count() const;
  // Adds every file to the writer, in order, as a source read from the
  // archive at commit (a commit that writes again, to leave files out, reads
  // it again from the start). The sources keep what they read from alive
  // past this object.
  void add_to(Writer& writer) const;

 private:
  struct Member {
    std::string name;
    std::uint64_t size = 0;
    std::size_t header = 0;  // which header of the archive it is, from 0
  };
  struct Stream;
  std::shared_ptr<Stream> stream_;
  std::vector<Member> files_;
  std::vector<LeftOut> left_out_;
};

}  // namespace tovrik::convert
