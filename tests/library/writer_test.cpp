// The library's writer, asked in-process: what it writes reads back byte for
// byte, an archive carried over whole is the same archive, and what tovrik
// could not unpack is refused with the culprit and the reason before anything
// is written.

#include "tovrik/writer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Entries = std::vector<std::pair<std::string, std::string>>;

// An entry's bytes as the library reads them back, in pieces of a few sizes.
std::string read_back(const Archive& archive, const Entry& entry, std::size_t piece) {
  std::string bytes;
  std::vector<unsigned char> buffer(piece);
  for (std::size_t got = 0; (got = archive.read(entry, bytes.size(), buffer.data(), piece)) > 0;) {
    bytes.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return bytes;
}

TEST(Writer, WritesWhatReadsBackAndCarriesOverWhole) {
  std::mt19937 random(20261224);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ScratchDir dir;
    Entries entries;
    const std::size_t sizes[] = {0, 1, 255, 4096, 70001};
    for (int i = 0, count = 1 + round * 3; i < count; ++i) {
      const std::string name = std::string("f").append(std::to_string(i));
      entries.emplace_back(name,
                           random_bytes(sizes[random() % 5], static_cast<std::uint32_t>(random())));
      write_file(dir.path() / name, entries.back().second);
    }
    const fs::path path = dir.path() / "test.arc";
    {
      Writer writer(path);
      for (const auto& [name, bytes] : entries) {
        writer.add_file(name, dir.path() / name);
      }
      writer.commit();
    }
    const std::string written = read_file(path);
    EXPECT_EQ(written, build_archive(entries));
    {  // closed again before the archive is replaced, as Windows needs
      const Archive archive(path);
      ASSERT_EQ(archive.entries().size(), entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(archive.entries()[i].name, entries[i].first);
        EXPECT_EQ(read_back(archive, archive.entries()[i], 1 + random() % 5000), entries[i].second);
      }
    }
    Writer again(path, Archive(path));
    for (const Entry& entry : again.base()->entries()) {
      again.carry(entry);
    }
    again.commit();
    EXPECT_EQ(read_file(path), written);
  }
}

// An entry carried under a new name keeps its bytes; the new name is checked
// as a file's name is, and a refusal leaves the archive as it was.
TEST(Writer, CarriesAnEntryUnderANewName) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  const std::string before = build_archive({{"a", "one"}, {"../up", "kept"}});
  write_file(path, before);
  {
    Writer writer(path, Archive(path));
    writer.carry(writer.base()->entries()[1]);  // an unsafe name kept as it is
    writer.carry(writer.base()->entries()[0], "d/renamed");
    writer.commit();
  }
  EXPECT_EQ(read_file(path), build_archive({{"../up", "kept"}, {"d/renamed", "one"}}));
  for (const std::string& name : {std::string("../a"), std::string("thirteen.byte")}) {
    Writer writer(path, Archive(path));
    writer.carry(writer.base()->entries()[1], name);
    EXPECT_THROW(writer.commit(), Error) << name;
  }
  EXPECT_EQ(read_file(path), build_archive({{"../up", "kept"}, {"d/renamed", "one"}}));
}

// Bytes from memory sit between files and carried entries as any entry does;
// their names are checked as a file's are.
TEST(Writer, AddsBytesFromMemory) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  const std::string kept = random_bytes(3000, 7);
  const std::string held = random_bytes(70001, 8);
  write_file(path, build_archive({{"a", kept}}));
  {
    Writer writer(path, Archive(path));
    writer.add_bytes("mem", std::vector<unsigned char>(held.begin(), held.end()));
    writer.carry(writer.base()->entries()[0]);
    writer.add_bytes("none", {});
    writer.commit();
  }
  EXPECT_EQ(read_file(path), build_archive({{"mem", held}, {"a", kept}, {"none", ""}}));
  for (const std::string& name :
       {std::string(""), std::string("../a"), std::string("thirteen.byte")}) {
    Writer writer(path);
    writer.add_bytes(name, {1, 2, 3});
    try {
      writer.commit();
      ADD_FAILURE() << name << " was written";
    } catch (const Error& refused) {
      EXPECT_EQ(refused.subject(), name);
      EXPECT_FALSE(refused.code()) << name;  // a refusal, no system error
    }
  }
  EXPECT_EQ(read_file(path), build_archive({{"mem", held}, {"a", kept}, {"none", ""}}));
}

