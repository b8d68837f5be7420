// What the classification says extraction will do, held to what extraction
// then does: into an empty directory from the table alone, and into one that
// holds files, directories and links, with and without keeping existing files.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/words.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Run = Archive::ClassifyOptions::Run;

std::vector<Classified> extraction_fates(const Archive& archive, const fs::path& directory,
                                         bool keep = false) {
  return archive.classify(
      Archive::ClassifyOptions{.run = Run::extract, .directory = directory, .keep_existing = keep});
}

// What extraction into an empty directory does, from the table alone.
TEST(ClassifyExtraction, SaysWhatExtractingIntoAnEmptyDirectoryDoes) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> said;  // describe() of each
  };
  const std::vector<Case> cases = {
      {"folders are made", {"a/b/c", "a/d", "e"}, {"written", "written", "written"}},
      {"a file where a folder would be", {"a", "a/b/c"}, {"written", "lost: not a directory: a"}},
      {"a folder where a file would be", {"a/b", "a"}, {"written", "lost: Is a directory"}},
      {"a name's last entry is the one extracted",
       {"x", "y", "x", "x"},
       {"replaced by entry 3", "written", "replaced by entry 3", "written"}},
      {"other spellings of one file, in table order",
       {"a/b", "./a/b", "a//b"},
       {"replaced by entry 1", "replaced by entry 2", "written"}},
      {"names extraction refuses",
       {"", "../u", "t/", "d/."},
       {"skipped: empty name", "skipped: unsafe name", "lost: Is a directory",
        "lost: Is a directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScratchDir dir;
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : c.names) {
      entries.emplace_back(name, random_bytes(3, static_cast<std::uint32_t>(entries.size())));
    }
    write_file(dir.path() / "test.arc", build_archive(entries));
    const Archive archive(dir.path() / "test.arc");
    const std::vector<Classified> fates = extraction_fates(archive, {});
    ASSERT_EQ(fates.size(), c.said.size());
    for (std::size_t i = 0; i < fates.size(); ++i) {
      EXPECT_EQ(describe(fates[i]), c.said[i]) << "entry " << i;
    }
    // A directory that does not exist yet is made empty: the same answer.
    const std::vector<Classified> missing = extraction_fates(archive, dir.path() / "new");
    for (std::size_t i = 0; i < fates.size(); ++i) {
      EXPECT_EQ(describe(missing[i]), c.said[i]) << "entry " << i;
    }
  }
}

