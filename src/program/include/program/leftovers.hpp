// What the programs say of a temporary file that an earlier run left behind
// (it was ended before it could remove the file) and that this run removed.
#pragma once

#include <filesystem>
#include <string>

namespace tovrik::program {

// "PATH: removed, left by an earlier run that was stopped", the path as
// messages show one.
std::string removed_leftover(const std::filesystem::path& path);

}  // namespace tovrik::program
