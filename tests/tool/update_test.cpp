// tovrik-tool update, and what it shares with delete: carrying an archive
// over whole or refusing it. Each test checks the archive's exact bytes
// afterwards; after every refusal the old archive is byte for byte as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class Update : public ToolTest {};
constexpr fs::perms rw_for_all = fs::perms::owner_read | fs::perms::owner_write |
                                 fs::perms::group_read | fs::perms::group_write |
                                 fs::perms::others_read | fs::perms::others_write;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Each FILE replaces every entry of its name, which keeps its place; a FILE
// the archive lacks is appended; every other entry, unsafe names included,
// keeps its name, place and bytes; the data is laid out back to back.
TEST_F(Update, ReplacesInPlaceAndAppends) {
  add("test.arc", build_archive({{"a", "old a"}, {"../up", "kept"}, {"a", "2nd"}, {"", "x"}}));
  add("a", "new a!");
  add("d", "appended");
  const RunResult result = run({"update", "test.arc", "d", "a"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(
      archive(),
      build_archive(
          {{"a", "new a!"}, {"../up", "kept"}, {"a", "new a!"}, {"", "x"}, {"d", "appended"}}));
}

// An archive that is not there yet is made, as zip and 7-Zip's a make one:
// the same bytes create writes; update's 7-Zip letters a and u name it too.
TEST_F(Update, MakesAMissingArchive) {
  add("a", "1");
  add("b", "22");
  ASSERT_EQ(run({"create", "made.arc", "a", "b"}).status, 0);
  for (const char* command : {"update", "a", "u"}) {
    SCOPED_TRACE(command);
    const RunResult made = run({command, "new.arc", "a", "b"});
    EXPECT_EQ(made.err, "");
    EXPECT_EQ(made.status, 0);
    EXPECT_EQ(read_file(dir.path() / "new.arc"), read_file(dir.path() / "made.arc"));
    fs::remove(dir.path() / "new.arc");
  }
  const RunResult refused = run({"update", "new.arc", "a", "missing"});
  EXPECT_EQ(refused.err, "tovrik-tool: missing: No such file or directory\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(fs::exists(dir.path() / "new.arc"));
}

// A FILE replaces every entry that unpacks to the same file - under another
// spelling, through a link to the directory or as a hard link - and each keeps
// its name; a FILE that no entry lands in is appended once, under its name
// as given less a leading "./".
TEST_F(Update, ReplacesEveryEntryOfTheSameFile) {
  add("a", "new a");
  add("c", "new c");
  fs::create_hard_link(dir.path() / "a", dir.path() / "hard");
  Entries before = {{"a", "1"}, {"hard", "2"}, {"b", "3"}, {"./a", "4"}};
  if (!on_windows) {
    fs::create_directory_symlink(".", dir.path() / "l");
    before.emplace_back("l/a", "5");
  }
  add("test.arc", build_archive(before));
  const RunResult result = run({"update", "test.arc", "./a", "./c", "./c"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  Entries after = before;
  for (auto& [name, bytes] : after) {
    bytes = name == "b" ? bytes : "new a";
  }
  after.emplace_back("c", "new c");
  EXPECT_EQ(archive(), build_archive(after));
}

// An archive whose entries cannot all be carried over faithfully is refused
// before anything is written, naming the entry that stops it; so is anything
// create would refuse.
TEST_F(Update, RefusesWhatCannotBeCarriedOver) {
  const std::string whole = build_archive({{"a", "1"}, {"b", "22"}});
  ArchiveSpec negative;
  negative.records = {{"back", 4}, {"next", 0}};
  negative.end_offset = 4;
  negative.data = "abcd";
  add("thirteen.char", "x");
  add("b", "new");
  const struct {
    const char* what;
    std::string archive;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"cut table",
       whole.substr(0, 30),
       {"update", "test.arc", "b"},
       "tovrik-tool: test.arc: the table is cut short after 0 entries; its entries cannot all be "
       "carried over\n"},
      {"bytes missing",
       whole.substr(0, whole.size() - 1),
       {"delete", "test.arc", "a"},
       "tovrik-tool: test.arc: entry 1 (b): archive ends inside entry data (1 of 2 bytes "
       "present); its entries cannot all be carried over\n"},
      {"2 GiB or more",
       build_raw_archive(negative),
       {"update", "test.arc", "b"},
       "tovrik-tool: test.arc: entry 0 (back): entry size of 2 GiB or more is not unpacked; its "
       "entries cannot all be carried over\n"},
      {"name too long",
       whole,
       {"update", "test.arc", "thirteen.char"},
       "tovrik-tool: thirteen.char: name is 13 bytes; at most 12 (rename it, or use "
       "--skip-unfit)\n"},
      {"missing file",
       whole,
       {"update", "test.arc", "gone"},
       "tovrik-tool: gone: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    add("test.arc", c.archive);
    const RunResult result = run(c.args);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(archive(), c.archive);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3);
  }
  // The archive itself is no file to put in: left out and said, as tar says it.
  add("test.arc", whole);
  const RunResult itself = run({"update", "test.arc", "test.arc"});
  EXPECT_EQ(itself.err, "tovrik-tool: test.arc: the archive itself; left out\n");
  EXPECT_EQ(itself.status, 0);
  EXPECT_EQ(archive(), whole);
}

// A refusal names the entry that stops it; on a terminal the name's control
// bytes show as '?', as in every other message about an archive's names.
TEST_F(Update, MasksTheRefusedEntrysNameOnATerminal) {
  const std::string whole = build_archive({{"a", "1"}, {"e\x1b[1m", "22"}});
  add("test.arc", whole.substr(0, whole.size() - 1));
  const RunResult shown = run({"delete", "test.arc", "a"}, {.err = Channel::terminal});
  SKIP_UNLESS_SET_UP(shown);
  EXPECT_EQ(shown.err,
            "tovrik-tool: test.arc: entry 1 (e?[1m): archive ends inside entry data (1 of 2 bytes "
            "present); its entries cannot all be carried over\n");
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(archive(), whole.substr(0, whole.size() - 1));
}

// A FILE that cannot be read is found only while copying: the old archive
// stays as it was and no temporary file is left.
TEST_F(Update, LeavesTheArchiveAfterAFailedCopy) {
  const std::string before = build_archive({{"a", "1"}, {"secret", "2"}});
  add("test.arc", before);
  add("secret", "unreadable");
  fs::permissions(dir.path() / "secret", fs::perms::none);
  fs::permissions(dir.path() / "test.arc", rw_for_all);  // the archive itself may be written
  fs::permissions(dir.path(), fs::perms::all);
  const RunResult result = run({"update", "test.arc", "secret"}, {.unprivileged = true});
  SKIP_UNLESS_SET_UP(result);
  EXPECT_EQ(result.err, "tovrik-tool: secret: Permission denied\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(archive(), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

// An archive reached through a symbolic link is replaced where the link
// points, and the link stays.
TEST_F(Update, ReplacesAnArchiveWhereItsLinkPoints) {
  if (on_windows) {
    GTEST_SKIP() << "makes a POSIX symbolic link";
  }
  fs::create_directory(dir.path() / "real");
  write_file(dir.path() / "real" / "game.arc", build_archive({{"a", "1"}, {"b", "2"}}));
  fs::create_symlink("real/game.arc", dir.path() / "test.arc");
  const RunResult result = run({"delete", "test.arc", "a"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "test.arc"));
  EXPECT_EQ(read_file(dir.path() / "real" / "game.arc"), build_archive({{"b", "2"}}));
}

// For random archives laid out back to back with unique names: extracting
// everything and updating with the same files gives the same bytes; deleting
// an entry and updating with its file moves it to the end.
TEST_F(Update, ExtractThenUpdateGivesTheSameArchive) {
  std::mt19937 random(20261222);
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Entries entries;
    std::set<std::string> taken;
    const int count = std::uniform_int_distribution<int>(1, 12)(random);
    for (int i = 0; i < count; ++i) {
      std::string name = random() % 3 == 0 ? "sub/" : "";
      for (std::size_t c = 0, length = 1 + random() % 6; c < length; ++c) {
        name += alphabet[random() % alphabet.size()];
      }
      const std::size_t sizes[] = {0, 1, 100, 70000, 300000};
      if (taken.insert(name).second) {
        entries.emplace_back(
            name, random_bytes(sizes[random() % 5], static_cast<std::uint32_t>(random())));
      }
    }
    const std::string original = build_archive(entries);
    fs::remove_all(dir.path());
    fs::create_directories(dir.path() / "work");
    add("test.arc", original);
    ASSERT_EQ(run({"extract", "test.arc", "-C", "work"}).status, 0);

    std::vector<std::string> update{"update", "../test.arc"};
    for (const auto& [name, bytes] : entries) {
      update.push_back(name);
    }
    const RunResult same = run_tovrik_tool(dir.path() / "work", update);
    EXPECT_EQ(same.err, "");
    EXPECT_EQ(archive(), original);

    const std::size_t moved = random() % entries.size();
    const std::string name = entries[moved].first;
    ASSERT_EQ(run({"delete", "test.arc", name}).status, 0);
    ASSERT_EQ(run_tovrik_tool(dir.path() / "work", {"update", "../test.arc", name}).status, 0);
    Entries reordered = entries;
    std::rotate(reordered.begin() + static_cast<std::ptrdiff_t>(moved),
                reordered.begin() + static_cast<std::ptrdiff_t>(moved) + 1, reordered.end());
    EXPECT_EQ(archive(), build_archive(reordered));
  }
}

}  // namespace
}  // namespace tovrik::testing