// A base that cannot be carried over whole is refused by check_base as by
// the constructor, and check_base leaves it open and readable.
TEST(Writer, ChecksABaseWithoutTakingIt) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  write_file(path, build_archive({{"a", "whole"}}));
  const Archive whole(path);
  EXPECT_NO_THROW(Writer::check_base(path, whole));
  std::string cut = build_archive({{"a", "whole"}, {"b", "cut short"}});
  cut.resize(cut.size() - 3);
  write_file(path, cut);
  const Archive short_one(path);
  std::string reason;
  try {
    Writer::check_base(path, short_one);
  } catch (const Error& refused) {
    reason = refused.reason();
  }
  EXPECT_NE(reason.find("cannot all be carried over"), std::string::npos) << reason;
  EXPECT_THROW(Writer(path, Archive(path)), Error);
  std::vector<unsigned char> bytes(5);
  EXPECT_EQ(short_one.read(short_one.entries()[0], 0, bytes.data(), bytes.size()), 5U);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "whole");
  try {  // no table at all: the system's reason, not a table cut short
    Writer::check_base(path, Archive(dir.path()));
    ADD_FAILURE() << "a directory was taken as a base";
  } catch (const Error& refused) {
    EXPECT_EQ(refused.code(), std::make_error_code(std::errc::is_a_directory)) << refused.what();
  }
}

// Every refusal names its culprit and says why; the archive is not touched.
TEST(Writer, RefusesWhatTovrikCouldNotUnpack) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  const std::string old = build_archive({{"kept", "12"}});
  write_file(archive, old);
  write_file(dir.path() / "ok", "ok");
  {
    const fs::path big = dir.path() / "big";
    write_file(big, "");
    fs::resize_file(big, std::uintmax_t{1} << 31U);  // sparse: nothing is stored
  }
  const struct {
    const char* what;
    std::string name;
    fs::path file;
    std::string subject;
    std::string reason;
  } cases[] = {
      {"too long", "thirteen.char", dir.path() / "ok", (dir.path() / "ok").string(),
       "name longer than 12 bytes"},
      {"unsafe", "../ok", dir.path() / "ok", (dir.path() / "ok").string(),
       "unsafe name: tovrik would not unpack it"},
      {"empty", "", dir.path() / "ok", (dir.path() / "ok").string(),
       "empty name: tovrik would not unpack it"},
      {"2 GiB", "big", dir.path() / "big", (dir.path() / "big").string(),
       "entry size of 2 GiB or more is not unpacked"},
      {"the archive", "self", archive, archive.string(), "the archive itself"},
      {"missing", "gone", dir.path() / "gone", (dir.path() / "gone").string(),
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Writer writer(archive);
    writer.add_file("a", dir.path() / "ok");
    writer.add_file(c.name, c.file);
    try {
      writer.commit();
      ADD_FAILURE() << "committed";
    } catch (const Error& refused) {
      EXPECT_EQ(refused.subject(), c.subject);
      EXPECT_EQ(refused.reason(), c.reason);
    }
    EXPECT_EQ(read_file(archive), old);
  }
  EXPECT_THROW(Writer(archive).carry(Entry{}), Error);  // nothing to carry from
  write_file(archive, old.substr(0, old.size() - 1));
  try {
    const Writer writer(archive, Archive(archive));
    ADD_FAILURE() << "took an archive that cannot be carried over whole";
  } catch (const Error& refused) {
    EXPECT_EQ(refused.reason(),
              "entry 0 (kept): archive ends inside entry data (1 of 2 bytes present); its "
              "entries cannot all be carried over");
  }
}

// An archive that shrinks under the writer after its table was read is
// found out while its entries are copied, and nothing is replaced.
TEST(Writer, FindsABaseThatShrankWhileBeingCarried) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  const std::string whole = build_archive({{"a", random_bytes(5000, 1)}, {"b", "2"}});
  write_file(archive, whole);
  Writer writer(dir.path() / "new.arc", Archive(archive));
  for (const Entry& entry : writer.base()->entries()) {
    writer.carry(entry);
  }
  fs::resize_file(archive, 100);  // what another process may do meanwhile
  try {
    writer.commit();
    ADD_FAILURE() << "committed";
  } catch (const Error& refused) {
    EXPECT_EQ(refused.what(), std::string("entry 0 (a): changed while being packed"));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "new.arc"));
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tovrik::testing
