// Runs a whole unpack run on arbitrary bytes as the archive, in a scratch
// directory, and aborts when anything that must always hold does not:
//   - the status is 0, -3 or -4, and standard error names exactly the entries
//     that were lost, in order, one line each;
//   - standard output is the listing of the entries whose records are complete,
//     followed by "read error\n" when the table is cut, and nothing else;
//   - the archive is byte-identical afterwards and nothing was created outside
//     the scratch directory;
//   - every file holds exactly the bytes of the last entry written under its
//     name (the prefix that arrived, or nothing for a size of 2 GiB or more).
// The expected outcome is worked out from the bytes by the tests' model, and
// what the library's classification says of every entry, asked before the
// run, must be exactly what the run then did, reasons included. The
// copy buffer is a few bytes to a few hundred, chosen by the input's length, so
// that small inputs reach every path of the read-ahead and of the streaming
// copy.

#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "fuzz_scratch.hpp"
#include "tovrik/archive.hpp"
#include "unpack/unpack.hpp"
#include "unpack_model.hpp"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;
using tovrik::fuzzing::require;

constexpr const char* archive_name = "archive.arc";

// root/ holds only work/, the run's current directory, which holds the
// archive and whatever the run writes. The fuzzer itself keeps its own
// current directory, where it reads its corpus and writes crash files.
struct Scratch {
  tovrik::fuzzing::Scratch root{"tovrik-fuzz"};
  fs::path work = root.path() / "work";
  Scratch() { fs::create_directory(work); }
};

Files files_in(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    require(entry.is_regular_file() && !entry.is_symlink(), "only regular files are created");
    files[entry.path().filename().string()] = tovrik::fuzzing::read_whole(entry.path());
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  tovrik::fuzzing::empty_folder(scratch.work);
  const std::string archive(reinterpret_cast<const char*>(data), size);
  tovrik::fuzzing::write_whole(scratch.work / archive_name, archive);

  std::ostringstream out;
  std::ostringstream err;
  const fs::path home = fs::current_path();
  fs::current_path(scratch.work);
  // What the library says each entry becomes, asked before the run.
  const tovrik::Archive library_view(archive_name);
  const std::vector<tovrik::Classified> fates = library_view.classify(".");
  const tovrik::UnpackOptions options{.buffer_size = 1 + size % 300};
  const int status = tovrik::unpack(archive_name, out, err, options);
  fs::current_path(home);

  const tovrik::testing::UnpackOutcome expected =
      tovrik::testing::expected_unpack(archive, archive_name);
  require(status == expected.status, "status");
  require(out.str() == expected.out, "listing");
  require(tovrik::testing::err_matches(err.str(), expected.lost),
          "standard error names the lost entries, and only them");
  require(std::distance(fs::directory_iterator(scratch.root.path()), fs::directory_iterator()) == 1,
          "nothing outside the working directory");
  const Files written = files_in(scratch.work);
  require(written == expected.files, "files written");

  // The library's classification is exactly what the run did: the entries it
  // calls lost are the ones named on standard error, in order; every entry it
  // calls written holds its bytes; the table is complete unless the run said
  // "read error".
  std::vector<tovrik::testing::LostEntry> lost;
  for (const tovrik::Classified& c : fates) {
    if (tovrik::is_lost(c.fate)) {
      // A run sees only that an entry's bytes stopped; every other reason
      // it gives is the one predicted, word for word.
      const bool stopped = c.fate == tovrik::Fate::cut_short || c.fate == tovrik::Fate::beyond_end;
      lost.push_back({c.entry.name, stopped ? "archive ends inside entry data" : c.reason});
    }
    if (c.fate == tovrik::Fate::written) {
      const auto file = written.find(fs::path(c.entry.name).lexically_normal().string());
      const std::string bytes =
          c.entry.size == 0 ? ""
                            : archive.substr(static_cast<std::size_t>(c.entry.start), c.entry.size);
      require(file != written.end() && file->second == bytes,
              "the library's written entries are written whole");
    }
  }
  require(tovrik::testing::err_matches(err.str(), lost),
          "the library's lost entries are the ones the run names");
  require(library_view.table_complete() == (status != tovrik::status_read_failure),
          "the library sees the table the run sees");
  return 0;
}
