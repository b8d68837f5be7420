// What the Windows files of the system layer share: Win32 errors as portable
// error codes, and a handle's information as the layer's status.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <system_error>

#include "file.hpp"

namespace tovrik::platform {

// Win32 errors as the portable conditions that callers compare with std::errc
// and that read the same as on POSIX systems; any other keeps Windows' text.
inline std::error_code from_win32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return std::make_error_code(std::errc::broken_pipe);
    default:
      return {static_cast<int>(code), std::system_category()};
  }
}

inline std::error_code last_error() { return from_win32(::GetLastError()); }

inline FileStatus status_from(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return {.identity = {info.dwVolumeSerialNumber,
                       std::uint64_t{info.nFileIndexHigh} << 32U | info.nFileIndexLow},
          .is_regular = !directory && ::GetFileType(handle) == FILE_TYPE_DISK,
          .is_directory = directory,
          .size = std::uint64_t{info.nFileSizeHigh} << 32U | info.nFileSizeLow,
          .permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444U : 0666U};
}

}  // namespace tovrik::platform