// Random archives into random directories: every entry extraction writes is
// one the classification called written or replaced (and a written one's
// file holds its bytes), every one it keeps kept, and every one it refuses
// refused in the same words.
TEST(ClassifyExtraction, AgreesWithExtractionOverRandomArchivesAndDirectories) {
  std::mt19937 random(38);
  const std::vector<std::string> parts = {"a", "b", "A", "l", "f", "r", "d", ".", ""};
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const auto random_path = [&] {
    std::string name;
    const std::size_t count = 1 + pick(3);
    for (std::size_t k = 0; k < count; ++k) {
      name += (k == 0 ? "" : "/") + parts[pick(parts.size())];
    }
    return name;
  };
  int refused = 0;
  int kept = 0;
  std::map<std::string, int> reasons;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const ScratchDir scratch;
    const fs::path into = scratch.path() / "into";
    fs::create_directory(into);
    // What the directory holds: files, folders, links to a folder, to
    // nowhere and out of it, and sometimes the archive itself.
    for (int k = 0; k < 6; ++k) {
      const fs::path at = into / random_path();
      std::error_code ignored;
      fs::create_directories(at.parent_path(), ignored);
      switch (pick(6)) {
        case 0:
        case 5:
          if (!fs::exists(fs::symlink_status(at.parent_path(), ignored)) ||
              fs::is_directory(fs::symlink_status(at.parent_path(), ignored))) {
            try {
              write_file(at, "old");
            } catch (const std::exception&) {  // a path that names a folder: made as one
            }
          }
          break;
        case 1:
          fs::create_directory(at, ignored);
          break;
        case 2:
          fs::create_directory_symlink(".", at, ignored);
          break;
        case 3:
          fs::create_symlink("nowhere", at, ignored);
          break;
        case 4:
          fs::create_directory_symlink(scratch.path(), at, ignored);
          break;
      }
    }
    const bool archive_inside = pick(4) == 0;
    const fs::path archive_path = archive_inside ? into / "r" : scratch.path() / "test.arc";
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::size_t k = 0, count = 2 + pick(6); k < count; ++k) {
      std::string name = random_path();
      if (name.size() > 12) {
        name.resize(12);
      }
      entries.emplace_back(name, random_bytes(1 + pick(40), static_cast<std::uint32_t>(random())));
    }
    std::error_code ignored;
    fs::remove_all(archive_path, ignored);
    write_file(archive_path, build_archive(entries));
    const Archive archive(archive_path);
    const bool keep = pick(2) == 0;
    const std::vector<Classified> fates = extraction_fates(archive, into, keep);

    std::map<std::uint32_t, Archive::Outcome> outcomes;
    Destination destination(into, Destination::Missing::make);
    archive.extract_all(archive.last_of_each_name(), destination,
                        {.keep_existing = keep, .threads = 1},
                        [&](const Entry& entry, const Archive::Outcome& outcome) {
                          outcomes[entry.index] = outcome;
                        });
    for (const Classified& c : fates) {
      SCOPED_TRACE("entry " + std::to_string(c.entry.index) + " (" + c.entry.name +
                   "): " + describe(c));
      const auto found = outcomes.find(c.entry.index);
      if (found == outcomes.end()) {  // not extracted: a later entry of its name is
        EXPECT_TRUE(c.fate == Fate::replaced || is_skipped(c.fate) || is_lost(c.fate));
        continue;
      }
      const Archive::Outcome& outcome = found->second;
      if (outcome.error) {
        ++refused;
        EXPECT_TRUE(is_skipped(c.fate) || is_lost(c.fate));
        EXPECT_EQ(c.reason, outcome.error->reason());
        reasons[c.reason.substr(0, c.reason.find(':'))]++;
      } else if (outcome.extracted == Archive::Extracted::kept) {
        ++kept;
        EXPECT_EQ(c.fate, Fate::kept);
      } else {
        EXPECT_TRUE(c.fate == Fate::written || c.fate == Fate::replaced);
        if (c.fate == Fate::written) {
          EXPECT_EQ(read_file(into / c.entry.name), entries[c.entry.index].second);
        }
      }
    }
  }
  // The draw reaches every kind of refusal and kept files, not only writes.
  // (Where this process can make no links, as under Wine, none is on the way.)
  EXPECT_GT(refused, 100);
  EXPECT_GT(kept, 10);
  for (const char* reason : {"Is a directory", "a symbolic link is on the way", "not a directory",
                             "the archive itself", "empty name"}) {
    if (on_windows && std::string_view(reason).starts_with("a symbolic link")) {
      continue;
    }
    EXPECT_GT(reasons[reason], 2) << reason;
  }
}

// A directory that is a file, or that cannot be opened, is refused as
// extraction refuses it.
TEST(ClassifyExtraction, RefusesADirectoryExtractionCannotOpen) {
  const ScratchDir dir;
  write_file(dir.path() / "test.arc", build_archive({{"a", "1"}}));
  const Archive archive(dir.path() / "test.arc");
  try {
    static_cast<void>(extraction_fates(archive, dir.path() / "test.arc"));
    ADD_FAILURE() << "a file taken as the directory";
  } catch (const Error& refused) {
    EXPECT_EQ(refused.reason(), "Not a directory");
  }
  EXPECT_THROW(Destination(dir.path() / "test.arc", Destination::Missing::make), Error);
}

}  // namespace
}  // namespace tovrik::testing
