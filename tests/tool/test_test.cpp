// tovrik-tool test: only the problems, and status 0 exactly when the run it
// tells of would write every entry in full: extract into an empty folder or
// into DIR, or tovrik in that directory.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "special_files.hpp"
#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class TestCommand : public ToolTest {};

// test prints only the problems; replaced entries are noted, not failed.
TEST_F(TestCommand, SaysOnlyTheProblems) {
  const struct {
    const char* what;
    std::string archive;
    std::string err;
    int status;
  } cases[] = {
      {"sound", build_archive({{"a", "1"}, {"b", "2"}}), "", 0},
      {"replaced", build_archive({{"a", "1"}, {"a", "2"}}),
       "tovrik-tool: entry 0 (a): note: replaced by entry 1\n", 0},
      {"problems", build_archive({{"../a", "1"}, {"b", "2"}, {"", "3"}}),
       "tovrik-tool: entry 0 (../a): skipped: unsafe name\n"
       "tovrik-tool: entry 2 (): skipped: empty name\n",
       1},
      {"cut", build_archive({{"a", "1"}}).substr(0, 20),
       "tovrik-tool: test.arc: the table is cut short after 0 entries\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir.path() / "test.arc", c.archive);
    const RunResult result = run({"test", "test.arc"});
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(files(), (Files{{"test.arc", c.archive}}));
  }
}

// A nested tree packed by create tests clean in a folder that has nothing
// to do with it, as tar -t and unzip -t say of theirs, and extract writes it
// whole there; tovrik itself, which makes no folders, would lose its nested
// files, which --unpacker says. Into the folder extract made, test -C says
// each file is replaced, and with -k kept, both sound.
TEST_F(TestCommand, TestsANestedTreeCleanAnywhere) {
  std::mt19937 random(381);
  Files tree;
  for (int k = 0; k < 120; ++k) {
    // (appended: GCC 12 warns falsely of "lit" + string at -O3)
    std::string name(1, static_cast<char>('a' + random() % 3));
    for (auto depth = random() % 3; depth > 0; --depth) {
      name.append(1, '/').append(1, static_cast<char>('p' + random() % 3));
    }
    name.append("/f").append(std::to_string(k));
    tree[name] = random_bytes(random() % 300, static_cast<std::uint32_t>(k));
  }
  const fs::path source = dir.path() / "source";
  for (const auto& [name, bytes] : tree) {
    fs::create_directories((source / name).parent_path());
    write_file(source / name, bytes);
  }
  ASSERT_EQ(run_tovrik_tool(source, {"create", "../tree.arc", "a", "b", "c"}).status, 0);
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  write_file(elsewhere / "unrelated", "x");
  const RunResult sound = run_tovrik_tool(elsewhere, {"test", "../tree.arc"});
  EXPECT_EQ(sound.err, "");
  EXPECT_EQ(sound.status, 0);
  const RunResult unpacker = run_tovrik_tool(elsewhere, {"test", "--unpacker", "../tree.arc"});
  EXPECT_NE(unpacker.err.find("): lost: No such file or directory\n"), std::string::npos);
  EXPECT_EQ(unpacker.status, 1);
  ASSERT_EQ(run_tovrik_tool(elsewhere, {"extract", "../tree.arc", "-C", "out"}).status, 0);
  Files extracted = snapshot(elsewhere / "out");
  std::erase_if(extracted, [](const auto& file) { return file.first.ends_with('/'); });
  EXPECT_TRUE(extracted == tree) << "the tree extracted is not the tree packed";
  const RunResult again = run_tovrik_tool(elsewhere, {"test", "-C", "out", "../tree.arc"});
  EXPECT_EQ(again.err, "");
  EXPECT_EQ(again.status, 0);
  const RunResult kept = run_tovrik_tool(elsewhere, {"test", "-C", "out", "-k", "../tree.arc"});
  EXPECT_EQ(std::count(kept.err.begin(), kept.err.end(), '\n'), 120);
  EXPECT_NE(kept.err.find("): note: exists; kept\n"), std::string::npos);
  EXPECT_EQ(kept.status, 0);
}

// Places that each run meets in its own way: links that dangle or loop,
// files and directories the user may not write, a socket, append-only and
// immutable files, a creation mask that leaves a new file unwritable, and a
// link that leads through a file an earlier entry makes. A place whose name
// starts with "sound" is one tovrik writes in full.
struct Place {
  const char* what;
  std::function<void(const fs::path&)> prepare;
  std::vector<std::string> names;
  int umask = -1;
  std::optional<Attribute> attribute = std::nullopt;  // on the first name's file, which exists
};

std::vector<Place> tricky_places(std::vector<std::unique_ptr<BoundSocket>>& sockets) {
  const auto read_only = [](const fs::path& path) {
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  };
  return {
      {"sound", [](const fs::path&) {}, {"a", "b"}},
      {"dangling link",
       [](const fs::path& d) { fs::create_symlink("nodir/x", d / "f"); },
       {"a", "f"}},
      {"link loop", [](const fs::path& d) { fs::create_symlink("f", d / "f"); }, {"f", "a"}},
      {"read-only file",
       [&](const fs::path& d) {
         write_file(d / "ro", "old");
         read_only(d / "ro");
       },
       {"ro"}},
      {"link to a read-only file",
       [&](const fs::path& d) {
         write_file(d / "ro", "old");
         read_only(d / "ro");
         fs::create_symlink("ro", d / "to-ro");
       },
       {"to-ro", "b"}},
      {"unwritable directory",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         write_file(d / "sub" / "old", "writable");
         fs::permissions(d / "sub" / "old", fs::perms::all);
         fs::permissions(d / "sub",
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       },
       {"sub/new", "sub/old"}},
      {"a writable directory, then an unwritable one",
       [](const fs::path& d) {
         fs::create_directory(d / "ok");
         fs::permissions(d / "ok", fs::perms::all);
         fs::create_directory(d / "sub");
         fs::permissions(d / "sub",
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
       },
       {"ok/a", "sub/new", "ok/b"}},
      {"a dangling link into an unwritable directory",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         fs::permissions(d / "sub",
                         fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
         fs::create_symlink("sub/new", d / "f");
       },
       {"f"}},
      {"a socket",
       [&](const fs::path& d) { sockets.push_back(std::make_unique<BoundSocket>(d / "s")); },
       {"s", "b"}},
      {"a link to a socket",
       [&](const fs::path& d) {
         sockets.push_back(std::make_unique<BoundSocket>(d / "s"));
         fs::create_symlink("s", d / "l");
       },
       {"l"}},
      {"links to a directory, one spelled with a slash and one as its dot",
       [](const fs::path& d) {
         fs::create_directory(d / "sub");
         fs::create_symlink("sub/", d / "l");
         fs::create_symlink("sub/.", d / "m");
       },
       {"l", "m", "b"}},
      {"a file an entry makes where a path with dots needs a directory",
       [](const fs::path&) {},
       {"f", "f/./g", "h/./i", "h", "h/././j"}},
      {"a name given twice under umask 0277", [](const fs::path&) {}, {"f", "b", "f"}, 0277},
      {"a name given twice under umask 0222", [](const fs::path&) {}, {"f", "f", "f"}, 0222},
      {"sound: a name given twice under umask 0077", [](const fs::path&) {}, {"f", "f"}, 0077},
      {"a dangling link through a file an entry makes",
       [](const fs::path& d) { fs::create_symlink("d", d / "l"); },
       {"d", "l/f"}},
      {"a dangling chain through a file an entry makes",
       [](const fs::path& d) {
         fs::create_symlink("m", d / "l");
         fs::create_symlink("d", d / "m");
       },
       {"d", "l/f", "m/g"}},
      {"an append-only file",
       [](const fs::path& d) {
         write_file(d / "log", "old");
         fs::permissions(d / "log", fs::perms::all);
       },
       {"log", "b"},
       -1,
       Attribute::append_only},
      {"an immutable file",
       [](const fs::path& d) {
         write_file(d / "frozen", "old");
         fs::permissions(d / "frozen", fs::perms::all);
       },
       {"frozen"},
       -1,
       Attribute::immutable},
  };
}

// Each place made in a fresh directory the unprivileged user may write, its
// archive there as test.arc; the run goes on unless the place cannot be
// made here (an attribute the file system does not set).
template <class Body>
void for_each_place(const std::vector<Place>& places, Body&& body) {
  for (const Place& c : places) {
    SCOPED_TRACE(c.what);
    const ScratchDir place;
    fs::permissions(place.path(), fs::perms::all);  // the unprivileged user may write here
    std::vector<std::pair<std::string, std::string>> entries;
    for (const std::string& name : c.names) {
      entries.emplace_back(name, random_bytes(3, static_cast<std::uint32_t>(entries.size())));
    }
    write_file(place.path() / "test.arc", build_archive(entries));
    c.prepare(place.path());
    const fs::path first = place.path() / c.names.front();
    if (c.attribute && !set_attribute(first, *c.attribute, true)) {
      std::cout << "[ SKIPPED  ] " << c.what
                << ": the file system or the user sets no such attribute\n";
      continue;
    }
    body(c, place.path());
    if (c.attribute) {
      set_attribute(first, *c.attribute, false);  // so that the directory can go
    }
  }
}

// As an unprivileged user, in every tricky place, test --unpacker's verdict
// and every reason it predicts are what a real tovrik run then says; a run
// that test calls sound ends 0.
TEST_F(TestCommand, AgreesWithTovrikAsAnUnprivilegedUser) {
  if (on_windows) {
    GTEST_SKIP() << "POSIX permissions and links";
  }
  std::vector<std::unique_ptr<BoundSocket>> sockets;
  for_each_place(tricky_places(sockets), [](const Place& c, const fs::path& place) {
    const RunOptions unprivileged{.unprivileged = true, .umask = c.umask};
    const RunResult test = run_tovrik_tool(place, {"test", "--unpacker", "test.arc"}, unprivileged);
    const RunResult unpacked = run_tovrik(place, {"test.arc"}, unprivileged);
    SKIP_UNLESS_SET_UP(test);
    SKIP_UNLESS_SET_UP(unpacked);
    EXPECT_EQ(as_tovrik_says(test.err), unpacked.err);
    EXPECT_EQ(test.status, unpacked.status == 0 ? 0 : 1) << test.err;
    EXPECT_EQ(unpacked.status == 0, std::string(c.what).starts_with("sound")) << unpacked.err;
  });
}

// As an unprivileged user, in every tricky place, test -C DIR (and with -k)
// says the problems extract -C DIR then meets there, in its words, and its
// status; and into an empty folder, test says what extract does into a new
// one.
TEST_F(TestCommand, AgreesWithExtractAsAnUnprivilegedUser) {
  if (on_windows) {
    GTEST_SKIP() << "POSIX permissions and links";
  }
  std::vector<std::unique_ptr<BoundSocket>> sockets;
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping existing files" : "replacing them");
    for_each_place(tricky_places(sockets), [&](const Place& c, const fs::path& place) {
      const RunOptions unprivileged{.unprivileged = true, .umask = c.umask};
      std::vector<std::string> test_args = {"test", "-C", ".", "test.arc"};
      std::vector<std::string> extract_args = {"extract", "test.arc", "-C", "."};
      if (keep) {
        test_args.emplace_back("-k");
        extract_args.emplace_back("-k");
      }
      const RunResult empty = run_tovrik_tool(place, {"test", "test.arc"}, unprivileged);
      const RunResult test = run_tovrik_tool(place, test_args, unprivileged);
      const RunResult extracted = run_tovrik_tool(place, extract_args, unprivileged);
      const RunResult fresh =
          run_tovrik_tool(place, {"extract", "test.arc", "-C", "fresh"}, unprivileged);
      SKIP_UNLESS_SET_UP(test);
      EXPECT_EQ(as_extract_says(test.err), extracted.err);
      EXPECT_EQ(test.status, extracted.status) << test.err;
      EXPECT_EQ(as_extract_says(empty.err), fresh.err);
      EXPECT_EQ(empty.status, fresh.status) << empty.err;
    });
  }
}

// A FIFO or a device at an entry's path is opened as any program opens it:
// a reader of the FIFO gets the entry's bytes, a device gets them and says
// what it does with them. test cannot promise that, and says so (status 1),
// whatever the run then does.
TEST_F(TestCommand, DoesNotPromiseWhatAFifoOrADeviceDoes) {
  if (on_windows) {
    GTEST_SKIP() << "POSIX FIFOs and devices";
  }
  const std::string bytes = random_bytes(5000, 31);
  const RunOptions unprivileged{.unprivileged = true};
  {
    SCOPED_TRACE("a FIFO with a reader");
    const ScratchDir place;
    fs::permissions(place.path(), fs::perms::all);
    write_file(place.path() / "test.arc", build_archive({{"pipe", bytes}, {"b", "b"}}));
    make_fifo(place.path() / "pipe");
    const RunResult test =
        run_tovrik_tool(place.path(), {"test", "--unpacker", "test.arc"}, unprivileged);
    SKIP_UNLESS_SET_UP(test);
    EXPECT_EQ(test.err, "tovrik-tool: entry 0 (pipe): a FIFO: writing waits for a reader\n");
    EXPECT_EQ(test.status, 1);
    Running reader = start_program("/bin/cat", place.path(), {"pipe"});
    const RunResult unpacked = run_tovrik(place.path(), {"test.arc"}, unprivileged);
    let_fifo_readers_go(place.path() / "pipe");  // whatever the run did
    const RunResult read = reader.finish();
    EXPECT_EQ(unpacked.err, "");
    EXPECT_EQ(unpacked.status, 0);
    EXPECT_EQ(read.out, bytes);
  }
  {
    SCOPED_TRACE("a link to /dev/full");
    const ScratchDir place;
    fs::permissions(place.path(), fs::perms::all);
    write_file(place.path() / "test.arc", build_archive({{"full", bytes}}));
    fs::create_symlink("/dev/full", place.path() / "full");
    const RunResult test =
        run_tovrik_tool(place.path(), {"test", "--unpacker", "test.arc"}, unprivileged);
    SKIP_UNLESS_SET_UP(test);
    EXPECT_EQ(test.err,
              "tovrik-tool: entry 0 (full): a character device: the bytes go to the device\n");
    EXPECT_EQ(test.status, 1);
    const RunResult listed =
        run_tovrik_tool(place.path(), {"list", "--unpacker", "test.arc"}, unprivileged);
    EXPECT_NE(listed.out.find(
                  "full          a character device: the bytes go to the device\n"
                  "1 entry, 5000 bytes: 0 written, 0 replaced, 0 skipped, 0 lost, 1 to a FIFO or "
                  "a device\n"),
              std::string::npos)
        << listed.out;
    const RunResult unpacked = run_tovrik(place.path(), {"test.arc"}, unprivileged);
    EXPECT_EQ(unpacked.err, "tovrik: full: No space left on device\n");
    EXPECT_EQ(unpacked.status, exit_status(-4));
  }
}

// Entries that land in one file through a link to the directory, a second
// spelling or hard links replace each other, as tovrik's run shows; extract,
// which follows no link and replaces a name with a new file, sees the link
// on the way and two files for the hard links.
TEST_F(TestCommand, SeesOneFileUnderEverySpelling) {
  if (on_windows) {
    GTEST_SKIP() << "POSIX links";
  }
  fs::create_directory_symlink(".", dir.path() / "l");
  add("h1", "old");
  fs::create_hard_link(dir.path() / "h1", dir.path() / "h2");
  const std::string archive = build_archive({{"l/a", "first"},
                                             {"a", "second"},
                                             {"h1", "third"},
                                             {"h2", "fourth"},
                                             {"./b", "fifth"},
                                             {"b", "sixth"}});
  add("test.arc", archive);
  const RunResult extracting = run({"test", "-C", ".", "test.arc"});
  EXPECT_EQ(extracting.err,
            "tovrik-tool: entry 0 (l/a): lost: a symbolic link is on the way: l\n"
            "tovrik-tool: entry 4 (./b): note: replaced by entry 5\n");
  EXPECT_EQ(extracting.status, 1);
  const RunResult test = run({"test", "--unpacker", "test.arc"});
  EXPECT_EQ(test.err,
            "tovrik-tool: entry 0 (l/a): note: replaced by entry 1\n"
            "tovrik-tool: entry 2 (h1): note: replaced by entry 3\n"
            "tovrik-tool: entry 4 (./b): note: replaced by entry 5\n");
  EXPECT_EQ(test.status, 0);
  ASSERT_EQ(run_tovrik(dir.path(), {"test.arc"}).status, 0);
  EXPECT_EQ(read_file(dir.path() / "a"), "second");
  EXPECT_EQ(read_file(dir.path() / "h1"), "fourth");
  EXPECT_EQ(read_file(dir.path() / "b"), "sixth");
}

}  // namespace
}  // namespace tovrik::testing
