// The library's writer, asked in-process: what it writes reads back byte for
// byte, an archive carried over whole is the same archive, and what tovrik
// could not unpack is refused with the culprit and the reason before anything
// is written.

#include "tovrik/writer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "thrown.hpp"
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

// A temporary that a killed run left beside the archive (its name is a
// temporary's, and no process holds it) is removed by the next commit there:
// by remove_abandoned_temporaries, which names it, or else by commit itself.
TEST(Writer, RemovesWhatAKilledRunLeftBesideTheArchive) {
  const testing::ScratchDir dir;
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "asked first" : "by the commit");
    const fs::path left = dir.path() / ".tovrik-0123abcd";
    testing::write_file(left, "a killed run's bytes");
    testing::write_file(dir.path() / ".tovrik-notours", "kept: not a temporary's name");
    Writer writer(dir.path() / "test.arc");
    writer.add_bytes("a", {'1'});
    if (asked) {
      EXPECT_EQ(writer.remove_abandoned_temporaries(), std::vector<fs::path>{left});
    }
    writer.commit();
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(dir.path() / ".tovrik-notours"));
    EXPECT_EQ(testing::read_file(dir.path() / "test.arc"), testing::build_archive({{"a", "1"}}));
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
    EXPECT_THROW(writer.carry(writer.base()->entries()[1], name), Error) << name;
  }
  EXPECT_EQ(read_file(path), build_archive({{"../up", "kept"}, {"d/renamed", "one"}}));
  // An entry of another archive is no entry of the base: past its table, or
  // at an index of it under another name or offset.
  const fs::path other = dir.path() / "other.arc";
  write_file(other, build_archive({{"x", "1"}, {"y", "22"}, {"z", "333"}}));
  const Archive stranger(other);
  write_file(dir.path() / "file", "f");
  const FoundFile found{.name = "file", .path = dir.path() / "file", .device = 0, .inode = 0};
  for (const std::uint32_t index : {0U, 1U, 2U}) {
    for (const bool replacing : {false, true}) {  // an entry replaced by a file, too
      Writer writer(path, Archive(path));
      try {
        if (replacing) {
          writer.replace(stranger.entry(index), found);
        } else {
          writer.carry(stranger.entry(index));
        }
        ADD_FAILURE() << "took entry " << index << " of another archive";
      } catch (const Error& refused) {
        EXPECT_EQ(refused.reason(), "not an entry of the archive carried over from");
      }
    }
  }
  Writer no_base(dir.path() / "new.arc");
  EXPECT_THROW(no_base.replace(stranger.entry(0), found), Error);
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
    try {
      writer.add_bytes(name, {1, 2, 3});
      ADD_FAILURE() << name << " was taken";
    } catch (const Error& refused) {
      EXPECT_EQ(refused.subject(), name);
      EXPECT_FALSE(refused.code()) << name;  // a refusal, no system error
    }
  }
  EXPECT_EQ(read_file(path), build_archive({{"mem", held}, {"a", kept}, {"none", ""}}));
}

