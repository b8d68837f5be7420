// The library's classification, asked in-process: an archive's records and a
// prepared directory, and the fate and reason of every entry, as tovrik will
// meet them there. Links, hard links and other spellings of one file are one
// file; a chain of entries of one file leaves only the last written.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

// What classify says of one entry.
struct Expected {
  Fate fate;
  std::string reason;                        // empty for written and replaced
  std::optional<std::uint32_t> replaced_by;  // for replaced
};

Expected written() { return {Fate::written, "", std::nullopt}; }
Expected replaced_by(std::uint32_t index) { return {Fate::replaced, "", index}; }

struct Case {
  const char* what;
  bool posix_only;  // symbolic links, or names Windows holds otherwise
  std::function<void(const fs::path&)> prepare;
  std::vector<std::string> names;  // one byte of data each
  std::vector<Expected> fates;
};

constexpr const char* missing = "No such file or directory";

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"names and the file system",
       false,
       [](const fs::path& dir) { fs::create_directory(dir / "adir"); },
       {"a", "", "../up", "test.arc", "nodir/x", "adir", "adir/x"},
       {written(),
        {Fate::empty_name, "empty name", std::nullopt},
        {Fate::unsafe_name, "unsafe name", std::nullopt},
        {Fate::the_archive, "the archive itself", std::nullopt},
        {Fate::no_directory, missing, std::nullopt},
        {Fate::is_directory, "Is a directory", std::nullopt},
        written()}},
      {"a chain of one name",
       false,
       [](const fs::path&) {},
       {"a", "b", "a", "a", "a"},
       {replaced_by(2), written(), replaced_by(3), replaced_by(4), written()}},
      {"names that can only be a directory's",
       true,
       [](const fs::path& dir) {
         fs::create_directory(dir / "u");
         write_file(dir / "f", "");
       },
       {"t/", "u/.", "z/.", "f/."},
       {{Fate::is_directory, "Is a directory", std::nullopt},
        {Fate::is_directory, "Is a directory", std::nullopt},
        {Fate::no_directory, missing, std::nullopt},
        {Fate::no_directory, "Not a directory", std::nullopt}}},
      {"other spellings of one file",
       false,
       [](const fs::path& dir) { fs::create_directory(dir / "d"); },
       {"a", "./a", "d/b", "d/./b", "d//b"},
       {replaced_by(1), written(), replaced_by(3), replaced_by(4), written()}},
      {"hard links, existing and named by entries",
       false,
       [](const fs::path& dir) {
         write_file(dir / "h1", "old");
         fs::create_hard_link(dir / "h1", dir / "h2");
       },
       {"h1", "x", "h2"},
       {replaced_by(2), written(), written()}},
      {"a link to the directory itself",
       true,
       [](const fs::path& dir) { fs::create_directory_symlink(".", dir / "l"); },
       {"l/a", "a", "l/l/a", "l/test.arc"},
       {replaced_by(1),
        replaced_by(2),
        written(),
        {Fate::the_archive, "the archive itself", std::nullopt}}},
      {"dangling links",
       true,
       [](const fs::path& dir) {
         fs::create_symlink("nodir/x", dir / "f");
         fs::create_symlink("new", dir / "g");
         fs::create_symlink("g", dir / "chain");
       },
       {"f", "g", "new", "chain"},
       {{Fate::no_directory, missing, std::nullopt}, replaced_by(2), replaced_by(3), written()}},
      {"a link loop",
       true,
       [](const fs::path& dir) {
         fs::create_symlink("loop", dir / "loop");
         fs::create_symlink("loop", dir / "to-loop");
       },
       {"loop", "to-loop", "ok"},
       {{Fate::cannot_open, "Too many levels of symbolic links", std::nullopt},
        {Fate::cannot_open, "Too many levels of symbolic links", std::nullopt},
        written()}},
      {"a file an earlier entry makes, two directories up the way",
       true,
       [](const fs::path&) {},
       {"a", "a/b", "a/b/c"},
       {written(),
        {Fate::no_directory, "Not a directory", std::nullopt},
        {Fate::no_directory, "Not a directory", std::nullopt}}},
      {"a dangling link far below a file an earlier entry makes",
       true,
       [](const fs::path& dir) {
         std::string deep = "m";
         for (int k = 0; k < 45; ++k) {
           deep += "/p";  // more parts than links may be followed
         }
         fs::create_symlink(deep, dir / "l");
       },
       {"m", "l/f"},
       {written(), {Fate::no_directory, "Not a directory", std::nullopt}}},
      {"a link to the archive",
       true,
       [](const fs::path& dir) { fs::create_symlink("test.arc", dir / "self"); },
       {"self"},
       {{Fate::the_archive, "the archive itself", std::nullopt}}},
  };
  return table;
}

