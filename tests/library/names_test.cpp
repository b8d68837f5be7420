// The archive's rules as the library answers them for every program: which
// names may be entries, the limits on both sides, no NUL in any path, and the
// promise that joins them: what a writer takes, tovrik writes.

#include "tovrik/names.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "thrown.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// Every problem, where it begins and ends: 12 bytes taken and 13 refused, a
// name that only a directory can have, the first problem of several.
TEST(Names, SaysWhyANameCannotBeAnEntry) {
  const std::string nul("a\0b", 3);
  const struct {
    std::string name;
    std::optional<Problem> problem;
    std::string reason;
  } cases[] = {
      {"a", std::nullopt, ""},
      {"TWELVE.CHARS", std::nullopt, ""},
      {"d/e/f", std::nullopt, ""},
      {"./a", std::nullopt, ""},
      {"..a", std::nullopt, ""},
      {"THIRTEEN.CHAR", Problem::too_long, "name is 13 bytes; at most 12"},
      {"", Problem::empty, "empty name"},
      {nul, Problem::holds_nul, "the name holds a NUL byte"},
      {std::string(1, '\0'), Problem::holds_nul, "the name holds a NUL byte"},
      {"../a", Problem::unsafe, "unsafe name"},
      {"/a", Problem::unsafe, "unsafe name"},
      {"\\a", Problem::unsafe, "unsafe name"},
      {"C:a", Problem::unsafe, "unsafe name"},
      {"a\\..\\b", Problem::unsafe, "unsafe name"},
      {"../thirteen.c", Problem::unsafe, "unsafe name"},  // the first problem
      {"t/", Problem::directory_only, "Is a directory"},
      {"u/.", Problem::directory_only, "Is a directory"},
      {".", Problem::directory_only, "Is a directory"},
      {"d//", Problem::directory_only, "Is a directory"},
      {"twelve.char/", Problem::directory_only, "Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Refusal> refused = name_refusal(c.name);
    ASSERT_EQ(refused.has_value(), c.problem.has_value());
    if (refused) {
      EXPECT_EQ(refused->problem, *c.problem);
      EXPECT_EQ(refused->reason, c.reason);
    }
  }
}

// The limits of sizes and offsets, each on both sides.
TEST(Names, SaysWhereAnArchiveStopsGrowing) {
  EXPECT_EQ(max_name_size, 12U);
  EXPECT_EQ(max_entries, 65535U);
  EXPECT_EQ(max_entry_size, 0x7FFF'FFFFU);
  EXPECT_EQ(max_data_size, 0xFFFF'FFFFU);
  const Refusal too_large{Problem::entry_too_large,
                          "2147483648 bytes; an entry holds at most 2147483647"};
  const Refusal too_far{Problem::archive_too_large,
                        "it would start at byte 2147483648 of the archive; an entry starts below "
                        "2147483648 (pack the rest into another archive)"};
  const std::uint64_t gib2 = std::uint64_t{1} << 31U;
  const struct {
    std::uint32_t count;
    std::uint64_t offset;
    std::uint64_t size;
    std::optional<Refusal> refusal;
  } cases[] = {
      {1, 0, gib2 - 1, std::nullopt},
      {1, 0, gib2, too_large},
      {1, gib2 - 34 - 1, 5, std::nullopt},  // starts at the last position below 2 GiB
      {1, gib2 - 34, 5, too_far},
      {65535, gib2 - (2 + 16 * 65536) - 1, 0, std::nullopt},
      {65535, gib2 - (2 + 16 * 65536), 0, too_far},
  };
  const auto same = [](const std::optional<Refusal>& a, const std::optional<Refusal>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->problem == b->problem && a->reason == b->reason));
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " entries, " + std::to_string(c.size) + " bytes at " +
                 std::to_string(c.offset));
    const std::optional<Refusal> refused = size_refusal(c.count, c.offset, c.size);
    EXPECT_TRUE(same(refused, c.refusal)) << (refused ? refused->reason : "allowed");
  }
  EXPECT_FALSE(count_refusal(65535));
  const std::optional<Refusal> too_many = count_refusal(65536);
  EXPECT_TRUE(same(too_many, Refusal{Problem::too_many_entries,
                                     "too many entries (65536); an archive holds at most 65535 "
                                     "(pack the rest into another archive)"}));
  EXPECT_EQ(as_listed(0xFFFF'FFC4U), -60);
  EXPECT_EQ(as_listed(0x7FFF'FFFFU), 0x7FFF'FFFF);
}

// A path that holds a NUL is refused before the system sees it, which would
// take it only up to the NUL: no call opens, writes or lists another file.
TEST(Names, RefusesAPathThatHoldsANul) {
  const ScratchDir dir;
  const fs::path here = dir.path();
  write_file(here / "a", "old");
  fs::create_directory(here / "s2");
  write_file(here / "test.arc", build_archive({{"x", "entry"}}));
  const Files before = snapshot(here);
  const auto with_nul = [](const fs::path& head, const std::string& tail) {
    std::string text = head.string();
    text.push_back('\0');
    text.append(tail);
    return fs::path(text);
  };
  const auto nul = [&](const std::string& tail) { return with_nul(here / "a", tail); };
  const fs::path into = with_nul(here / "s2", "/etc");
  const Archive archive(here / "test.arc");
  const Entry entry = archive.entry(0);
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"an archive", [&] { const Archive opened(nul("b")); }},
      {"a writer's archive", [&] { Writer(nul("zzz")).commit(); }},
      {"a destination", [&] { const Destination to(into); }},
      {"an extraction", [&] { archive.extract(entry, into, {}); }},
      {"a classification", [&] { static_cast<void>(archive.classify(into)); }},
      {"a file of entries", [&] { static_cast<void>(archive.entries_of_file(nul("b"), here)); }},
      {"a directory of entries",
       [&] { static_cast<void>(archive.entries_of_file(here / "a", into)); }},
      {"a name", [&] { static_cast<void>(entry_name_of(nul("b"))); }},
      {"an added file", [&] { Writer(here / "new.arc").add_file(nul("b")); }},
      {"an added file, named", [&] { Writer(here / "new.arc").add_file("n", nul("b")); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    const std::optional<Error> refused = thrown_by(call);
    ASSERT_TRUE(refused) << "taken";
    EXPECT_EQ(refused->reason(), "the path holds a NUL byte");
    EXPECT_NE(refused->subject().find('\0'), std::string::npos) << refused->subject();
    EXPECT_FALSE(refused->code());
    EXPECT_EQ(snapshot(here), before);
  }
}

// Whatever a writer takes, tovrik writes: names drawn at random from bytes
// that make every problem (separators, dots, NULs, drive letters, 13 bytes),
// each taken or refused as it is added. Each one taken, alone in an archive,
// is written in a directory that holds its name's directories; and all the
// names of one part taken together, in one archive, are each written or
// replaced by a later entry of the same name in an empty directory.
TEST(Names, WhatAWriterTakesTovrikWrites) {
  const std::string alphabet = std::string("ab./\\:C ") + std::string(1, '\0');
  std::mt19937 random(20261225);
  const ScratchDir dir;
  std::vector<std::string> single;  // taken, of one part
  int taken = 0;
  for (int round = 0; round < 400; ++round) {
    std::string name(random() % 14, ' ');
    for (char& c : name) {
      c = alphabet[random() % alphabet.size()];
    }
    if (round % 5 == 0 && !single.empty()) {
      name = single[random() % single.size()];  // the same name again, later
    }
    fs::path archive = dir.path() / std::to_string(round);
    archive += ".arc";
    Writer writer(archive);
    try {
      writer.add_bytes(name, {1, 2});
    } catch (const Error& refused) {
      EXPECT_TRUE(name_refusal(name)) << "refused, though the name rule takes it: " << name;
      continue;
    }
    ASSERT_FALSE(name_refusal(name)) << name;
    writer.commit();
    ++taken;
    const ScratchDir place;
    const fs::path directories = fs::path(name).parent_path();
    if (!directories.empty()) {
      fs::create_directories(place.path() / directories);
    }
    const Archive written(archive);
    const std::vector<Classified> fates = written.classify(place.path());
    ASSERT_EQ(fates.size(), 1U);
    EXPECT_EQ(fate_word(fates[0].fate), "written") << name << ": " << fates[0].reason;
    if (directories.empty() && name.find('/') == std::string::npos) {
      single.push_back(name);
    }
  }
  EXPECT_GT(taken, 40);  // the draw reaches names that are taken, not only refusals
  ASSERT_GT(single.size(), 12U);
  Writer writer(dir.path() / "all.arc");
  for (const std::string& name : single) {
    writer.add_bytes(name, {3});
  }
  writer.commit();
  const ScratchDir empty;
  const std::vector<Classified> fates = Archive(dir.path() / "all.arc").classify(empty.path());
  ASSERT_EQ(fates.size(), single.size());
  for (const Classified& c : fates) {
    SCOPED_TRACE(entry_label(c.entry));
    if (c.fate == Fate::replaced) {
      EXPECT_EQ(fates[*c.replaced_by].entry.name, c.entry.name);
    } else {
      EXPECT_EQ(fate_word(c.fate), "written") << c.reason;
    }
  }
}

}  // namespace
}  // namespace tovrik::testing
