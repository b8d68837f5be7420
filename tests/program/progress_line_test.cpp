// The progress line: its words for what is done, when it is drawn and
// redrawn on a clock the test turns, and what taking it away writes.

#include "program/progress_line.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>

namespace tovrik::program {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// Time left is the elapsed time scaled by what remains over what is done, in bytes when the total
// has any, otherwise in entries. One of 4 entries in 2s leaves 3 * 2 / 1 = 6s. With nothing done
// or no time elapsed there is nothing to scale, and rate and time are left out.
TEST(ProgressLine, SaysEntriesBytesRateAndTimeLeft) {
  const struct {
    Progress done;
    Progress total;
    steady_clock::duration elapsed;
    const char* text;
  } cases[] = {
      {{0, 0}, {3, 0}, 1s, "0 of 3 entries"},
      {{1, 0}, {4, 0}, 2s, "1 of 4 entries, 0:06 left"},  // by entries: no bytes
      {{0, 0}, {2, 10}, 1s, "0 of 2 entries, 0 B of 10 B"},
      {{1, 1023}, {2, 2046}, 1s, "1 of 2 entries, 1023 B of 2.0 KiB, 1023 B/s, 0:01 left"},
      {{1, 1024}, {2, 2048}, 2s, "1 of 2 entries, 1.0 KiB of 2.0 KiB, 512 B/s, 0:02 left"},
      {{5, MiB - 52},
       {9, MiB},
       1s,
       "5 of 9 entries, 1023.9 KiB of 1.0 MiB, 1023.9 KiB/s, 0:00 left"},
      {{20000, 160 * MiB},
       {20000, 160 * MiB},
       4s,
       "20000 of 20000 entries, 160.0 MiB of 160.0 MiB, 40.0 MiB/s, 0:00 left"},
      {{1, MiB},
       {65535, 61 * MiB},
       1s,
       "1 of 65535 entries, 1.0 MiB of 61.0 MiB, 1.0 MiB/s, 1:00 left"},
      {{1, MiB},
       {2, 3 * 1024 * MiB + 1},
       1s,
       "1 of 2 entries, 1.0 MiB of 3.0 GiB, 1.0 MiB/s, 51:11 left"},
      {{3, 59}, {3, 118}, 59s, "3 of 3 entries, 59 B of 118 B, 1 B/s, 0:59 left"},
      {{1, 0}, {2, 5}, 1s, "1 of 2 entries, 0 B of 5 B"},  // no rate yet
      {{1, 1}, {1, 1}, 0s, "1 of 1 entries, 1 B of 1 B"},
      {{1, 1024 * 1024 * MiB},
       {2, std::uint64_t{2048} * 1024 * 1024 * MiB},
       1s,  // TiB at most
       "1 of 2 entries, 1.0 TiB of 2048.0 TiB, 1.0 TiB/s, 34:07 left"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(progress_text(c.done, c.total, c.elapsed), c.text);
  }
}

// A clock the test sets.
struct TestClock {
  steady_clock::time_point now{};
  [[nodiscard]] ProgressLine::Clock clock() {
    // The lambda holds a pointer to this object, so the line sees each change of now, and the
    // clock has to outlive the line.
    return [this] { return now; };
  }
};

TEST(ProgressLine, OnATerminalWaitsASecondThenRedrawsTenTimesASecond) {
  TestClock time;
  std::ostringstream err;
  {
    // The inner scope ends the line's life before the last check, which looks at what its
    // destructor writes.
    ProgressLine line(err, ProgressChoice::automatic, true, time.clock());
    line.show({1, 100}, {9, 900});
    time.now += 999ms;
    line.show({2, 200}, {9, 900});
    EXPECT_EQ(err.str(), "");  // short work shows nothing
    line.clear();
    EXPECT_EQ(err.str(), "");
    // Exactly one second has now passed since the line was made, and that is enough for the first
    // drawing.
    time.now += 1ms;
    line.show({3, 300}, {9, 900});
    EXPECT_EQ(err.str(), "\r3 of 9 entries, 300 B of 900 B, 300 B/s, 0:02 left");
    time.now += 99ms;
    line.show({4, 400}, {9, 900});  // too soon
    time.now += 1ms;
    line.show({9, 11}, {9, 900});  // shorter: spaces cover the rest
    // The new text has 48 characters against 50 before, hence two spaces at the end. At 1.1s, 11 B
    // done and 889 B to go give 88.9s, rounded to 1:29.
    EXPECT_EQ(err.str(),
              "\r3 of 9 entries, 300 B of 900 B, 300 B/s, 0:02 left"
              "\r9 of 9 entries, 11 B of 900 B, 10 B/s, 1:29 left  ");
    err.str("");
    line.clear();  // before a message
    // The blanks span all 50 columns, including the two that were padding.
    EXPECT_EQ(err.str(), '\r' + std::string(50, ' ') + '\r');
    err.str("");
    line.clear();  // nothing shown: nothing to take away
    time.now += 50ms;
    line.show({9, 12}, {9, 900});  // within a tenth of the last drawing
    EXPECT_EQ(err.str(), "");
    time.now += 50ms;
    line.show({9, 13}, {9, 900});
    // No padding follows, because clear had already emptied the row. The rate is 13 B over 1.2s,
    // 10.8 rounded to 11.
    EXPECT_EQ(err.str(), "\r9 of 9 entries, 13 B of 900 B, 11 B/s, 1:22 left");
    err.str("");
  }
  EXPECT_EQ(err.str(), '\r' + std::string(48, ' ') + '\r');  // taken away at the end
}

TEST(ProgressLine, IsShownWhereAskedAndNowhereElse) {
  const struct {
    ProgressChoice choice;
    bool terminal;
    bool shown_at_once;
    bool shown_later;
  } cases[] = {
      {ProgressChoice::automatic, true, false, true},
      {ProgressChoice::automatic, false, false, false},  // a pipe or a file
      {ProgressChoice::shown, false, true, true},
      {ProgressChoice::shown, true, true, true},
      {ProgressChoice::hidden, true, false, false},
      {ProgressChoice::hidden, false, false, false},
  };
  for (const auto& c : cases) {
    // Doubling the choice and adding the terminal flag gives each row its own number in a failure
    // message.
    SCOPED_TRACE(static_cast<int>(c.choice) * 2 + static_cast<int>(c.terminal));
    TestClock time;
    std::ostringstream err;
    ProgressLine line(err, c.choice, c.terminal, time.clock());
    // A line that will never be drawn hands out an empty handler.
    EXPECT_EQ(static_cast<bool>(line.handler()), c.shown_later);
    line.show({1, 0}, {2, 0});
    EXPECT_EQ(!err.str().empty(), c.shown_at_once);
    time.now += 10s;
    line.show({1, 0}, {2, 0});
    // The output is not reset between the two calls, so a line shown at once counts as shown later
    // too.
    EXPECT_EQ(!err.str().empty(), c.shown_later);
  }
}

}  // namespace
}  // namespace tovrik::program