// Bytes from a source are asked for in order, piece by piece, at commit; a
// source that fails names its entry, and the archive stays as it was.
TEST(Writer, AddsBytesFromASource) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  const std::string made = random_bytes(3'500'000, 9);  // several pieces
  write_file(path, build_archive({{"a", "1"}}));
  std::uint64_t asked_up_to = 0;
  {
    Writer writer(path, Archive(path));
    writer.carry(writer.base()->entries()[0]);
    writer.add_source("made", made.size(),
                      [&](std::uint64_t position, unsigned char* into, std::size_t size) {
                        EXPECT_EQ(position, asked_up_to);  // in order, none skipped
                        std::memcpy(into, made.data() + position, size);
                        asked_up_to = position + size;
                        return std::error_code{};
                      });
    EXPECT_EQ(asked_up_to, 0U);  // nothing asked before commit
    writer.commit();
  }
  EXPECT_EQ(asked_up_to, made.size());
  const std::string written = build_archive({{"a", "1"}, {"made", made}});
  EXPECT_EQ(read_file(path), written);
  Writer failing(path, Archive(path));
  failing.add_source("broken", 10, [](std::uint64_t, unsigned char*, std::size_t) {
    return std::make_error_code(std::errc::io_error);
  });
  try {
    failing.commit();
    ADD_FAILURE() << "committed";
  } catch (const Error& refused) {
    EXPECT_EQ(refused.subject(), "broken");
    EXPECT_EQ(refused.code(), std::make_error_code(std::errc::io_error));
  }
  EXPECT_EQ(read_file(path), written);
  EXPECT_THROW(Writer(path).add_source("thirteen.byte", 1, {}), Error);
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
  // A path that holds a NUL byte names another file to the system (the part
  // before it): refused before anything is taken, not written there.
  write_file(path, build_archive({{"a", "whole"}}));
  const fs::path cut_at_nul = dir.path() / std::string("x\0y", 3);
  const Archive sound(path);
  for (const std::optional<Error>& refused :
       {thrown_by([&] { Writer::check_base(cut_at_nul, sound); }),
        thrown_by([&] { Writer(cut_at_nul, Archive(path)); })}) {
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason(), "the path holds a NUL byte");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
}

// Every refusal comes from the call that adds the entry, names its culprit and
// says why; nothing is written, and the writer still commits what it took.
TEST(Writer, RefusesWhatTovrikCouldNotUnpackWhenItIsAdded) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  const std::string old = build_archive({{"kept", "12"}});
  write_file(dir.path() / "ok", "ok");
  {
    const fs::path big = dir.path() / "big";
    write_file(big, "");
    fs::resize_file(big, std::uintmax_t{1} << 31U);  // sparse: nothing is stored
  }
  const fs::path ok = dir.path() / "ok";
  const std::string directory_only = "Is a directory: tovrik would not unpack it";
  struct Case {
    std::string name;
    fs::path file;  // empty: the name's bytes are added from memory
    std::string subject;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"thirteen.char", ok, ok.string(), "name is 13 bytes; at most 12"},
      {"../ok", ok, ok.string(), "unsafe name: tovrik would not unpack it"},
      {"", ok, ok.string(), "empty name: tovrik would not unpack it"},
      {std::string("a\0b", 3), ok, ok.string(), "the name holds a NUL byte"},
      {"big", dir.path() / "big", (dir.path() / "big").string(),
       "2147483648 bytes; an entry holds at most 2147483647"},
      {"self", archive, archive.string(), "the archive itself"},
      {"gone", dir.path() / "gone", (dir.path() / "gone").string(), "No such file or directory"},
      {"dir", dir.path(), dir.path().string(), "not a regular file"},
      {"nul", fs::path(std::string("o\0k", 3)), std::string("o\0k", 3),
       "the path holds a NUL byte"},
  };
  for (const std::string name : {"t/", "u/.", ".", "d/", "x/.", "t//", "./."}) {
    cases.push_back({name, ok, ok.string(), directory_only});
    cases.push_back({name, {}, name, directory_only});
  }
  cases.push_back(
      {std::string("a\0b", 3), {}, std::string("a\0b", 3), "the name holds a NUL byte"});
  cases.push_back({"thirteen.char", {}, "thirteen.char", "name is 13 bytes; at most 12"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + " as " + c.name);
    write_file(archive, old);
    Writer writer(archive);
    writer.add_file("a", ok);
    try {
      if (c.file.empty()) {
        writer.add_bytes(c.name, {1, 2, 3});
      } else {
        writer.add_file(c.name, c.file);
      }
      ADD_FAILURE() << "taken";
    } catch (const Error& refused) {
      EXPECT_EQ(refused.subject(), c.subject);
      EXPECT_EQ(refused.reason(), c.reason);
    }
    EXPECT_EQ(read_file(archive), old);
    writer.commit();
    EXPECT_EQ(read_file(archive), build_archive({{"a", "ok"}}));
  }
  write_file(archive, old);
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

