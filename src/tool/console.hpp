// What every subcommand of tovrik-tool writes to, and how it says things: one
// line "tovrik-tool: WHAT: REASON" per failure on standard error, names masked
// where a terminal shows them. A failure that ends a subcommand is thrown as
// tovrik::Error and reported by main.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "program/progress_line.hpp"
#include "tovrik/archive.hpp"

namespace tovrik::tool {

inline constexpr int status_success = 0;
inline constexpr int status_problem = 1;  // a problem found, or a failure
inline constexpr int status_usage = 2;    // a malformed command line

struct Console {
  std::ostream& out;
  std::ostream& err;
  bool out_is_terminal = false;
  bool err_is_terminal = false;
  program::ProgressChoice progress_choice = program::ProgressChoice::automatic;
  program::ProgressLine* progress = nullptr;  // taken away before each message

  // This console with a progress line, which each message takes away.
  [[nodiscard]] Console showing(program::ProgressLine& line) const;
  // A progress line on standard error, as the command line chose.
  [[nodiscard]] program::ProgressLine progress_line() const {
    return {err, progress_choice, err_is_terminal};
  }
  // Takes the progress line away before a line goes to standard output,
  // when both are on a terminal.
  void before_output() const;

  // An entry's name as standard output shows it: on a terminal, the
  // characters its file gets, masked.
  [[nodiscard]] std::string shown(std::string_view name) const;
  // One name on a line of its own, as -v lists what a command did: on
  // standard output, or with on_error (where the output is an archive's
  // bytes) on standard error, masked on a terminal either way.
  void list_name(std::string_view name, bool on_error = false) const;
  // "tovrik-tool: WHAT: REASON" on standard error, masked there as a name is:
  // messages carry the archive's names.
  void fail(std::string_view what, std::string_view reason) const;
  void report(std::string_view message) const;
};

// The archive at a path as the command line spells it, its table read as far
// as it goes: "-" is standard input, and a pipe or FIFO is kept as it comes
// (Archive::from_stream); throws Error naming it when it cannot be opened or
// read at all.
Archive open_archive(const std::string& path);

}  // namespace tovrik::tool
