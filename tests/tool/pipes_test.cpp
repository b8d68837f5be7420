// Archives through pipes, as tar -cf - and tar -xf - take them: create -
// writes the archive to standard output, and list, test and extract read
// one from standard input ("-"), /dev/stdin or a FIFO, kept in a private
// temporary file as it comes, whatever order its entries' bytes are in.

#include <gtest/gtest.h>

#ifndef _WIN32  // a POSIX shell's pipes and FIFOs
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "small_disk.hpp"
#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class Pipes : public ToolTest {
 protected:
  // A shell command in the test's folder, $T being tovrik-tool, with the
  // temporary folder the runs keep what they read in.
  RunResult shell(const std::string& command) const {
    return run_program("/bin/sh", dir.path(),
                       {"-c", "T=\"$0\"; export TMPDIR=\"$1\"; " + command, tovrik_tool_binary(),
                        (dir.path() / "tmp").string()});
  }
  void SetUp() override { fs::create_directory(dir.path() / "tmp"); }
  [[nodiscard]] bool temporary_folder_is_empty() const { return fs::is_empty(dir.path() / "tmp"); }
};

// create - writes the same bytes create writes to a file, and extract -
// takes them back: the tree comes back whole, and nothing is left in the
// temporary folder.
TEST_F(Pipes, RoundTripsThroughAPipe) {
  if (on_windows) {
    GTEST_SKIP() << "a POSIX shell's pipes";
  }
  Files tree;
  for (int k = 0; k < 40; ++k) {
    std::string name(1, static_cast<char>('a' + k % 4));
    name.append("/f").append(std::to_string(k));
    tree[name] = random_bytes(static_cast<std::size_t>(k) * 997, static_cast<std::uint32_t>(k));
    fs::create_directories((dir.path() / "src" / name).parent_path());
    write_file(dir.path() / "src" / name, tree[name]);
  }
  ASSERT_EQ(run({"create", "file.arc", "-C", "src", "."}).status, 0);
  const RunResult piped = shell("$T create - -C src . > piped.arc");
  EXPECT_EQ(piped.err, "");
  ASSERT_EQ(piped.status, 0);
  EXPECT_TRUE(read_file(dir.path() / "piped.arc") == read_file(dir.path() / "file.arc"));
  const RunResult through = shell("$T create - -C src . | $T extract - -C out -v | wc -l");
  EXPECT_EQ(through.err, "");
  EXPECT_EQ(through.out, "40\n");
  Files extracted = snapshot(dir.path() / "out");
  std::erase_if(extracted, [](const auto& file) { return file.first.ends_with('/'); });
  EXPECT_TRUE(extracted == tree);
  EXPECT_TRUE(temporary_folder_is_empty());

  // A refusal comes before the first byte: nothing reaches the pipe.
  const RunResult refused = shell("$T create - -C src . missing | wc -c");
  EXPECT_EQ(refused.out, "0\n");
  EXPECT_EQ(refused.err, "tovrik-tool: missing: No such file or directory\n");
}

