// The tree a mounted archive shows, asked in-process: every node (a file
// under its path, a directory with '/'), the file each entry belongs to, and
// a directory's children by name.

#include "tovrik/tree.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

// Every node but the root and the removed: a file's path with its entry's
// index ("new" for a file added since), a directory's path with '/', its
// children in order and how many are directories. Each node is found again
// by its name in its parent.
std::map<std::string, std::string> described(const Tree& tree) {
  std::map<std::string, std::string> nodes;
  for (std::uint32_t node = 1; node < tree.size(); ++node) {
    if (tree.is_removed(node)) {
      continue;
    }
    EXPECT_EQ(tree.child_named(tree.parent(node), tree.name(node)), node) << tree.path(node);
    if (!tree.is_directory(node)) {
      const std::optional<std::uint32_t> entry = tree.entry(node);
      nodes[tree.path(node)] = entry ? "entry " + std::to_string(*entry) : "new";
      continue;
    }
    std::string children;
    for (const std::uint32_t child : tree.children(node)) {
      children += std::string(tree.name(child)) + " ";
    }
    nodes[tree.path(node) + "/"] = children + std::to_string(tree.subdirectories(node));
  }
  return nodes;
}

TEST(Tree, IsWhatExtractWritesIntoAnEmptyDirectory) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  write_file(path, build_archive({
                       {"a", "1"},       // 0: replaced by entry 2, the last of its name
                       {"d/z", "2"},     // 1
                       {"a", "3"},       // 2
                       {"./a", "4"},     // 3: another spelling, written after: a's file
                       {"a/x", "5"},     // 4: a file is where its directory would be
                       {"d", "6"},       // 5: a directory is where its file would be
                       {"d//b", "7"},    // 6
                       {"../up", "8"},   // 7: unsafe
                       {"t/", "9"},      // 8: only a directory's name
                       {"d/e/f", "10"},  // 9
                       {"q", "11"},      // 10: not the last of its name, and q is a directory
                       {"q/r", "12"},    // 11
                       {"q", "13"},      // 12: a directory is where its file would be
                   }));
  const Archive archive(path);
  const Tree tree(archive);
  EXPECT_EQ(described(tree), (std::map<std::string, std::string>{
                                 {"a", "entry 3"},
                                 {"d/", "b e z 1"},
                                 {"d/b", "entry 6"},
                                 {"d/e/", "f 0"},
                                 {"d/e/f", "entry 9"},
                                 {"d/z", "entry 1"},
                                 {"q/", "r 0"},
                                 {"q/r", "entry 11"},
                             }));
  EXPECT_EQ(tree.subdirectories(Tree::root), 2U);
  const auto file = [&](std::uint32_t entry) {
    const std::optional<std::uint32_t> found = tree.file_of(entry);
    return found ? tree.path(*found) : "none";
  };
  const std::vector<std::string> expected = {"a",    "d/z",  "a",     "a",    "none", "none", "d/b",
                                             "none", "none", "d/e/f", "none", "q/r",  "none"};
  for (std::uint32_t entry = 0; entry < expected.size(); ++entry) {
    EXPECT_EQ(file(entry), expected[entry]) << "entry " << entry;
  }
  EXPECT_EQ(tree.parent(Tree::root), Tree::root);
  EXPECT_EQ(tree.name(Tree::root), "");
  const std::optional<std::uint32_t> d = tree.child_named(Tree::root, "d");
  ASSERT_TRUE(d);
  EXPECT_EQ(tree.path(tree.child_named(*d, "e").value_or(0)), "d/e");
  for (const char* missing : {"c", "", "dd", "ee", "a", "zz"}) {
    EXPECT_FALSE(tree.child_named(*d, missing)) << missing;
  }
  EXPECT_FALSE(tree.child_named(Tree::root, "b"));  // only d's child
}

