// tovrik-tool's subcommands, one file each. Each takes its parsed arguments and
// the console, and returns the exit status; an Error thrown ends it with 1.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "console.hpp"
#include "selection.hpp"
#include "tovrik/gather.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

// What list and test look at: the archive, and its entries the NAMEs pick
// (every entry without NAMEs); one JSON document instead of text.
struct LookRequest {
  std::string archive;
  NameChoice choice;
  // The run whose fates are told: extract into an empty directory (none
  // given), extract -C directory [-k], or with unpacker, tovrik here.
  std::string directory;
  bool keep = false;
  bool unpacker = false;
  bool json = false;
  bool verbose = false;      // test: each sound entry named too; list: the table, as without it
  bool human_sizes = false;  // list: sizes as ls -h shows them
  bool names_only = false;   // list: the names alone, one per line
  bool null_ended = false;   // with names_only: each name as it is, ended by a NUL byte
};

// Lists the entries and what the request's run does with them; writes
// nothing.
int list(const LookRequest& request, const Console& console);

// The run a list or test request tells of, as the library classifies it.
Archive::ClassifyOptions judged_run(const LookRequest& request);

// What the request's run does with the entries the NAMEs pick, in table
// order; missing is set when a NAME picks none (and it is named).
std::vector<Classified> classify_picked(const Archive& archive, const LookRequest& request,
                                        const Console& console, bool& missing);

// Says only the problems: 0 exactly when the request's run would write every
// entry (of those picked) in full.
int test(const LookRequest& request, const Console& console);

struct ExtractRequest {
  std::string archive;
  std::string directory = ".";
  bool keep = false;
  bool verbose = false;
  bool to_output = false;  // the bytes to standard output, nothing to disk
  unsigned jobs = 0;       // threads; 0: the library's default
  NameChoice choice;       // no NAMEs: every entry
  // Leading folders left out of each path; an entry with no more is skipped.
  std::size_t strip_components = 0;
};
int extract(const ExtractRequest& request, const Console& console);

// The files create and update pack: FILEs and folders (every regular file
// below), relative to directory when one is given, less the excluded; list
// names a file of further FILEs, one per line ("-" for standard input). A
// path that cannot become an entry stops the command before anything is
// written, unless skip_unfit packs the rest.
struct PackRequest {
  std::string archive;
  std::vector<std::string> files;
  std::string list;
  bool list_null_ended = false;  // its names end in NUL bytes, not lines
  std::string directory;
  Excludes excludes;
  bool skip_unfit = false;
  bool verbose = false;  // each file's entry named once the archive holds it
  unsigned jobs = 0;     // threads reading files ahead; 0: the library's default
};

// A writer for create and update as the request asks: the leftovers of
// earlier runs removed and named, and the options its commit takes: its
// threads, and with skip_unfit, a file that cannot be packed at commit
// (unreadable, or changed while being packed) left out and named on the
// console.
// With verbose, packed gathers the names of the files' entries, for
// list_packed once the commit is done.
Writer::CommitOptions prepare(const Writer& writer, const PackRequest& request,
                              const Console& console, std::vector<std::string>& packed);
// The options alone, for a writer that writes to standard output (which
// leaves no temporary beside any archive).
Writer::CommitOptions commit_options(const PackRequest& request, const Console& console,
                                     std::vector<std::string>& packed);
// -v: the names packed, one a line; on standard error when the archive went
// to standard output.
void list_packed(const std::vector<std::string>& packed, const PackRequest& request,
                 const Console& console);

// Writes ARCHIVE anew with one entry per file, in the order given, named by
// the path as given.
int create(const PackRequest& request, const Console& console);

// Each file replaces the bytes of every entry that unpacks to the same file
// (by any spelling, link or hard link), in place and under the entry's name;
// a file no entry unpacks to is appended. Every other entry is carried over
// exactly.
int update(const PackRequest& request, const Console& console);

// Shows the archive as a folder at DIR until it is unmounted: what extract
// would write into an empty directory; read-only, or with writable changes
// committed to the archive in one step at unmount. In the background unless
// foreground. Where the system has no FUSE, mount_available() is false and
// there is no such subcommand.
struct MountRequest {
  std::string archive;
  std::string directory;
  bool foreground = false;
  bool writable = false;  // changes are committed to the archive at unmount
  bool cover = false;     // -o nonempty: DIR may hold files, or be a mount point
  bool strict = false;    // -o strict: modes refused, times let be (none kept until unmount)
};
bool mount_available();
int mount(const MountRequest& request, const Console& console);
// Unmounts the archive mounted at directory, waits until its changes are
// committed, and ends as the mount did: its status and its message.
int unmount(const std::string& directory, const Console& console);

// Removes every entry each NAME picks; a NAME that picks none changes nothing.
// With verbose, names each entry taken out once the archive is written.
int remove(const std::string& archive, const NameChoice& choice, bool verbose,
           const Console& console);

// create's @IN: the files of another archive (any libarchive reads), each
// name or size it refuses, and each link or special file it leaves out,
// named on the console as gather names a path. add_to adds the files to a
// writer, in the archive's order, read from it again at commit. Where the
// build has no libarchive (Windows), it throws Error naming IN, with the way
// round.
struct ForeignFiles {
  std::size_t count = 0;  // the files add_to adds
  std::size_t unfit = 0;  // of those named, the ones that stop create without --skip-unfit
  std::function<void(Writer& writer)> add_to;
};
ForeignFiles read_foreign(const std::string& in, const PackRequest& request,
                          const Console& console);

// export: the entries extract would write (into an empty directory), in
// table order, to OUT ("-": standard output) in the format --format names
// or OUT's suffix says (tar for standard output); the others named, status
// 1. OUT is written whole before it takes its place.
struct ExportRequest {
  std::string archive;
  std::string out;
  std::string format;  // a word export_format_words() lists; empty: by OUT's suffix
  bool store = false;  // zip: stored, not deflated
  bool verbose = false;
};
int export_archive(const ExportRequest& request, const Console& console);
// The formats --format takes, for its help.
std::string export_format_words();

// The files a PackRequest stands for, each left-out path named on the
// console; nothing when one cannot become an entry and skip_unfit is not
// given.
std::optional<Gathered> gather(const PackRequest& request, const Console& console);
// What create packs, in the order the command line gives it: each run of
// FILEs and folders gathered (the -T LIST's after the last), and each @IN's
// files; nothing when a path or a file inside an IN cannot become an entry
// and skip_unfit is not given (each is named).
struct Packing {
  struct Part {
    std::vector<FoundFile> files;
    std::optional<ForeignFiles> foreign;
  };
  std::vector<Part> parts;
  std::size_t count = 0;  // the entries they make
  void add_to(Writer& writer) const;
};
std::optional<Packing> gather_packing(const PackRequest& request, const Console& console);
// Whether a FILE operand stands for another archive's files ("@x.zip"; "@"
// alone is a file of that name).
bool is_foreign(std::string_view operand);

// Throws Error naming the archive, with the count, when it cannot hold
// `count` entries: before anything is written.
void check_count(const PackRequest& request, std::size_t count);

}  // namespace tovrik::tool
