// Runs a whole unpack run on arbitrary bytes as the archive, in a scratch
// directory, and aborts when anything that must always hold does not:
//   - the status is 0, -3 or -4, and standard error is empty exactly when no
//     entry was lost;
//   - standard output is the listing of the entries whose records are complete,
//     followed by "read error\n" when the table is cut, and nothing else;
//   - the archive is byte-identical afterwards and nothing was created outside
//     the scratch directory;
//   - every file holds exactly the bytes of the last entry written under its
//     name (the prefix that arrived, or nothing for a size of 2 GiB or more).
// The expected outcome is worked out here from the bytes, entry by entry.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

#include "archive_fixture.hpp"
#include "format/archive_layout.hpp"
#include "format/safe_name.hpp"
#include "tovrik/unpack.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tovrik::layout;
using Files = std::map<std::string, std::string>;

constexpr const char* archive_name = "archive.arc";

void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// root/ holds only work/, the run's current directory, which holds the
// archive and whatever the run writes. The fuzzer itself keeps its own
// current directory, where it reads its corpus and writes crash files.
struct Scratch {
  fs::path root;
  fs::path work;

  Scratch() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "tovrik-fuzz-XXXXXX").string();
    require(::mkdtemp(pattern.data()) != nullptr, "scratch directory");
    root = pattern;
    work = root / "work";
    fs::create_directory(work);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  void empty() const {
    for (const auto& entry : fs::directory_iterator(work)) {
      fs::remove_all(entry.path());
    }
  }
};

struct Outcome {
  std::string out;
  int status = tovrik::status_success;
  Files files;  // by name, the archive's included
};

Outcome expected_outcome(const std::string& archive) {
  Outcome expected;
  expected.files[archive_name] = archive;
  const auto* bytes = reinterpret_cast<const unsigned char*>(archive.data());
  if (archive.size() < count_size) {
    expected.out = "read error\n";
    expected.status = tovrik::status_read_failure;
    return expected;
  }
  const std::uint16_t count = read_entry_count(bytes);
  bool lost = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (archive.size() < offset_field_end(i + 1)) {
      expected.out += "read error\n";
      expected.status = tovrik::status_read_failure;
      return expected;
    }
    const unsigned char* record = bytes + record_position(i);
    const EntryName name = read_entry_name(record);
    const std::uint32_t offset = read_le32(record + name_size);
    const std::uint32_t size = entry_size(offset, read_le32(record + record_size + name_size));
    expected.out +=
        tovrik::testing::listing(std::string(name.view()), as_signed(offset), as_signed(size));
    if (!tovrik::format::is_safe_name(name.view())) {
      continue;
    }
    const std::string file = fs::path(name.view()).lexically_normal().string();
    if (file == archive_name) {
      continue;
    }
    // The scratch directory has no subdirectories, so only plain names open.
    if (file.find('/') != std::string::npos || file == ".") {
      lost = true;
      continue;
    }
    if (size > 0x7FFFFFFFU) {
      expected.files[file].clear();
      lost = true;
      continue;
    }
    const std::uint64_t start = entry_start(count, offset);
    const std::uint64_t arrived =
        start >= archive.size() ? 0 : std::min<std::uint64_t>(size, archive.size() - start);
    expected.files[file] =
        archive.substr(static_cast<std::size_t>(start < archive.size() ? start : 0),
                       static_cast<std::size_t>(arrived));
    lost = lost || arrived < size;
  }
  expected.status = lost ? tovrik::status_entries_lost : tovrik::status_success;
  return expected;
}

Files files_in(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::directory_iterator(directory)) {
    require(entry.is_regular_file() && !entry.is_symlink(), "only regular files are created");
    std::ifstream file(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(file),
                                               std::istreambuf_iterator<char>()};
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Scratch scratch;
  scratch.empty();
  const std::string archive(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream file(scratch.work / archive_name, std::ios::binary);
    file.write(archive.data(), static_cast<std::streamsize>(archive.size()));
  }

  std::ostringstream out;
  std::ostringstream err;
  const fs::path home = fs::current_path();
  fs::current_path(scratch.work);
  const int status = tovrik::unpack(archive_name, out, err, {});
  fs::current_path(home);

  const Outcome expected = expected_outcome(archive);
  require(status == expected.status, "status");
  require(out.str() == expected.out, "listing");
  require(status == tovrik::status_read_failure ||
              err.str().empty() == (status == tovrik::status_success),
          "standard error names lost entries, and only then");
  require(std::distance(fs::directory_iterator(scratch.root), fs::directory_iterator()) == 1,
          "nothing outside the working directory");
  require(files_in(scratch.work) == expected.files, "files written");
  return 0;
}
