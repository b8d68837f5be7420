// The command line as tovrik and tovrik-tool take it: the arguments after the
// program's name as the system holds them (on Windows the wide command line,
// so that every path opens), or as text (UTF-8 on Windows), and a path given
// as text back as the system's path.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::program {

std::vector<std::filesystem::path> argument_paths(int argc, char** argv);
std::vector<std::string> arguments(int argc, char** argv);

// A path an argument spells, and a path as messages show it.
std::filesystem::path path_of(std::string_view argument);
std::string text_of(const std::filesystem::path& path);

}  // namespace tovrik::program
