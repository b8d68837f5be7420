// The words every surface shows: sizes for people, and what creating says of
// a path it leaves out.

#include "tovrik/words.hpp"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "tool_run.hpp"

namespace tovrik::testing {
namespace {

// Sizes for people are those coreutils' numfmt --to=iec writes (and ls -h
// shows): powers of 1024, rounded up, one decimal below 10, the next unit
// once rounding reaches 1024; on every side of each step.
TEST(Words, ShowsSizesAsLsDoes) {
  const std::vector<std::pair<std::uint64_t, std::string>> known = {
      {0, "0"},
      {1, "1"},
      {1023, "1023"},
      {1024, "1.0K"},
      {1025, "1.1K"},
      {1536, "1.5K"},
      {10239, "10K"},
      {10240, "10K"},
      {10241, "11K"},
      {1048575, "1.0M"},
      {1048576, "1.0M"},
      {2147483647, "2.0G"},
      {4294967295, "4.0G"},
      {std::uint64_t{1} << 50U, "1.0P"},
  };
  for (const auto& [bytes, shown] : known) {
    EXPECT_EQ(human_size(bytes), shown) << bytes;
  }
  ScratchDir dir;
  if (on_windows || run_program("/bin/sh", dir.path(), {"-c", "numfmt --version"}).status != 0) {
    GTEST_SKIP() << "needs numfmt";
  }
  std::mt19937_64 random(1024);
  std::vector<std::uint64_t> sizes;
  for (int k = 0; k < 400; ++k) {
    const unsigned bits = 1 + static_cast<unsigned>(random() % 50);
    sizes.push_back(random() % (std::uint64_t{1} << bits));
  }
  for (std::uint64_t step = 1024; step <= (std::uint64_t{1} << 50U); step *= 1024) {
    for (const std::uint64_t near :
         {step - 1, step, step + 1, 10 * step - 1, 10 * step, 10 * step + 1, 1024 * step - 1}) {
      sizes.push_back(near);
    }
  }
  std::string numbers;
  for (const std::uint64_t size : sizes) {
    numbers += std::to_string(size) + " ";
  }
  const RunResult peer = run_program("/bin/sh", dir.path(), {"-c", "numfmt --to=iec " + numbers});
  ASSERT_EQ(peer.status, 0) << peer.err;
  std::istringstream lines(peer.out);
  for (const std::uint64_t size : sizes) {
    std::string expected;
    std::getline(lines, expected);
    EXPECT_EQ(human_size(size), expected) << size;
  }
}

// A path left out is said with its reason and, unless --skip-unfit takes
// it, the way out; a path left out by rule (a link to a folder) needs none.
TEST(Words, SaysTheWayOutOfEachRefusal) {
  const std::string too_long = "name is 13 bytes; at most 12";
  const std::string too_large = "2147483648 bytes; an entry holds at most 2147483647";
  struct Case {
    LeftOut out;
    std::string stopped;
    std::string skipped;
  };
  const std::string absolute = on_windows ? "C:/a/x" : "/a/x";
  const std::string from_root = on_windows ? "-C C:/ a/x" : "-C / a/x";
  const Case cases[] = {
      {{"thirteen.char", too_long, true, Problem::too_long},
       too_long + " (rename it, or use --skip-unfit)",
       too_long + "; left out"},
      {{"d/abcdefghijk", too_long, true, Problem::too_long},
       too_long + " (use -C to drop a leading folder, or --skip-unfit)",
       too_long + "; left out"},
      {{"big", too_large, true, Problem::entry_too_large},
       too_large + " (use --skip-unfit to pack the rest)",
       too_large + "; left out"},
      {{absolute, "unsafe name: tovrik would not unpack it", true, Problem::unsafe},
       "unsafe name: tovrik would not unpack it (an absolute path: use " + from_root + ")",
       "unsafe name: tovrik would not unpack it (an absolute path: use " + from_root +
           "); left out"},
      {{"missing", "No such file or directory", true, std::nullopt},
       "No such file or directory",
       "No such file or directory; left out"},
      {{"link", "a link to a folder; not followed", false, std::nullopt},
       "a link to a folder; not followed",
       "a link to a folder; not followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out.path);
    EXPECT_EQ(left_out_words(c.out, false), c.stopped);
    EXPECT_EQ(left_out_words(c.out, true), c.skipped);
  }
  EXPECT_EQ(left_out_words(Error("f", "changed while being packed")),
            "changed while being packed; left out");
}

}  // namespace
}  // namespace tovrik::testing
