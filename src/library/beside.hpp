// Files written next to a target before they take its place.
#pragma once

#include <string_view>
#include <system_error>

#include "platform/file.hpp"

namespace tovrik {

// Creates a new file named target + suffix + a number, exclusively, so that a
// concurrent run or a leftover takes the next number; sets path to its name.
// After 100 names that exist, or any other failure, the file is not open and
// error says why.
platform::File create_beside(const platform::Path& target, std::string_view suffix,
                             platform::Path& path, std::error_code& error);

}  // namespace tovrik
