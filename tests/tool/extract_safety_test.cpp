// End-to-end tests of what tovrik-tool extract promises against the world
// around it: another process that swaps a directory for a link while it
// writes, an interrupt, a file size limit. Each runs the built binary and
// checks its output, status and the exact files left, inside the target
// directory and outside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

#ifndef _WIN32
#include <csignal>
#include <cstring>

#include "swapping_process.hpp"
#endif

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

class ExtractSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir.path() / "out");
    fs::create_directory(dir.path() / "outside");
  }
  RunResult extract(const std::string& archive, const RunOptions& options = {},
                    const std::string& jobs = "1") {
    write_file(dir.path() / "test.arc", archive);
    return run_tovrik_tool(dir.path(), {"extract", "test.arc", "-C", "out", "-j", jobs}, options);
  }
  [[nodiscard]] Files out() const { return snapshot(dir.path() / "out"); }
  [[nodiscard]] Files outside() const { return snapshot(dir.path() / "outside"); }

  ScratchDir dir;
};

// Names that no file can have are refused before any directory is made for
// them; the other entries are written.
TEST_F(ExtractSafety, RefusesNamesThatNameADirectory) {
  const RunResult result =
      extract(build_archive({{"t/", "1"}, {"u/.", "2"}, {"v/w/", "3"}, {"ok", "4"}}));
  const std::string why = ": Is a directory\n";
  EXPECT_EQ(result.err,
            "tovrik-tool: t/" + why + "tovrik-tool: u/." + why + "tovrik-tool: v/w/" + why);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(out(), (Files{{"ok", "4"}}));
}

// A file its user may not write is kept as it is, bytes and mode, as tovrik
// keeps it: a read-only file (on Windows, its attribute) or another user's,
// each "Permission denied"; what the user may write is replaced. As root a
// POSIX system lets every file be written, so the run drops privileges
// there.
TEST_F(ExtractSafety, KeepsAFileItsUserMayNotWrite) {
  fs::permissions(dir.path() / "out", fs::perms::all);
  const fs::perms read_only =
      fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const fs::perms owners = fs::perms::owner_write | read_only;
  struct Case {
    std::string name;
    fs::perms mode;
    bool replaced;
  };
  std::vector<Case> cases = {
      {"writable",
       fs::perms::all & ~fs::perms::owner_exec & ~fs::perms::group_exec & ~fs::perms::others_exec,
       true},
      {"read-only", read_only, false},
      {"owner's", owners, on_windows}};
  std::vector<std::pair<std::string, std::string>> entries;
  std::string expected_err;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    write_file(dir.path() / "out" / c.name, "old " + c.name);
    fs::permissions(dir.path() / "out" / c.name, c.mode);
    entries.emplace_back(c.name, random_bytes(40, static_cast<std::uint32_t>(i) + 90));
    if (!c.replaced) {
      expected_err += "tovrik-tool: " + c.name + ": Permission denied\n";
    }
  }
  const RunResult result = extract(build_archive(entries), {.unprivileged = !on_windows});
  const std::vector<fs::perms> modes = [&] {
    std::vector<fs::perms> found;
    for (const Case& c : cases) {
      found.push_back(fs::status(dir.path() / "out" / c.name).permissions());
      fs::permissions(dir.path() / "out" / c.name, fs::perms::owner_all);  // so that it can go
    }
    return found;
  }();
  SKIP_UNLESS_SET_UP(result);
  EXPECT_EQ(result.err, expected_err);
  EXPECT_EQ(result.status, 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string bytes = read_file(dir.path() / "out" / cases[i].name);
    EXPECT_EQ(bytes, cases[i].replaced ? entries[i].second : "old " + cases[i].name);
    if (!cases[i].replaced) {
      EXPECT_EQ(modes[i], cases[i].mode);
    }
  }
}

#ifndef _WIN32

