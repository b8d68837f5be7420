// One line on standard error that tells how far long work has come, redrawn
// in place ("\r" and the new text) and taken away again at the end:
//
//   1234 of 20000 entries, 9.6 MiB of 160.2 MiB, 48.1 MiB/s, 0:03 left
//
// Shown on a terminal once the work has taken a second (from its first
// report), when asked (--progress) from the start, anywhere; never otherwise. It is redrawn at
// most ten times a second. Whoever writes another line to the same place
// first takes it away (clear), and the next show draws it again. For one
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "tovrik/progress.hpp"

namespace tovrik::program {

// What the command line asks: --progress, --no-progress, or neither.
enum class ProgressChoice { automatic, shown, hidden };

// The line's text for what is done of the whole after `elapsed`.
std::string progress_text(const Progress& done, const Progress& total,
                          std::chrono::steady_clock::duration elapsed);

class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // out is where the line goes; err_is_terminal whether that is a terminal.
  ProgressLine(std::ostream& out, ProgressChoice choice, bool err_is_terminal,
               Clock clock = std::chrono::steady_clock::now);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  ProgressLine(ProgressLine&&) = delete;
  ProgressLine& operator=(ProgressLine&&) = delete;
  ~ProgressLine();  // clears

  void show(const Progress& done, const Progress& total);
  // Takes the line away, when it is shown.
  void clear();
  // The handler a library call reports to.
  [[nodiscard]] ProgressHandler handler();
  [[nodiscard]] bool enabled() const { return enabled_; }

 private:
  std::ostream& out_;
  bool enabled_;
  std::chrono::steady_clock::duration delay_;  // before the first draw
  Clock clock_;
  std::optional<std::chrono::steady_clock::time_point> start_;     // the first report's
  std::optional<std::chrono::steady_clock::time_point> drawn_at_;  // the last draw's
  std::size_t shown_width_ = 0;                                    // of the line on screen; 0: none
};

}  // namespace tovrik::program
