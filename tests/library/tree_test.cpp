// The tree a mounted archive shows, asked in-process: every node (a file
// under its path, a directory with '/'), the file each entry belongs to, and
// a directory's children by name.

#include "tovrik/tree.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

std::string path_of(const Tree& tree, std::uint32_t node) {
  std::string path;
  for (; node != 0; node = tree.nodes[node].parent) {
    path.insert(0, std::string(tree.nodes[node].name) + (path.empty() ? "" : "/"));
  }
  return path;
}

// Every node but the root: a file's path with its entry's index, a
// directory's path with '/' and its children in order.
std::map<std::string, std::string> described(const Tree& tree) {
  std::map<std::string, std::string> nodes;
  for (std::uint32_t node = 1; node < tree.nodes.size(); ++node) {
    const TreeNode& at = tree.nodes[node];
    if (at.entry) {
      EXPECT_TRUE(at.children.empty()) << path_of(tree, node) << " is a file with children";
      nodes[path_of(tree, node)] = "entry " + std::to_string(*at.entry);
      continue;
    }
    std::string children;
    for (const std::uint32_t child : at.children) {
      children += std::string(tree.nodes[child].name) + " ";
    }
    nodes[path_of(tree, node) + "/"] = children;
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
  const Tree tree = extracted_tree(archive);
  EXPECT_EQ(described(tree), (std::map<std::string, std::string>{
                                 {"a", "entry 3"},
                                 {"d/", "b e z "},
                                 {"d/b", "entry 6"},
                                 {"d/e/", "f "},
                                 {"d/e/f", "entry 9"},
                                 {"d/z", "entry 1"},
                                 {"q/", "r "},
                                 {"q/r", "entry 11"},
                             }));
  ASSERT_EQ(tree.file_of_entry.size(), 13U);
  const auto file = [&](std::uint32_t entry) {
    return tree.file_of_entry[entry] ? path_of(tree, *tree.file_of_entry[entry]) : "none";
  };
  const std::vector<std::string> expected = {"a",    "d/z",  "a",     "a",    "none", "none", "d/b",
                                             "none", "none", "d/e/f", "none", "q/r",  "none"};
  for (std::uint32_t entry = 0; entry < expected.size(); ++entry) {
    EXPECT_EQ(file(entry), expected[entry]) << "entry " << entry;
  }
  EXPECT_EQ(tree.nodes[0].parent, 0U);
  const std::optional<std::uint32_t> d = child_named(tree.nodes, 0, "d");
  ASSERT_TRUE(d);
  EXPECT_EQ(path_of(tree, child_named(tree.nodes, *d, "e").value_or(0)), "d/e");
  for (const char* missing : {"c", "", "dd", "ee", "a", "zz"}) {
    EXPECT_FALSE(child_named(tree.nodes, *d, missing)) << missing;
  }
  EXPECT_FALSE(child_named(tree.nodes, 0, "b"));  // only d's child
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
  const Tree tree = extracted_tree(archive);
  EXPECT_EQ(tree.nodes.size(), 1 + 6 * 6U);
  EXPECT_EQ(described(tree), expected);
}

}  // namespace
}  // namespace tovrik::testing
