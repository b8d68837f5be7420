/*
 * Joins the path's display text to a fixed notice, with no line end added.
 */
#include "program/leftovers.hpp"

#include "program/command_line.hpp"

namespace tovrik::program {

std::string removed_leftover(const std::filesystem::path& path) {
  return text_of(path) + ": removed, left by an earlier run that was stopped";
}

}  // namespace tovrik::program
