// The errors the file system answers with, as std::error_code.
#pragma once

#include <system_error>

namespace tovrik::mount {

inline std::error_code failure(std::errc code) { return std::make_error_code(code); }
inline std::error_code read_only() { return failure(std::errc::read_only_file_system); }

}  // namespace tovrik::mount
