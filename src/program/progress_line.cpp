/*
 * Keeps one line of progress on a stream, drawn over itself as the work goes on, and blanks it out
 * at the end. ProgressLine decides from the choice, the terminal and its clock when a call may
 * draw, and progress_text makes the words from the counts and the time since the first call.
 * Drawing and erasing meet in the width of the longest line so far: show() pads to it and raises
 * it, clear() blanks that many columns and sets it back to 0.
 */
#include "program/progress_line.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iomanip>
#include <locale>
#include <sstream>
#include <utility>

#include "platform/directory.hpp"

namespace tovrik::program {

namespace {

using std::chrono::steady_clock;

constexpr auto redraw_every = std::chrono::milliseconds(100);
constexpr auto terminal_delay = std::chrono::seconds(1);

// A count of bytes in the largest binary unit that keeps it at or above 1.
std::string size_text(double bytes) {
  constexpr std::array<const char*, 5> units = {"B", "KiB", "MiB", "GiB", "TiB"};
  constexpr double step = 1024;
  std::size_t unit = 0;
  // The second test keeps the index inside the table, so 2048 TiB stays in TiB. 1536 bytes take
  // one step and read 1.5 KiB.
  while (bytes >= step && unit + 1 < units.size()) {
    bytes /= step;
    ++unit;
  }
  std::ostringstream text;
  text.imbue(std::locale::classic());
  text << std::fixed << std::setprecision(unit == 0 ? 0 : 1) << bytes << ' ' << units.at(unit);
  return text.str();
}

// Seconds as M:SS.
std::string time_text(std::uint64_t seconds) {
  constexpr std::uint64_t minute = 60;
  constexpr std::uint64_t ten = 10;
  const std::uint64_t rest = seconds % minute;
  // There are no hours: 125 gives 2:05 and 3600 gives 60:00.
  return std::to_string(seconds / minute) + (rest < ten ? ":0" : ":") + std::to_string(rest);
}

}  // namespace

std::string progress_text(const Progress& done, const Progress& total,
                          steady_clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  std::string text =
      std::to_string(done.entries) + " of " + std::to_string(total.entries) + " entries";
  // The rate and the time left go by bytes, or by entries when there are no bytes.
  const bool by_bytes = total.bytes > 0;
  if (by_bytes) {
    text += ", " + size_text(static_cast<double>(done.bytes)) + " of " +
            size_text(static_cast<double>(total.bytes));
  }
  const double finished =
      by_bytes ? static_cast<double>(done.bytes) : static_cast<double>(done.entries);
  const double whole =
      by_bytes ? static_cast<double>(total.bytes) : static_cast<double>(total.entries);
  // Both are divisors below: seconds for the rate, and finished, through the rate, for the time
  // left.
  if (seconds <= 0 || finished <= 0) {
    return text;  // no rate yet
  }
  const double rate = finished / seconds;
  if (by_bytes) {
    text += ", " + size_text(rate) + "/s";
  }
  // With 1 MiB of 4 MiB done in 2 seconds the rate is 512.0 KiB/s, and the other 3 MiB take 6
  // seconds: "0:06 left". Once more is done than the total said, the time left is 0, since a
  // negative one would not survive the unsigned cast below.
  const double left = whole > finished ? (whole - finished) / rate : 0;
  text += ", " + time_text(static_cast<std::uint64_t>(std::llround(left))) + " left";
  return text;
}

ProgressLine::ProgressLine(std::ostream& out, ProgressChoice choice, bool err_is_terminal,
                           Clock clock)
    : out_(out),
      enabled_(choice == ProgressChoice::shown ||
               (choice == ProgressChoice::automatic && err_is_terminal)),
      delay_(choice == ProgressChoice::shown ? steady_clock::duration::zero()
                                             : steady_clock::duration(terminal_delay)),
      clock_(std::move(clock)) {}

ProgressLine::~ProgressLine() { clear(); }

void ProgressLine::show(const Progress& done, const Progress& total) {
  if (!enabled_) {
    return;
  }
  const steady_clock::time_point now = clock_();
  // The delay counts from the first call, not from construction, so with the automatic choice the
  // first call draws nothing.
  if (!start_) {
    start_ = now;
  }
  if (now - *start_ < delay_ || (drawn_at_ && now - *drawn_at_ < redraw_every)) {
    return;
  }
  const std::string text = progress_text(done, total, now - *start_);
  std::string line = '\r' + text;
  if (text.size() < shown_width_) {
    line.append(shown_width_ - text.size(), ' ');  // over what was longer
  }
  out_ << line << std::flush;
  shown_width_ = std::max(text.size(), shown_width_);
  platform::set_line_on_error(shown_width_);  // an interrupt takes it away
  drawn_at_ = now;
}

void ProgressLine::clear() {
  if (shown_width_ == 0) {
    return;
  }
  platform::set_line_on_error(0);
  out_ << '\r' + std::string(shown_width_, ' ') + '\r' << std::flush;
  // start_ and drawn_at_ stay as they are, so a later show() does not wait out the delay again.
  shown_width_ = 0;
}

ProgressHandler ProgressLine::handler() {
  if (!enabled_) {
    return {};
  }
  // The function holds a bare pointer to this object, which must outlive it and stay at its
  // address.
  return [this](const Progress& done, const Progress& total) { show(done, total); };
}

}  // namespace tovrik::program
