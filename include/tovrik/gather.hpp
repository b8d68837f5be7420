// The files a user's paths stand for when they are packed: a file as itself, a
// folder as every regular file below it, each under the entry name its path
// spells, and what cannot become an entry, with the reason.
//
//   tovrik::Gathered found = tovrik::gather_files({"assets"}, {});
//   for (const tovrik::LeftOut& out : found.left_out) { ... out.path, out.reason ... }
//   for (const tovrik::FoundFile& file : found.files) writer.add_file(file);
//
// Every call here may be made from many threads at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrik/names.hpp"

namespace tovrik {

// A regular file to pack: its entry name, where to read it, and which file it
// was when it was found (a writer refuses another one there at add or commit).
struct FoundFile {
  std::string name;
  std::filesystem::path path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

// A path that gives no entry, and why, as messages name it.
struct LeftOut {
  std::string path;
  std::string reason;
  // True for a path that cannot become an entry (a name the format refuses,
  // a file that is missing, unreadable or not a regular file), which stops a
  // create or update unless the user asks to pack the rest. False for what
  // is left out by rule: a link to a folder, which is not followed, and the
  // archive being written.
  bool unfit = true;
  // The rule that refused it, where one did (a name too long, a file too
  // large), for a caller that says the way out.
  std::optional<Problem> problem{};
  // For a file inside another archive (create's @IN): its path there; `path`
  // is then that archive's.
  std::string member{};
};

struct Gathered {
  std::vector<FoundFile> files;   // for each path in the order given; below a folder, by name
  std::vector<LeftOut> left_out;  // in the order met
};

struct GatherOptions {
  // When not empty, the paths are taken relative to this folder (and named
  // without it), as if the command ran there.
  std::filesystem::path directory;
  // Patterns (format/pattern.hpp's, as tovrik::excluded_by applies them) of
  // entry names to leave out, silently; an excluded folder is not read.
  std::vector<std::string> excludes;
  // The archive being written: a file found that is this one is left out.
  std::filesystem::path archive;
};

// The files `paths` stand for. A path that is a regular file, or a link to
// one, is that file under the name the path spells (tovrik::entry_name_of).
// A folder stands for every regular file below it, or link to one, under the
// folder's path joined with the names on the way ("assets/maps/a.bin"), in
// the byte order of those names, so that one tree always gives one archive.
// Folders are read through their handles, so that a folder swapped for a link
// while it is read redirects nothing. A link to a folder, found or given, is
// not followed. Throws only for a path holding a NUL byte (tovrik::Error).
Gathered gather_files(const std::vector<std::filesystem::path>& paths,
                      const GatherOptions& options);

// A file that another archive holds, judged as gather_files judges a file on
// disk: `name` is the entry name that its path there ("./maps/a.bin") is
// stored under ("maps/a.bin"), and `refusal` says why such a file of `size`
// bytes cannot become an entry, in the words a LeftOut gives, or nothing
// when it can.
struct PackedName {
  std::string name;
  std::optional<Refusal> refusal;
};
PackedName judge_packed(std::string_view path, std::uint64_t size);

}  // namespace tovrik
