// The table as a range: entries decoded in table order by an iterator that
// walks from begin() to end() and by [], the two agreeing.

#include "tovrik/archive.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {
namespace {

TEST(EntryList, WalksTheTableInOrderAndAgreesWithIndexing) {
  const ScratchDir dir;
  // Dozens of entries, names repeated at random: the walk is by place in the
  // table, never by name.
  std::mt19937 random(2028);
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 48; ++k) {
    entries.emplace_back(std::string("n").append(std::to_string(random() % 9)),
                         random_bytes(random() % 40, static_cast<std::uint32_t>(k)));
  }
  write_file(dir.path() / "t.arc", build_archive(entries));
  write_file(dir.path() / "empty.arc", build_archive({}));
  const Archive archive(dir.path() / "t.arc");
  const Archive::EntryList list = archive.entries();

  ASSERT_EQ(list.size(), entries.size());
  EXPECT_FALSE(list.empty());
  std::vector<std::string> walked;
  for (const Entry& entry : list) {
    EXPECT_EQ(entry.index, walked.size());
    walked.push_back(entry.name);
  }
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries) {
    names.push_back(name);
  }
  EXPECT_EQ(walked, names);
  EXPECT_EQ(std::distance(list.begin(), list.end()), static_cast<std::ptrdiff_t>(list.size()));

  auto at = list.begin();
  EXPECT_TRUE(at == list.begin());
  EXPECT_FALSE(at != list.begin());
  EXPECT_TRUE(at != list.end());
  const auto before = at++;  // the old place, and this one a step on
  EXPECT_EQ((*before).index, 0U);
  EXPECT_EQ((*at).index, 1U);
  EXPECT_TRUE(before != at);
  EXPECT_EQ((*++at).index, 2U);
  EXPECT_EQ(list[2].name, (*at).name);
  EXPECT_EQ(list[list.size() - 1].name, entries.back().first);
  const auto third = std::find_if(list.begin(), list.end(),
                                  [&](const Entry& entry) { return entry.name == list[2].name; });
  EXPECT_LE((*third).index, 2U);

  const Archive empty(dir.path() / "empty.arc");
  EXPECT_TRUE(empty.entries().empty());
  EXPECT_TRUE(empty.entries().begin() == empty.entries().end());
  EXPECT_FALSE(empty.entries().begin() != empty.entries().end());
}

}  // namespace
}  // namespace tovrik::testing

namespace tovrik::testing {
namespace {

// Dozens of entries of a few names, interleaved at random: each name's last
// entry in table order is the one the lookups give (and the one extraction
// leaves), whatever order a sort of the names met them in.
TEST(Lookups, TheLastOfManyEntriesOfANameIsTheLastInTheTable) {
  const ScratchDir dir;
  std::mt19937 random(4101);
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 300; ++k) {
    entries.emplace_back(std::string(1, static_cast<char>('a' + random() % 3)), std::to_string(k));
  }
  write_file(dir.path() / "t.arc", build_archive(entries));
  const Archive archive(dir.path() / "t.arc");
  std::vector<std::uint32_t> last;
  for (const char* name : {"a", "b", "c"}) {
    std::vector<std::uint32_t> all;
    for (std::uint32_t k = 0; k < entries.size(); ++k) {
      if (entries[k].first == name) {
        all.push_back(k);
      }
    }
    SCOPED_TRACE(name);
    EXPECT_EQ(archive.entries_named(name), all);
    EXPECT_EQ(archive.last_named(name), all.back());
    last.push_back(all.back());
  }
  std::sort(last.begin(), last.end());
  EXPECT_EQ(archive.last_of_each_name(), last);
}

// A NAME picks the entries of that name and every one below the folder of
// that name: one named with the folder's separator too ("d/", which sorts
// first among them), never a neighbour whose name only begins the same way
// ("d-" sorts before "d/", "d0" and "dd/x" after it).
TEST(Lookups, AFolderNamePicksEveryEntryBelowIt) {
  const ScratchDir dir;
  write_file(dir.path() / "t.arc", build_archive({{"d/", "0"},
                                                  {"d/x", "1"},
                                                  {"dd/x", "2"},
                                                  {"d", "3"},
                                                  {"d/y/z", "4"},
                                                  {"e", "5"},
                                                  {"d-", "6"},
                                                  {"d0", "7"}}));
  const Archive archive(dir.path() / "t.arc");
  const struct {
    const char* name;
    std::vector<std::uint32_t> picked;
  } cases[] = {{"d", {0, 1, 3, 4}}, {"d/", {0, 1, 4}}, {"d/y", {4}}, {"d-", {6}}, {"x", {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(archive.entries_picked(c.name, Archive::Pick::name), c.picked) << c.name;
  }
}

}  // namespace
}  // namespace tovrik::testing