// commit_to writes to a stream the bytes commit writes to a file, leaving out
// what the handler leaves out (written again without it), and writes nothing
// at or beside the archive's path, which only names it.
TEST(Writer, CommitsToAStreamWhatItWouldWriteToAFile) {
  const ScratchDir dir;
  write_file(dir.path() / "a", random_bytes(300000, 1));  // read whole, then copied
  write_file(dir.path() / "b", "bee");
  write_file(dir.path() / "gone", "soon");
  Writer writer(dir.path() / "named.arc");
  writer.add_file("a", dir.path() / "a");
  writer.add_file("gone", dir.path() / "gone");
  writer.add_bytes("b", {'b', 'e', 'e'});
  fs::remove(dir.path() / "gone");  // found, then gone: left out at commit
  std::vector<std::string> heard;
  std::ostringstream out;
  writer.commit_to(out, {.threads = 2, .leave_out = [&](const Error& refused) {
                           heard.push_back(refused.subject());
                         }});
  EXPECT_TRUE(out.str() == build_archive({{"a", read_file(dir.path() / "a")}, {"b", "bee"}}));
  EXPECT_EQ(heard, std::vector<std::string>{(dir.path() / "gone").string()});
  EXPECT_FALSE(fs::exists(dir.path() / "named.arc"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
  // Without a handler the file that is gone is refused, before any byte.
  Writer strict(dir.path() / "named.arc");
  strict.add_file("b", dir.path() / "b");
  write_file(dir.path() / "gone", "soon");
  strict.add_file("gone", dir.path() / "gone");
  fs::remove(dir.path() / "gone");
  std::ostringstream nothing;
  EXPECT_THROW(strict.commit_to(nothing, {}), Error);
  EXPECT_EQ(nothing.str(), "");
}

// A writer commits once: after a commit that succeeded, and after one that
// failed, every call is refused, and nothing is written again.
TEST(Writer, CommitsOnce) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  write_file(dir.path() / "f", "file");
  write_file(archive, build_archive({{"kept", "12"}}));
  Writer writer(archive, Archive(archive));
  writer.carry(writer.base()->entry(0));
  writer.add_bytes("b", {'b'});
  writer.commit();
  const std::string committed = build_archive({{"kept", "12"}, {"b", "b"}});
  ASSERT_EQ(read_file(archive), committed);
  Writer failing(dir.path() / "nodir" / "x.arc");
  failing.add_bytes("c", {'c'});
  EXPECT_THROW(failing.commit(), Error);  // no such directory
  fs::create_directory(dir.path() / "nodir");
  for (Writer* spent : {&writer, &failing}) {
    const std::vector<std::pair<std::string, std::function<void()>>> calls = {
        {"commit", [&] { spent->commit(); }},
        {"add_bytes", [&] { spent->add_bytes("d", {'d'}); }},
        {"add_file", [&] { spent->add_file(dir.path() / "f"); }},
        {"add_file, named", [&] { spent->add_file("g", dir.path() / "f"); }},
        {"carry", [&] { spent->carry(Entry{}); }},
        {"add_source",
         [&] {
           spent->add_source("s", 1, [](std::uint64_t, unsigned char*, std::size_t) {
             return std::error_code{};
           });
         }},
        {"check_replaceable", [&] { spent->check_replaceable(); }},
        {"remove_abandoned_temporaries", [&] { spent->remove_abandoned_temporaries(); }},
    };
    for (const auto& [what, call] : calls) {
      SCOPED_TRACE(what);
      const std::optional<Error> refused = thrown_by(call);
      ASSERT_TRUE(refused) << "taken";
      EXPECT_EQ(refused->reason(), "the writer has already committed");
      EXPECT_EQ(fs::path(refused->subject()).filename(), spent == &writer ? "test.arc" : "x.arc");
    }
  }
  EXPECT_EQ(read_file(archive), committed);
  EXPECT_FALSE(fs::exists(dir.path() / "nodir" / "x.arc"));
}

// The limits of an archive are found as entries are added: the 65,536th
// entry, and an entry that would start at 2 GiB, are refused when added.
TEST(Writer, RefusesAnEntryPastTheLimitsWhenItIsAdded) {
  const ScratchDir dir;
  Writer many(dir.path() / "many.arc");
  for (std::uint32_t i = 0; i < 65535; ++i) {
    many.add_bytes("e", {});
  }
  try {
    many.add_bytes("e", {});
    ADD_FAILURE() << "a 65,536th entry was taken";
  } catch (const Error& refused) {
    EXPECT_EQ(refused.what(), (dir.path() / "many.arc").string() +
                                  ": too many entries (65536); an archive holds at most 65535 "
                                  "(pack the rest into another archive)");
  }
  many.commit();
  EXPECT_EQ(Archive(dir.path() / "many.arc").entries().size(), 65535U);

  const fs::path big = dir.path() / "big";
  write_file(big, "");
  fs::resize_file(big, (std::uintmax_t{1} << 31U) - 1);  // sparse: the largest entry
  Writer far(dir.path() / "far.arc");
  far.add_file("one", big);
  try {
    far.add_bytes("two", {'2'});  // would start past 2 GiB of the file
    ADD_FAILURE() << "an entry past 2 GiB was taken";
  } catch (const Error& refused) {
    EXPECT_EQ(refused.what(),
              std::string("two: it would start at byte 2147483697 of the archive; an entry starts "
                          "below 2147483648 (pack the rest into another archive)"));
  }
}

// A file is read at commit as it was when it was added: one that grew, shrank
// or was replaced by another file meanwhile is refused, and nothing is written.
TEST(Writer, RefusesAFileThatChangedAfterItWasAdded) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  const fs::path file = dir.path() / "f";
  const struct {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"grown", [&] { write_file(file, "longer than before"); }},
      {"shrunk", [&] { write_file(file, "s"); }},
      {"replaced",
       [&] {
         write_file(dir.path() / "other", "same size");
         fs::rename(dir.path() / "other", file);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(archive, "old");
    write_file(file, "same size");
    Writer writer(archive);
    writer.add_file("f", file);
    c.change();
    const std::optional<Error> refused = thrown_by([&] { writer.commit(); });
    ASSERT_TRUE(refused) << "committed";
    EXPECT_EQ(refused->what(), file.string() + ": changed while being packed");
    EXPECT_EQ(read_file(archive), "old");
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
  }
}

// The archive is looked at again at commit: a file added while it was
// another file, and made the archive since (a link of that name), is refused
// as the archive itself would have been when it was added.
TEST(Writer, RefusesAFileThatBecameTheArchive) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  const fs::path file = dir.path() / "f";
  write_file(file, random_bytes(300, 7));
  Writer writer(archive);
  writer.add_bytes("a", {1, 2, 3});
  writer.add_file("f", file);
  fs::create_hard_link(file, archive);
  const std::optional<Error> refused = thrown_by([&] { writer.commit(); });
  ASSERT_TRUE(refused) << "committed";
  EXPECT_EQ(refused->what(), file.string() + ": the archive itself");
  EXPECT_EQ(read_file(archive), random_bytes(300, 7));
  EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
}