// While extract writes thousands of entries below out/d, a second process
// swaps out/d with a link to a directory outside, as fast as it can. Nothing
// may land outside: not a file, not a temporary file; every file that was
// written is whole, wherever the real directory now stands; the entries
// refused name the link. Run for new files, then for replacements, on one
// thread and on eight (with entries in eight other folders beside d, which
// the other threads write meanwhile).
TEST_F(ExtractSafety, NothingLandsOutsideWhileADirectoryIsSwappedForALink) {
  constexpr int entry_count = 4000;
  const fs::path d = dir.path() / "out" / "d";
  const fs::path s = dir.path() / "out" / "s";
  fs::create_directory(dir.path() / "outside" / "g");
  // Entries alternate between d and d/g, so each one resolves its directory
  // anew instead of reusing the one before; the bytes differ with the seed.
  const auto archive_of = [&](std::uint32_t seed) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 0; i < entry_count; ++i) {
      const std::string number = std::to_string(100000 + i / 2).substr(1);
      const std::string name = i % 3 == 2   ? "p" + std::to_string(i % 8) + "/" + number
                               : i % 2 == 0 ? "d/" + number
                                            : "d/g/" + number;
      entries.emplace_back(name, random_bytes(static_cast<std::size_t>(i % 97),
                                              seed + static_cast<std::uint32_t>(i)));
    }
    return entries;
  };
  for (std::uint32_t round = 0; round < 4; ++round) {
    const bool replacing = round % 2 == 1;
    const std::string jobs = round < 2 ? "1" : "8";
    SCOPED_TRACE((replacing ? "replacements, -j " : "new files, -j ") + jobs);
    fs::remove_all(d);
    fs::remove_all(s);
    fs::create_directories(d / "g");
    fs::create_directory_symlink("../outside", s);
    // What each file may hold afterwards: this run's bytes, or when it
    // replaces, the bytes written before it.
    std::map<std::string, std::set<std::string>> allowed;
    const auto entries = archive_of(round * 100003U);
    for (const auto& [name, bytes] : entries) {
      allowed[name.substr(2)].insert(bytes);
    }
    if (replacing) {
      const auto before = archive_of(round * 100003U + 50000U);
      ASSERT_EQ(extract(build_archive(before)).status, 0);
      for (const auto& [name, bytes] : before) {
        allowed[name.substr(2)].insert(bytes);
      }
    }
    RunResult result;
    {
      const SwappingProcess swapper(d, s);
      result = extract(build_archive(entries), {}, jobs);
    }
    EXPECT_EQ(outside(), (Files{{"g/", ""}}));
    EXPECT_EQ(temporary_files(dir.path()), std::vector<std::string>{});
    // The real directory is d or s now; the other is the link.
    const fs::path real = fs::is_symlink(d) ? s : d;
    std::size_t written = 0;
    for (const auto& [name, bytes] : snapshot(real)) {
      if (name.back() != '/') {
        ASSERT_TRUE(allowed.contains(name)) << name;
        EXPECT_TRUE(allowed[name].contains(bytes)) << name << " is neither old nor new";
        written +=
            static_cast<std::size_t>(allowed[name].size() == 1 || bytes != *allowed[name].begin());
      }
    }
    EXPECT_GT(written, 0U);
    std::istringstream messages(result.err);
    std::size_t refused = 0;
    for (std::string line; std::getline(messages, line); ++refused) {
      EXPECT_TRUE(line.ends_with(": a symbolic link is on the way: d")) << line;
    }
    EXPECT_GT(refused, 0U) << "the swap never showed: the race was not run";
  }
}