// What list, test and extract say of an archive that comes through a pipe,
// as standard input, /dev/stdin or a FIFO, is what they say of its file
// (no entry of it is the archive itself); entries whose bytes go back and
// forth in the stream are extracted as from the file.
TEST_F(Pipes, ReadsAnArchiveFromStandardInputOrAFifo) {
  if (on_windows) {
    GTEST_SKIP() << "a POSIX shell's pipes";
  }
  // Offsets that go back (a size is the next offset less this one, so such
  // an entry is of 2 GiB or more), and one cut short.
  ArchiveSpec spec;
  spec.records = {{"last", 20}, {"d/mid", 10}, {"first", 0}, {"inner", 12}, {"cut", 25}};
  spec.end_offset = 40;
  spec.data = random_bytes(30, 5);
  write_file(dir.path() / "odd.arc", build_raw_archive(spec));
  const RunResult listed = run({"list", "odd.arc"});
  const RunResult tested = run({"test", "odd.arc"});
  for (const std::string& from : {std::string("cat odd.arc | $T COMMAND -"),
                                  std::string("cat odd.arc | $T COMMAND /dev/stdin"),
                                  std::string("$T COMMAND - < odd.arc")}) {
    SCOPED_TRACE(from);
    const auto with = [&](const std::string& command) {
      std::string line = from;
      return line.replace(line.find("COMMAND"), 7, command);
    };
    const RunResult list = shell(with("list"));
    EXPECT_EQ(list.out, listed.out);
    EXPECT_EQ(list.status, listed.status);
    const RunResult test = shell(with("test"));
    EXPECT_EQ(test.err, tested.err);
    EXPECT_EQ(test.status, tested.status);
  }
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  // The writer gives up after a minute: a run that never opens the FIFO
  // leaves it blocked on its open, and fails as the comparisons say rather
  // than waiting for it for good.
  const RunResult fifo = shell(
      "timeout 60 sh -c 'cat odd.arc > fifo' & $T extract fifo -C from-fifo; status=$?; wait; "
      "exit $status");
  const RunResult file = run({"extract", "odd.arc", "-C", "from-file"});
  EXPECT_EQ(fifo.err, file.err);
  EXPECT_EQ(fifo.status, file.status);
  EXPECT_EQ(snapshot(dir.path() / "from-fifo"), snapshot(dir.path() / "from-file"));
  EXPECT_EQ(read_file(dir.path() / "from-fifo" / "inner"), spec.data.substr(12, 13));
  EXPECT_TRUE(temporary_folder_is_empty());
}

// What is kept of a stream lives unnamed: a run killed while it reads one
// leaves nothing in the temporary folder. A temporary folder too small for
// the stream is named with its reason, and nothing is left either.
TEST_F(Pipes, LeavesNothingInTheTemporaryFolder) {
  if (on_windows) {
    GTEST_SKIP() << "a POSIX shell's pipes";
  }
  write_file(dir.path() / "big.arc", build_archive({{"big", random_bytes(3 << 20, 9)}}));
  // The stream stalls half way, and the reader is killed while it waits,
  // once it holds its file in the temporary folder; by its process id, so
  // that no other run of the same command is touched. (Where the folder's
  // file system makes no unnamed files, the kept file has a name, which the
  // next writer there removes.)
  const int unnamed = ::open((dir.path() / "tmp").c_str(), O_TMPFILE | O_RDWR, 0600);
  if (unnamed >= 0) {
    ::close(unnamed);
    const RunResult killed = shell(
        "{ head -c 2000000 big.arc; until [ -e killed ]; do sleep 0.1; done; } | $T list - & "
        "reader=$!; "
        "for k in $(seq 600); do ls -l /proc/$reader/fd 2>/dev/null | grep -q \"$TMPDIR/\" "
        "&& break; sleep 0.1; done; "
        "ls -l /proc/$reader/fd | grep -c \"$TMPDIR/\"; kill -KILL $reader; touch killed; wait");
    EXPECT_EQ(killed.out, "1\n") << "the reader held no file in the temporary folder";
    EXPECT_TRUE(temporary_folder_is_empty()) << killed.err;
  }

  const SmallDisk disk(dir.path() / "tmp", "1m");
  REQUIRE_SMALL_DISK(disk);
  const fs::path& small = disk.path();
  const RunResult full = shell("$T list - < big.arc");
  const RunResult made = shell("$T create - big.arc > /dev/null");
  const bool left_empty = temporary_folder_is_empty();
  EXPECT_EQ(full.err, "tovrik-tool: " + small.string() + ": No space left on device\n");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(made.err, "tovrik-tool: -: No space left on device\n");
  EXPECT_EQ(made.status, 1);
  EXPECT_TRUE(left_empty);
}

}  // namespace
}  // namespace tovrik::testing
#endif
