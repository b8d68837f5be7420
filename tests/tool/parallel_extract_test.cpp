// extract on many threads leaves what extract on one leaves, says the same
// words in the same order and ends with the same status, for random archives
// that make the order matter: repeated names and other spellings of one file,
// a file where another entry's directory goes, unsafe names, cut entries, and
// a destination that holds files, directories and read-only files already.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "small_disk.hpp"
#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class ParallelExtract : public ToolTest {
 protected:
  // A random name of one to three parts from a few that collide on purpose.
  static std::string random_name(std::mt19937& random) {
    static const std::vector<std::string> tops = {"a", "b", "c", "d", "e", "f", "./a", "g", "p"};
    static const std::vector<std::string> parts = {"x", "y", "z", "a", "x/", ".", "w"};
    std::uniform_int_distribution<std::size_t> top(0, tops.size() - 1);
    std::uniform_int_distribution<std::size_t> part(0, parts.size() - 1);
    std::uniform_int_distribution<int> depth(0, 2);
    std::uniform_int_distribution<int> odd(0, 29);
    if (odd(random) == 0) {
      return "../up";
    }
    if (odd(random) == 0) {
      return "";
    }
    std::string name = tops[top(random)];
    for (int k = depth(random); k > 0; --k) {
      name += "/" + parts[part(random)];
    }
    return name.size() <= 12 ? name : name.substr(0, 12);
  }

  // An archive of `count` entries; the last may be cut short or lie beyond the
  // end. For every fourth seed all lie in one folder "p" (and so are spread
  // over the threads by their next parts).
  static std::string random_archive(std::uint32_t seed, int count) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> size(0, 3000);
    ArchiveSpec spec;
    for (int i = 0; i < count; ++i) {
      std::string name = random_name(random);
      if (seed % 4 == 0) {
        name = ("p/" + name).substr(0, 12);
      }
      spec.records.push_back({name, static_cast<std::uint32_t>(spec.data.size())});
      spec.data += random_bytes(size(random), seed * 1000 + static_cast<std::uint32_t>(i));
    }
    spec.end_offset = static_cast<std::uint32_t>(spec.data.size());
    if (seed % 3 == 1) {  // the last entry cut short
      spec.data.resize(spec.data.size() / 2 + 1);
    } else if (seed % 3 == 2) {  // one entry more, beyond the end
      spec.records.push_back({"far", spec.end_offset + 100});
      spec.end_offset += 200;
    }
    return build_raw_archive(spec);
  }

  // The same files, folders and read-only files in a destination, by seed.
  static void fill(const fs::path& out, std::uint32_t seed) {
    std::mt19937 random(seed);
    fs::create_directories(out);
    fs::permissions(out, fs::perms::all);
    std::uniform_int_distribution<int> pick(0, 5);
    for (const std::string name : {"a", "b", "c/x", "d/y", "e", "f/z", "p/a", "p/b/x", "p/x"}) {
      const fs::path path = out / name;
      switch (pick(random)) {
        case 0:
          break;
        case 1:
          fs::create_directories(path);
          fs::permissions(path, fs::perms::all);
          break;
        default:
          fs::create_directories(path.parent_path());
          fs::permissions(path.parent_path(), fs::perms::all);
          write_file(path, "old " + name);
          fs::permissions(path, pick(random) == 0 ? fs::perms::owner_read : fs::perms::all);
      }
    }
  }
};

TEST_F(ParallelExtract, LeavesAndSaysWhatOneThreadDoes) {
  fs::permissions(dir.path(), fs::perms::all);
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    write_file(dir.path() / "test.arc", random_archive(seed, 20 + static_cast<int>(seed % 40)));
    fs::permissions(dir.path() / "test.arc", fs::perms::all);
    std::vector<RunResult> results;
    std::vector<Files> trees;
    for (const std::string jobs : {"1", "8"}) {
      const fs::path out = dir.path() / ("out" + jobs);
      fill(out, seed);
      // As a user, so that a read-only file is kept as tovrik would keep it
      // (on Windows every user keeps one: the attribute).
      results.push_back(run({"extract", "test.arc", "-C", "out" + jobs, "-v", "-j", jobs},
                            {.unprivileged = !on_windows && seed % 2 == 0}));
      SKIP_UNLESS_SET_UP(results.back());
      trees.push_back(snapshot(out));
      // A read-only file (on Windows, the attribute) cannot be removed as it is.
      for (const fs::directory_entry& file : fs::recursive_directory_iterator(out)) {
        if (!file.is_symlink()) {
          fs::permissions(file.path(), fs::perms::all);
        }
      }
      fs::remove_all(out);
    }
    EXPECT_EQ(results[1].out, results[0].out);
    EXPECT_EQ(results[1].err, results[0].err);
    EXPECT_EQ(results[1].status, results[0].status);
    EXPECT_EQ(trees[1], trees[0]);
  }
}