TEST(Classify, SaysWhatUnpackingInADirectoryDoes) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.what);
    if (c.posix_only && on_windows) {
      continue;
    }
    const ScratchDir dir;
    c.prepare(dir.path());
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : c.names) {
      entries.emplace_back(name, random_bytes(1, static_cast<std::uint32_t>(entries.size())));
    }
    write_file(dir.path() / "test.arc", build_archive(entries));
    const Archive archive(dir.path() / "test.arc");
    const std::vector<Classified> fates = archive.classify(dir.path());
    ASSERT_EQ(fates.size(), c.fates.size());
    for (std::size_t i = 0; i < fates.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i) + " (" + c.names[i] + ")");
      EXPECT_EQ(fate_word(fates[i].fate), fate_word(c.fates[i].fate));
      EXPECT_EQ(fates[i].reason, c.fates[i].reason);
      EXPECT_EQ(fates[i].replaced_by, c.fates[i].replaced_by);
    }
  }
}

// What the archive's bytes decide: a size of 2 GiB or more, a start at or
// beyond the end, and only some bytes present, with the counts.
TEST(Classify, SaysWhatTheBytesDecide) {
  const ScratchDir dir;
  ArchiveSpec spec;
  spec.data = random_bytes(12, 7);
  spec.records = {{"big", 11}, {"cut", 10}, {"far", 5000}, {"empty", 5010}, {"at-end", 5010}};
  spec.end_offset = 5010;
  const std::string bytes = build_raw_archive(spec);
  write_file(dir.path() / "test.arc", bytes);
  const Archive archive(dir.path() / "test.arc");
  const std::vector<Classified> fates = archive.classify(dir.path());
  ASSERT_EQ(fates.size(), 5U);
  EXPECT_EQ(fates[0].fate, Fate::too_large);
  EXPECT_EQ(fates[0].reason, "entry size of 2 GiB or more is not unpacked");
  EXPECT_EQ(fates[1].fate, Fate::cut_short);
  EXPECT_EQ(fates[1].reason, "archive ends inside entry data (2 of 4990 bytes present)");
  EXPECT_EQ(fates[1].entry.present, 2U);
  EXPECT_EQ(fates[2].fate, Fate::beyond_end);
  EXPECT_EQ(fates[2].reason, "entry starts beyond the end of the archive");
  EXPECT_EQ(fates[2].entry.present, 0U);
  EXPECT_EQ(fates[3].fate, Fate::written);  // empty, so nothing is missing
  EXPECT_EQ(fates[3].entry.start, bytes.size() + 5010 - 12);
}

