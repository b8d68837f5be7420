// What the Windows files of the system layer share: Win32 errors as portable
// error codes, and a handle's information as the layer's status.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

#include "platform/file.hpp"

namespace tovrik::platform {

// The Win32 errors whose own words a user cannot act on, in words that say
// what stands in the way; each still compares equal to its POSIX condition.
class WindowsWordsCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }
  std::string message(int code) const override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return "in use by another program";
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return "not a valid file name";
      default:
        return std::system_category().message(code);
    }
  }
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (static_cast<DWORD>(code)) {
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
        return std::errc::device_or_resource_busy;
      case ERROR_INVALID_NAME:
      case ERROR_BAD_PATHNAME:
        return std::errc::invalid_argument;
      default:
        return std::system_category().default_error_condition(code);
    }
  }
};

inline const std::error_category& windows_words() {
  static const WindowsWordsCategory category;
  return category;
}

// Win32 errors as the portable conditions that callers compare with std::errc
// and that read the same as on POSIX systems; any other (a file another
// process holds open without sharing it, say) keeps Windows' own text.
inline std::error_code from_win32(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return std::make_error_code(std::errc::permission_denied);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return std::make_error_code(std::errc::file_exists);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return std::make_error_code(std::errc::no_space_on_device);
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return {static_cast<int>(code), windows_words()};
    case ERROR_FILENAME_EXCED_RANGE:
      return std::make_error_code(std::errc::invalid_argument);
    case ERROR_DIRECTORY:
      return std::make_error_code(std::errc::not_a_directory);
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return std::make_error_code(std::errc::broken_pipe);
    default:
      return {static_cast<int>(code), std::system_category()};
  }
}

inline std::error_code last_error() { return from_win32(::GetLastError()); }

// The error of a call on path: as from_win32, but a file named with a final
// separator ("x.arc\"), which Windows calls no valid name, is what a POSIX
// system calls it, not a directory.
inline std::error_code path_error(const std::wstring& path, DWORD code) {
  if ((code == ERROR_INVALID_NAME || code == ERROR_DIRECTORY) && !path.empty() &&
      (path.back() == L'\\' || path.back() == L'/')) {
    const std::size_t end = path.find_last_not_of(L"\\/");
    if (end != std::wstring::npos) {
      const DWORD attributes = ::GetFileAttributesW(path.substr(0, end + 1).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return std::make_error_code(std::errc::not_a_directory);
      }
    }
  }
  return from_win32(code);
}

// A POSIX system reads a path that ends in a separator, "." or ".." as one
// whose last named part must be a directory; Windows drops those ends and
// opens what comes before. Not a directory, as POSIX says, where that part is
// a file ("x\" and "x\." for a file x); nothing otherwise.
inline std::error_code directory_end_error(const std::wstring& path) {
  std::size_t end = path.size();
  bool trimmed = false;
  while (end > 0) {
    const std::size_t separator = path.find_last_of(L"\\/", end - 1);
    if (separator == std::wstring::npos) {
      break;
    }
    const std::wstring_view last =
        std::wstring_view(path).substr(separator + 1, end - separator - 1);
    if (!last.empty() && last != L"." && last != L"..") {
      break;
    }
    end = separator;
    trimmed = true;
  }
  if (!trimmed || end == 0) {
    return {};
  }
  const DWORD attributes = ::GetFileAttributesW(path.substr(0, end).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0
             ? std::make_error_code(std::errc::not_a_directory)
             : std::error_code{};
}

// A path as Win32 calls take it. One whose full form is too long for the
// classic limit (MAX_PATH, less the room a directory keeps for a file's 8.3
// name) is made absolute and given the \\?\ prefix, which lifts the limit;
// as that prefix also turns off the system's own tidying of a path, the full
// form is the system's tidied one ('/' as '\', "." and ".." resolved).
inline std::wstring win32_path(const Path& path) {
  constexpr std::size_t classic_limit = MAX_PATH - 12;
  const std::wstring& given = path.native();
  if (given.starts_with(L"\\\\?\\") || given.empty()) {
    return given;
  }
  const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);  // with its NUL
  if (needed <= classic_limit) {
    return given;
  }
  std::wstring full(needed, L'\0');
  const DWORD length = ::GetFullPathNameW(given.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) {
    return given;
  }
  full.resize(length);
  if (full.starts_with(L"\\\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  }
  return L"\\\\?\\" + full;
}

inline FileStatus status_from(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info) {
  const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD kind = ::GetFileType(handle);
  const FileType type = directory                ? FileType::directory
                        : kind == FILE_TYPE_DISK ? FileType::regular
                        : kind == FILE_TYPE_PIPE ? FileType::fifo
                        : kind == FILE_TYPE_CHAR ? FileType::character_device
                                                 : FileType::other;
  // Times in nanoseconds (the system counts 100 ns). The change time is the
  // file system's own where it keeps one (NTFS does), else the last write's.
  const std::int64_t written =
      static_cast<std::int64_t>(std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32U |
                                info.ftLastWriteTime.dwLowDateTime) *
      100;
  FILE_BASIC_INFO basic{};
  const std::int64_t changed =
      ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0 &&
              basic.ChangeTime.QuadPart != 0
          ? static_cast<std::int64_t>(basic.ChangeTime.QuadPart) * 100
          : written;
  return {.identity = {info.dwVolumeSerialNumber,
                       std::uint64_t{info.nFileIndexHigh} << 32U | info.nFileIndexLow},
          .type = type,
          .size = std::uint64_t{info.nFileSizeHigh} << 32U | info.nFileSizeLow,
          .permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444U : 0666U,
          .owner = 0,
          .group = 0,
          .modify_time = written,
          .change_time = changed,
          .append_only = false};
}

}  // namespace tovrik::platform