// Deep names make many more directories than there are entries (up to six
// nodes for a 12-byte name); every one is still found by its name.
TEST(Tree, HoldsManyMoreDirectoriesThanEntries) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  std::vector<std::pair<std::string, std::string>> entries;
  std::map<std::string, std::string> expected;
  for (const char top : std::string("abcdef")) {
    std::string directory(1, top);  // top/1/2/3/4/5: five directories, then the file
    for (const char part : std::string("12345")) {
      expected[directory + "/"] = std::string(1, part) + " ";
      directory += std::string("/") + part;
    }
    entries.emplace_back(directory, random_bytes(10, static_cast<std::uint32_t>(top)));
    expected[directory] = "entry " + std::to_string(entries.size() - 1);
  }
  write_file(path, build_archive(entries));
  const Archive archive(path);
  const Tree tree(archive);
  EXPECT_EQ(tree.size(), 1 + 6 * 6U);
  for (auto& [name, children] : expected) {
    if (name.ends_with('/')) {
      children += name.size() == 10 ? "0" : "1";  // top/1/2/3/4/ holds the file alone
    }
  }
  EXPECT_EQ(described(tree), expected);
}

// A tree of many more nodes than entries grows its table of children as it
// is made; every name is found again after each growth, so a directory is
// one node however many entries pass through it, and a repeated name one
// file, the last entry's.
TEST(Tree, FindsEveryNameAgainAfterItsTableGrows) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  std::mt19937 random(20270103);
  std::vector<std::pair<std::string, std::string>> entries;
  std::set<std::string> prefixes;  // every directory's path and every file's
  for (int k = 0; k < 3000; ++k) {
    std::string name;  // six parts of one letter: five directories, then the file
    for (int part = 0; part < 6; ++part) {
      name += static_cast<char>('a' + random() % 8);
      prefixes.insert(name);
      name += '/';
    }
    name.pop_back();
    entries.emplace_back(name, "");
  }
  for (int k = 0; k < 3000; ++k) {  // each name again, later in the table
    entries.push_back(entries[static_cast<std::size_t>(k)]);
  }
  write_file(path, build_archive(entries));
  const Archive archive(path);
  const Tree tree(archive);
  EXPECT_EQ(tree.size(), 1 + prefixes.size());
  const std::map<std::string, std::string> nodes = described(tree);  // finds each by its name
  EXPECT_EQ(nodes.size(), prefixes.size());
  for (std::size_t k = 3000; k < entries.size(); ++k) {
    EXPECT_EQ(nodes.at(entries[k].first),
              "entry " + std::to_string(archive.last_named(entries[k].first).value()));
  }
}

// A mounted folder's changes: files and directories added, removed and
// moved keep every directory's children in the order of their names and
// its count of directories; a removed node keeps its number, and names
// given earlier stay readable.
TEST(Tree, ChangesAsAFolderChanges) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  write_file(path, build_archive({{"m", "1"}, {"d/x", "2"}, {"d/y", "3"}}));
  const Archive archive(path);
  Tree tree(archive);
  const std::uint32_t d = tree.child_named(Tree::root, "d").value();
  const std::uint32_t x = tree.child_named(d, "x").value();
  const std::string_view x_name = tree.name(x);
  const std::uint32_t b = tree.add_file(Tree::root, "b");
  const std::uint32_t e = tree.add_directory(Tree::root, "e");
  const std::uint32_t z = tree.add_file(e, "z");
  tree.move(x, e, "a");  // a file into a new directory, renamed
  tree.move(d, e, "d");  // a directory below another
  EXPECT_EQ(tree.name(x), "a");
  EXPECT_EQ(x_name, "x");  // a view given earlier still reads
  EXPECT_EQ(described(tree), (std::map<std::string, std::string>{
                                 {"b", "new"},
                                 {"e/", "a d z 1"},
                                 {"e/a", "entry 1"},
                                 {"e/d/", "y 0"},
                                 {"e/d/y", "entry 2"},
                                 {"e/z", "new"},
                                 {"m", "entry 0"},
                             }));
  EXPECT_EQ(tree.subdirectories(Tree::root), 1U);
  tree.remove(z);
  tree.remove(tree.child_named(d, "y").value());
  tree.remove(d);
  EXPECT_TRUE(tree.is_removed(d));
  EXPECT_FALSE(tree.is_removed(e));
  EXPECT_EQ(tree.path(b), "b");
  EXPECT_EQ(described(tree),
            (std::map<std::string, std::string>{
                {"b", "new"}, {"e/", "a 0"}, {"e/a", "entry 1"}, {"m", "entry 0"}}));
  const std::uint32_t before = tree.size();
  EXPECT_EQ(tree.add_file(Tree::root, "c"), before);  // a number never given before
}

}  // namespace
}  // namespace tovrik::testing
