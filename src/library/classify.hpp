// An entry's fate, decided here and nowhere else: by its name, by its bytes,
// and by what the file system will answer when its file is opened as tovrik
// opens it. Every reason is worded here once. Private to the library.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>

#include "format/safe_name.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "tovrik/archive.hpp"

namespace tovrik::classify {

struct Verdict {
  Fate fate = Fate::written;
  std::string reason;
};

// What unpacking says of an entry whose copy came up short: a run sees only
// that the bytes stopped.
inline constexpr std::string_view ends_inside_data = "archive ends inside entry data";

// An entry whose name designates the archive itself, which is never written.
Verdict the_archive();

// What an entry's name alone decides, as name_refusal judges it (the one
// judgement of a name): the fate of an empty or unsafe name, or one the file
// system cannot hold; or that only a directory can have the name ("t/",
// "u/."), whose fate the file system decides (the open fails as the
// directory it would be in says). Neither, when a file of that name may be
// opened. (A stored name holds no NUL and no 13th byte.)
struct NameVerdict {
  std::optional<Verdict> refused;
  bool directory_only = false;
};
NameVerdict by_name(std::string_view name);

// The fate of an entry of this size: one of 2 GiB or more is not unpacked.
std::optional<Verdict> by_size(std::uint64_t size);

// The fate the entry's bytes decide once its file is open (a size of 2 GiB or
// more, a start beyond the end, too few bytes), or nothing when all are there.
std::optional<Verdict> by_data(const Entry& entry, std::uint64_t archive_size);

// The fate of a file that could not be opened for writing, by the system's
// reason, which is the verdict's reason word for word.
Verdict by_open_failure(std::error_code error);

// The file an entry lands in, the same for every spelling of it: an existing
// file by its identity; a new one by its directory's identity and its name.
struct FileKey {
  platform::FileIdentity identity;
  std::string name;  // empty for an existing file
  friend bool operator==(const FileKey&, const FileKey&) = default;
  friend bool operator<(const FileKey& a, const FileKey& b) {
    return std::tie(a.identity, a.name) < std::tie(b.identity, b.name);
  }
};

struct Landing {
  std::optional<Verdict> refused;  // why the open will not give a writable file
  std::optional<FileKey> key;      // the file it opens, wherever the system can tell
  // For a directory on the way that does not exist: its first missing part
  // (where a link there leads, for a dangling one), as a file's key. Where an
  // earlier entry of the run makes a file of that name, a POSIX open meets a
  // file, not nothing ("Not a directory").
  std::optional<FileKey> blocked_by;
};

// Whether each directory lets this process make a file, asked once per
// directory by whoever asks of many entries: on Windows the asking makes and
// removes a file. Not for use by several threads at once.
class CreatableDirectories {
 public:
  std::error_code check(const platform::Directory& directory,
                        const platform::FileIdentity& identity);

 private:
  std::map<platform::FileIdentity, std::error_code> known_;
};

// What opening target for writing will do, asked before it is done: links at
// its end followed as the open follows them (a dangling one creates the file
// it points to), the existing file's identity compared with the archive's,
// what kind of file it is, and the permissions of this process (for a new
// file, its directory's, as `directories` knows them). A name only a
// directory can have (directory_only) is opened as no file.
Landing by_file_system(const platform::Path& target,
                       const std::optional<platform::FileIdentity>& archive, bool directory_only,
                       format::NameRules rules, CreatableDirectories& directories);

// Why an entry cannot be extracted whole (its name, a name only a directory
// can have, its bytes), or nothing.
std::optional<Verdict> for_extraction(const Entry& entry, std::uint64_t archive_size);

// Whether an entry of this fate creates or empties its file, so that a later
// entry of the same file replaces what it left.
bool opens_file(Fate fate);

}  // namespace tovrik::classify
