// The library's extraction and unpacking, asked in-process, against an
// archive that another process shrinks after its table was read.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Counts what is written to it, and fails once more than a mebibyte came.
class CountingBuffer final : public std::streambuf {
 public:
  std::size_t written = 0;

 protected:
  std::streamsize xsputn(const char* /*bytes*/, std::streamsize size) override {
    written += static_cast<std::size_t>(size);
    return written > (std::size_t{1} << 20U) ? 0 : size;
  }
  int_type overflow(int_type c) override {
    return xsputn(nullptr, 1) == 1 ? c : traits_type::eof();
  }
};

// An entry tovrik would not unpack (2 GiB or more) is refused before one
// byte of it is written out, whatever the stream takes.
TEST(Extraction, CopiesNothingOfAnEntryOf2GiB) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "big.arc";
  constexpr std::uint32_t size = std::uint32_t{1} << 31U;
  write_file(path, build_raw_archive({.records = {{"big", 0}}, .end_offset = size, .data = ""}));
  fs::resize_file(path, fs::file_size(path) + size);  // sparse
  const Archive archive(path);
  CountingBuffer counted;
  std::ostream out(&counted);
  EXPECT_THROW(archive.copy_to(archive.entry(0), out), Error);
  EXPECT_EQ(counted.written, 0U);
}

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
