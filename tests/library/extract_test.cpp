// The library's extraction and unpacking, asked in-process, against an
// archive that another process shrinks after its table was read.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The bytes an entry's table promised are gone: extraction names the entry
// and leaves nothing of it (an old file stays whole, no temporary file stays);
// unpacking loses it with what tovrik says, and its file holds what arrived.
TEST(Extraction, FindsAnArchiveThatShrankWhileOpen) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  const std::string first = random_bytes(3000, 51);
  const std::string second = random_bytes(400000, 52);  // more than one read-ahead
  const std::string whole = build_archive({{"first", first}, {"second", second}});
  write_file(path, whole);
  const Archive archive(path);
  const std::size_t kept = whole.size() - second.size() + 1000;  // 1000 bytes of the second
  fs::resize_file(path, kept);
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  write_file(out / "second", "old");
  Destination destination(out);
  for (const bool keep_none : {false, true}) {
    SCOPED_TRACE(keep_none ? "a new file" : "over an existing file");
    if (keep_none) {
      fs::remove(out / "second");
    }
    try {
      archive.extract(archive.entry(1), destination, {});
      ADD_FAILURE() << "extracted";
    } catch (const Error& failed) {
      EXPECT_EQ(failed.what(), std::string("second: Input/output error"));
    }
    EXPECT_EQ(snapshot(out), (keep_none ? Files{} : Files{{"second", "old"}}));
  }
  EXPECT_EQ(archive.extract(archive.entry(0), destination, {}), Archive::Extracted::written);
  EXPECT_EQ(snapshot(out), (Files{{"first", first}}));

  const fs::path here = fs::current_path();
  fs::current_path(out);
  ReadAhead buffer;
  const Classified unpacked = archive.unpack(archive.entry(1), buffer);
  fs::current_path(here);
  EXPECT_EQ(unpacked.fate, Fate::cut_short);
  EXPECT_EQ(unpacked.reason, "archive ends inside entry data");
  EXPECT_EQ(read_file(out / "second"), second.substr(0, 1000));
}

}  // namespace
}  // namespace tovrik::testing