// Where DIR may not be written, each entry says the system's reason: for
// the directory its path needs, and for the file itself.
TEST_F(ExtractSafety, SaysWhyADirectoryCannotBeMade) {
  fs::create_directories(dir.path() / "out" / "locked" / "sub");
  fs::permissions(dir.path() / "out" / "locked", fs::perms::none);
  fs::permissions(dir.path() / "out", fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
  const RunResult result = extract(
      build_archive({{"sub/x", "1"}, {"y", "2"}, {"locked/sub/z", "3"}}), {.unprivileged = true});
  SKIP_UNLESS_SET_UP(result);
  EXPECT_EQ(result.err,
            "tovrik-tool: sub/x: Permission denied\ntovrik-tool: y: Permission denied\n"
            "tovrik-tool: locked/sub/z: Permission denied\n");
  EXPECT_EQ(result.status, 1);
  fs::permissions(dir.path() / "out" / "locked", fs::perms::owner_all);
  EXPECT_EQ(out(), (Files{{"locked/", ""}, {"locked/sub/", ""}}));
}

// An archive of one entry of `size` bytes, held sparsely: the entry's bytes
// are zeros the file system need not store.
void write_sparse_archive(const fs::path& path, std::uint32_t size) {
  ArchiveSpec spec;
  spec.records = {{"big", 0}};
  spec.end_offset = size;
  write_file(path, build_raw_archive(spec));
  fs::resize_file(path, fs::file_size(path) + size);
}

// An interrupt mid-entry ends the run by that signal and leaves nothing
// partial: a new file being written is never named or is removed, and a
// replacement's file (private while it exists) goes with the old file left
// whole.
TEST_F(ExtractSafety, LeavesNothingPartialWhenInterrupted) {
  write_sparse_archive(dir.path() / "test.arc", std::uint32_t{1} << 30U);
  for (const bool replacing : {false, true}) {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(replacing ? "replacing, " : "new, ") + strsignal(signal_number));
      if (replacing) {
        write_file(dir.path() / "out" / "big", "old");
      }
      Running run =
          start_program(tovrik_tool_binary(), dir.path(), {"extract", "test.arc", "-C", "out"});
      // The file being written: a temporary (unnamed where the file system
      // makes such files, a new one too), or a new file under its name.
      const auto written = [&] {
        return temporaries_held(run, dir.path() / "out").size() == 1 ||
               (!replacing && fs::exists(dir.path() / "out" / "big"));
      };
      for (int wait = 0; wait < 20000 && !written(); ++wait) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      ASSERT_TRUE(written());
      // Private while it is written: under no name at all, or else one only
      // its owner may open.
      for (const fs::path& held : temporaries_held(run, dir.path() / "out")) {
        if (fs::read_symlink(held).filename().string().rfind('#', 0) != 0) {
          EXPECT_EQ(fs::status(held).permissions() & fs::perms::all,
                    fs::perms::owner_read | fs::perms::owner_write);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      run.signal(signal_number);
      const RunResult result = run.finish();
      EXPECT_EQ(result.status, 128 + signal_number);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(out(), (replacing ? Files{{"big", "old"}} : Files{}));
      fs::remove(dir.path() / "out" / "big");
    }
  }
}

// SIGKILL, which no program can catch, at any moment of an extraction, new
// files and replaced ones, on one thread and eight: every file left is an
// entry's whole bytes or the old file as it was (where the file system makes
// unnamed files, as this test's does). The moments are random from a fixed
// seed.
TEST_F(ExtractSafety, LeavesNothingPartialWhenKilledAtAnyMoment) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (int k = 0; k < 12; ++k) {
    std::string name = "e";
    name += std::to_string(10 + k);
    entries.emplace_back(name, random_bytes(k % 3 == 0 ? std::size_t{16} << 20U : 3000,
                                            static_cast<std::uint32_t>(70 + k)));
  }
  write_file(dir.path() / "test.arc", build_archive(entries));
  std::mt19937 random(71);
  for (const char* jobs : {"1", "8"}) {
    for (int round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", round " + std::to_string(round));
      fs::remove_all(dir.path() / "out");
      fs::create_directory(dir.path() / "out");
      const bool over_old = round % 2 == 1;
      if (over_old) {
        for (const auto& [name, bytes] : entries) {
          write_file(dir.path() / "out" / name, "old");
        }
      }
      Running run = start_program(tovrik_tool_binary(), dir.path(),
                                  {"extract", "test.arc", "-C", "out", "-j", jobs});
      std::this_thread::sleep_for(std::chrono::microseconds(5000 + random() % 100000));
      run.signal(SIGKILL);
      static_cast<void>(run.finish());
      const auto whole_entry = [&](const std::string& bytes) {
        return std::any_of(entries.begin(), entries.end(),
                           [&](const auto& e) { return e.second == bytes; });
      };
      for (const auto& [name, bytes] : out()) {
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const auto& e) { return e.first == name; });
        if (entry == entries.end()) {
          // Only a replacement killed in the instant it swaps places with
          // the old file leaves a name of its own: a whole file, new or old.
          EXPECT_TRUE(over_old && name.rfind(".tovrik-", 0) == 0) << name << " left";
          EXPECT_TRUE(bytes == "old" || whole_entry(bytes)) << name << " left partial";
          continue;
        }
        EXPECT_TRUE(bytes == entry->second || (over_old && bytes == "old"))
            << name << " left partial";
      }
    }
  }
}

// Past the file size limit (ulimit -f) a write fails as any write does: the
// entry is named with the reason, nothing of it is left, and the other
// entries are still written.
TEST_F(ExtractSafety, ReportsTheFileSizeLimitAsAnError) {
  const std::string big = random_bytes(200000, 41);
  write_file(dir.path() / "test.arc", build_archive({{"big", big}, {"small", "fits"}}));
  write_file(dir.path() / "out" / "replaced", "old");
  write_file(dir.path() / "cover.arc", build_archive({{"replaced", big}}));
  const std::string tool = tovrik_tool_binary();
  const RunResult result =
      run_program("/bin/sh", dir.path(),
                  {"-c",
                   "ulimit -f 100; \"$0\" extract test.arc -C out; echo \"status $?\"; "
                   "exec \"$0\" extract cover.arc -C out",
                   tool});
  EXPECT_EQ(result.out, "status 1\n");
  EXPECT_EQ(result.err,
            "tovrik-tool: big: File too large\ntovrik-tool: replaced: File too large\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(out(), (Files{{"replaced", "old"}, {"small", "fits"}}));
}

// Extraction promises no durability, as tar's does not: replacing files
// flushes neither them nor their directory (read off the system calls).
TEST_F(ExtractSafety, ReplacesWithoutFlushing) {
  const std::string archive = build_archive({{"a", "1"}, {"sub/b", "2"}});
  ASSERT_EQ(extract(archive).status, 0);
  const RunResult traced = run_program(
      "/usr/bin/strace", dir.path(),
      {"-qq", "-f", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e", "trace=fsync,fdatasync,sync,syncfs",
       "-o", "calls", tovrik_tool_binary(), "extract", "test.arc", "-C", "out"});
  if (traced.status != 0 || !fs::exists(dir.path() / "calls")) {
    GTEST_SKIP() << "strace cannot trace here: " << traced.err;
  }
  EXPECT_EQ(read_file(dir.path() / "calls"), "");
  EXPECT_EQ(out(), (Files{{"a", "1"}, {"sub/", ""}, {"sub/b", "2"}}));
}

#endif

}  // namespace
}  // namespace tovrik::testing
