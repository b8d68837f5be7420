/*
 * Passes the command line to the platform layer, which decides how arguments, paths and display
 * text convert into one another.
 */
#include "program/command_line.hpp"

#include <algorithm>

#include "platform/file.hpp"

namespace tovrik::program {

std::vector<std::filesystem::path> argument_paths(int argc, char** argv) {
  return platform::arguments(argc, argv);
}

std::vector<std::string> arguments(int argc, char** argv) {
  const std::vector<std::filesystem::path> paths = platform::arguments(argc, argv);
  // Sized beforehand because transform assigns to existing elements; each text keeps its
  // argument's index.
  std::vector<std::string> texts(paths.size());
  std::ranges::transform(paths, texts.begin(), platform::display);
  return texts;
}

std::filesystem::path path_of(std::string_view argument) {
  return platform::path_from_display(argument);
}

std::string text_of(const std::filesystem::path& path) { return platform::display(path); }

}  // namespace tovrik::program