// A writer that rewrites an archive holds its writer lock until it commits:
// another writer of the same archive, in this process or another (update,
// delete), is refused and changes nothing; once the first has committed, the
// archive it wrote can be rewritten again.
TEST(Writer, HoldsTheArchiveAgainstOtherWritersUntilItCommits) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  const std::string before = build_archive({{"a", random_bytes(5000, 3)}, {"b", "2"}});
  write_file(archive, before);
  write_file(dir.path() / "a", "new a");
  Writer first(archive, Archive(archive));
  first.add_bytes("c", {7});

  const std::optional<Error> second = thrown_by([&] { Writer(archive, Archive(archive)); });
  ASSERT_TRUE(second) << "a second writer was let in";
  EXPECT_EQ(second->what(), archive.string() + ": in use by another writer");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"update", "test.arc", "a"}, {"delete", "test.arc", "b"}}) {
    SCOPED_TRACE(args.front());
    const RunResult other = run_tovrik_tool(dir.path(), args);
    EXPECT_EQ(other.err, "tovrik-tool: test.arc: in use by another writer\n");
    EXPECT_EQ(other.status, 1);
  }
  EXPECT_TRUE(read_file(archive) == before);
  // Another file's entries may still be carried into a new archive.
  Writer copy(dir.path() / "copy.arc", Archive(archive));
  for (const Entry& entry : copy.base()->entries()) {
    copy.carry(entry);
  }
  copy.commit();
  EXPECT_TRUE(read_file(dir.path() / "copy.arc") == before);

  for (const Entry& entry : first.base()->entries()) {
    first.carry(entry);
  }
  first.commit();
  const std::string after = read_file(archive);
  EXPECT_TRUE(after == build_archive({{"c", "\x07"}, {"a", random_bytes(5000, 3)}, {"b", "2"}}));
  const RunResult again = run_tovrik_tool(dir.path(), {"delete", "test.arc", "b"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.status, 0);
}

