// What every subcommand of tovrik-tool writes to, and how it says things: one
// line "tovrik-tool: WHAT: REASON" per failure on standard error, names masked
// where a terminal shows them.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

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

  // A name as standard output (or error) shows it.
  [[nodiscard]] std::string shown(std::string_view name, bool on_err = false) const;
  // "tovrik-tool: WHAT: REASON" on standard error, masked there as a name is:
  // messages carry the archive's names.
  void fail(std::string_view what, std::string_view reason) const;
  void report(std::string_view message) const;
};

// A failure that ends the subcommand: reported by main as "tovrik-tool:
// WHAT: REASON", with status 1.
struct Failure {
  std::string what;
  std::string reason;
};

// What unpacking here does with an entry, in words: "written", "skipped:
// unsafe name", "lost: only 4 of its 9 bytes present", ...
std::string describe(const Classified& classified);

// "the table is cut short after N entries", for an archive whose table is.
std::string cut_table(const Archive& archive);

// The archive's table, or a Failure naming the archive.
Archive open_archive(const std::string& path);

}  // namespace tovrik::tool