// The table as far as the file holds it: a count cut short is no table, two
// zero bytes are an empty one, and a table cut inside a record ends before it.
// Opened to demand the whole table, each cut one is refused with the same
// Error; a directory has no table at all, which only the lenient open takes.
TEST(Classify, ReadsTheTableAsFarAsItGoes) {
  const ScratchDir dir;
  const fs::path path = dir.path() / "test.arc";
  const std::string whole = build_archive({{"one", "1"}, {"two", "22"}});
  const struct {
    std::string bytes;
    std::size_t entries;
    std::string problem;  // empty for a complete table
  } cases[] = {
      {"", 0, "the table is cut short after 0 entries"},
      {std::string(1, '\0'), 0, "the table is cut short after 0 entries"},
      {std::string(2, '\0'), 0, ""},
      {whole.substr(0, 2 + 16 + 15), 0, "the table is cut short after 0 entries"},
      {whole.substr(0, 2 + 16 + 16), 1, "the table is cut short after 1 entry"},
      {whole.substr(0, 2 + 16 * 3 - 1), 1, "the table is cut short after 1 entry"},
      {whole.substr(0, 2 + 16 * 3), 2, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes.size()) + " bytes");
    write_file(path, c.bytes);
    for (const Archive::Table table :
         {Archive::Table::as_far_as_it_goes, Archive::Table::readable}) {
      const Archive archive(path, {.table = table});
      EXPECT_EQ(archive.table_complete(), c.problem.empty());
      EXPECT_EQ(archive.entries().size(), c.entries);
      const std::optional<Error> problem = archive.table_problem();
      ASSERT_EQ(problem.has_value(), !c.problem.empty());
      if (problem) {
        EXPECT_EQ(problem->what(), path.string() + ": " + c.problem);
        EXPECT_FALSE(problem->code());
      }
    }
    try {
      const Archive archive(path, {.table = Archive::Table::whole});
      EXPECT_EQ(c.problem, "") << "a cut table was taken whole";
      EXPECT_EQ(archive.entries().size(), c.entries);
    } catch (const Error& refused) {
      EXPECT_EQ(refused.what(), path.string() + ": " + c.problem);
    }
  }
  if (!on_windows) {  // Windows opens no directory as a file at all
    const Archive directory(dir.path());
    ASSERT_TRUE(directory.table_problem());
    EXPECT_EQ(directory.table_problem()->code(), std::errc::is_a_directory);
    EXPECT_EQ(directory.table_problem()->reason(), "Is a directory");
    EXPECT_THROW(Archive(dir.path(), {.table = Archive::Table::readable}), Error);
  }
  try {
    const Archive nowhere(dir.path() / "missing.arc");
    ADD_FAILURE() << "opened a missing archive";
  } catch (const Error& error) {
    EXPECT_EQ(error.subject(), (dir.path() / "missing.arc").string());
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(error.what(), error.subject() + ": " + error.reason());
  }
}

// Every entry that unpacks to the file a path names, under any spelling.
TEST(Classify, FindsTheEntriesOfAFile) {
  const ScratchDir dir;
  fs::create_directory(dir.path() / "d");
  write_file(dir.path() / "a", "a");
  write_file(dir.path() / "d" / "b", "b");
  fs::create_hard_link(dir.path() / "a", dir.path() / "hard");
  write_file(
      dir.path() / "test.arc",
      build_archive(
          {{"a", "1"}, {"d/b", "2"}, {"./a", "3"}, {"hard", "4"}, {"../a", "5"}, {"new", "6"}}));
  const Archive archive(dir.path() / "test.arc");
  using Indices = std::vector<std::uint32_t>;
  EXPECT_EQ(archive.entries_of_file(dir.path() / "a", dir.path()), (Indices{0, 2, 3}));
  EXPECT_EQ(archive.entries_of_file(dir.path() / "d" / "." / "b", dir.path()), (Indices{1}));
  EXPECT_EQ(archive.entries_of_file(dir.path() / "new", dir.path()), (Indices{5}));
  EXPECT_EQ(archive.entries_of_file(dir.path() / "other", dir.path()), (Indices{}));
  // Unpacked in d, "../a" would reach a: but its name is refused, so it never is.
  EXPECT_EQ(archive.entries_of_file(dir.path() / "a", dir.path() / "d"), (Indices{}));

  // The end record's name field names no entry, whatever it holds.
  std::string named_end = build_archive({{"a", "1"}, {"new", "6"}});
  named_end[2 + 16 * 2] = 'a';  // the end record's first name byte
  write_file(dir.path() / "end.arc", named_end);
  const Archive ended(dir.path() / "end.arc");
  EXPECT_EQ(ended.entries_of_file(dir.path() / "a", dir.path()), (Indices{0}));
}

}  // namespace
}  // namespace tovrik::testing