#ifndef _WIN32
// On a disk that fills meanwhile, which entries still find room depends on
// what the other threads are writing at that moment, so it can differ from
// -j 1's; what holds on any -j: every entry is either whole on disk or named
// ("No space left on device"), once, in table order; nothing partial or
// temporary is left; the status is 1.
TEST_F(ParallelExtract, OnAFullDiskEveryEntryIsWholeOrNamed) {
  const SmallDisk disk(dir.path() / "small", "1m");
  REQUIRE_SMALL_DISK(disk);
  const fs::path& small = disk.path();
  std::mt19937 random(41);
  const std::vector<std::size_t> sizes = {60000, 100, 200000, 5, 0};
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 40; ++k) {
    std::string name = "f";  // appended: GCC 12 warns falsely of "f" + string at -O3
    name += std::to_string(100 + k);
    entries.emplace_back(
        name, random_bytes(sizes[random() % sizes.size()], static_cast<std::uint32_t>(k + 50)));
  }
  write_file(dir.path() / "test.arc", build_archive(entries));
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    for (int round = 0; round < 5; ++round) {
      const RunResult result = run({"extract", "test.arc", "-C", small.string(), "-j", jobs});
      const Files left = snapshot(small);
      std::string named;
      std::size_t whole = 0;
      for (const auto& [name, bytes] : entries) {
        const auto there = left.find(name);
        if (there != left.end() && there->second == bytes) {
          ++whole;
        } else {
          named += "tovrik-tool: " + name + ": No space left on device\n";
        }
      }
      EXPECT_EQ(result.err, named);
      EXPECT_EQ(whole, left.size()) << "a file left partial, or another file left";
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(temporary_files(small), std::vector<std::string>{});
      for (const auto& [name, bytes] : left) {
        fs::remove(small / name);
      }
    }
  }
}

// Where no thread can be started (a limit on the user's processes), the
// caller's thread does all the work, as with -j 1: it makes the files, and
// frees each old one itself; where only some can, those do it.
TEST_F(ParallelExtract, ReplacesFilesWhereNoThreadCanBeStarted) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 20; ++k) {
    entries.emplace_back("f" + std::to_string(100 + k),
                         random_bytes(5000, static_cast<std::uint32_t>(k + 90)));
  }
  add("test.arc", build_archive(entries));
  const struct {
    const char* jobs;
    const char* allowed;  // threads the system starts
  } cases[] = {{"1", "0"}, {"2", "0"}, {"8", "0"}, {"8", "1"}, {"8", "3"}, {"1", "2"}};
  for (const auto& [jobs, allowed] : cases) {
    SCOPED_TRACE(std::string("-j ") + jobs + ", threads allowed: " + allowed);
    fs::remove_all(dir.path() / "out");
    fs::create_directory(dir.path() / "out");
    for (const auto& [name, bytes] : entries) {
      write_file(dir.path() / "out" / name, "an older version");
    }
    const RunResult result = run_program(
        "/usr/bin/env", dir.path(),
        {"LD_PRELOAD=" TOVRIK_FAILING_THREAD_SHIM, std::string("TOVRIK_THREADS_ALLOWED=") + allowed,
         "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", tovrik_tool_binary(), "extract",
         "-j", jobs, "test.arc", "-C", "out"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(snapshot(dir.path() / "out"), Files(entries.begin(), entries.end()));
  }
}

// A replaced file's bytes are freed while the next files are written; on a
// disk that the old files fill but for room for one more, every entry still
// finds the room its old file leaves, as it does when each is freed before
// the next is written.
TEST_F(ParallelExtract, OverFilesThatFillADiskEachEntryFindsTheRoomItsOldFileLeft) {
  const SmallDisk disk(dir.path() / "small", "1m");
  REQUIRE_SMALL_DISK(disk);
  const fs::path& small = disk.path();
  // 16 files of 15 pages fill 240 of the tmpfs's 256: room for one more.
  constexpr std::size_t size = 15 * 4096;
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 16; ++k) {
    entries.emplace_back("f" + std::to_string(100 + k),
                         random_bytes(size, static_cast<std::uint32_t>(k + 70)));
  }
  write_file(dir.path() / "test.arc", build_archive(entries));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    for (const auto& [name, bytes] : entries) {
      write_file(small / name, random_bytes(size, static_cast<std::uint32_t>(round)));
    }
    const RunResult result = run({"extract", "test.arc", "-C", small.string(), "-j", "1"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(snapshot(small), Files(entries.begin(), entries.end()));
  }
}
#endif

// Without -j, and with -j 0, the default is many threads where there are
// processors; a count past the most is no number of threads.
TEST_F(ParallelExtract, TakesAThreadCountOfOneOrMore) {
  add("test.arc", build_archive({{"a/x", "1"}, {"b/y", "2"}}));
  const RunResult too_many = run({"extract", "test.arc", "-C", "out", "-j", "257"});
  EXPECT_EQ(too_many.status, 2);
  EXPECT_NE(too_many.err.find("--jobs"), std::string::npos) << too_many.err;
  for (const std::vector<std::string>& jobs :
       std::vector<std::vector<std::string>>{{}, {"-j", "0"}, {"-j", "256"}}) {
    std::vector<std::string> args = {"extract", "test.arc", "-C", "out", "-v"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    const RunResult plain = run(args);
    EXPECT_EQ(plain.out, "a/x\nb/y\n");
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.status, 0);
  }
}

}  // namespace
}  // namespace tovrik::testing