// A rewrite replaces only the archive it read: one replaced or written to by
// another program since (which takes no lock) is left as that program left
// it, whether that happened before the writer began or before it commits.
TEST(Writer, LeavesAnArchiveThatChangedSinceItWasRead) {
  const ScratchDir dir;
  const fs::path archive = dir.path() / "test.arc";
  const std::string ours = build_archive({{"a", random_bytes(3000, 5)}});
  const std::string theirs = build_archive({{"t", random_bytes(200, 6)}});
  // Each says whether the system let it happen: Windows lets no program
  // replace or write to a file that another has open for reading only, so
  // there the writer has nothing to find.
  const auto replace = [&] {
    write_file(dir.path() / "other", theirs);
    std::error_code refused;
    fs::rename(dir.path() / "other", archive, refused);
    return !refused;
  };
  const auto append = [&] {
    std::ofstream(archive, std::ios::binary | std::ios::app) << "more";
    return fs::file_size(archive) == ours.size() + 4;
  };
  const struct {
    const char* what;
    std::function<bool()> change;
    bool before_the_writer;
    std::function<std::string()> left;
  } cases[] = {
      {"replaced before the writer began", replace, true, [&] { return theirs; }},
      {"written to before the writer began", append, true, [&] { return ours + "more"; }},
      {"replaced before the commit", replace, false, [&] { return theirs; }},
      {"written to before the commit", append, false, [&] { return ours + "more"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(archive, ours);
    std::optional<Archive> base(std::in_place, archive);
    bool changed = false;
    const std::optional<Error> refused = thrown_by([&] {
      if (c.before_the_writer) {
        changed = c.change();
      }
      Writer writer(archive, std::move(*base));
      writer.add_bytes("b", {1, 2});
      if (!c.before_the_writer) {
        changed = c.change();
      }
      writer.commit();
    });
    if (!changed) {
      std::cout << "[ SKIPPED  ] " << c.what << ": the system does not let it happen\n";
      base.reset();
      fs::remove(dir.path() / "other");
      continue;
    }
    ASSERT_TRUE(refused) << "committed";
    EXPECT_EQ(refused->what(),
              archive.string() + ": changed since it was read; it is left as it is now");
    EXPECT_EQ(read_file(archive), c.left());
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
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
