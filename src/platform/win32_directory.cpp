// Directory handles on Windows: every name is opened by NtCreateFile relative
// to its directory's handle (the NT way of openat), one component at a time,
// with FILE_OPEN_REPARSE_POINT so that a link or junction is opened as itself,
// and refused where a directory is wanted. Renames name their target relative
// to the same handle; removal marks the opened name for deletion.
#include "win32_status.hpp"
// winternl.h needs the types windows.h declares.
#include <winternl.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/directory.hpp"

namespace tovrik::platform {

namespace {

HANDLE native(const File& file) { return reinterpret_cast<HANDLE>(file.handle()); }

constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct Relative {
  ACCESS_MASK access = 0;
  ULONG disposition = FILE_OPEN;
  ULONG options = 0;  // FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE, ...
  ULONG share = share_all;
};

// name (one component) below from, the reparse point itself if it is one.
File open_relative(HANDLE from, const Path& name, const Relative& how, std::error_code& error) {
  std::wstring text = name.native();
  UNICODE_STRING object_name{};
  object_name.Buffer = text.data();
  object_name.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, from, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = INVALID_HANDLE_VALUE;
  const NTSTATUS status = ::NtCreateFile(
      &handle, how.access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
      how.share, how.disposition,
      how.options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (status < 0) {
    error = from_win32(::RtlNtStatusToDosError(status));
    return {};
  }
  error.clear();
  return File(reinterpret_cast<File::Handle>(handle));
}

std::optional<BY_HANDLE_FILE_INFORMATION> information(const File& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(native(file), &info) == 0) {
    return std::nullopt;
  }
  return info;
}

bool is_reparse_point(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

constexpr ACCESS_MASK directory_access = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;

// One component below from that is a directory and no reparse point.
File open_component(HANDLE from, const Path& part, std::error_code& error) {
  File next = open_relative(from, part,
                            {.access = directory_access, .options = FILE_DIRECTORY_FILE}, error);
  if (!next.is_open()) {
    return next;
  }
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(next);
  if (!info || is_reparse_point(*info)) {
    error = info ? std::make_error_code(std::errc::too_many_symbolic_link_levels) : last_error();
    return {};
  }
  return next;
}

// The layout of a symbolic link's or junction's reparse data (ntifs.h's
// REPARSE_DATA_BUFFER), as far as the target's name.
struct ReparseHeader {
  ULONG tag;
  USHORT data_length;
  USHORT reserved;
  USHORT substitute_offset;
  USHORT substitute_length;
  USHORT print_offset;
  USHORT print_length;
};

}  // namespace

void set_resolution(Resolution /*resolution*/) {}  // always one component at a time here

Directory Directory::open(const Path& path, std::error_code& error) {
  const std::wstring name = win32_path(path);
  const HANDLE named = ::CreateFileW(name.c_str(), directory_access | SYNCHRONIZE, share_all,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) {
    error = path_error(name, ::GetLastError());
    return {};
  }
  File opened(reinterpret_cast<File::Handle>(named));
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(opened);
  if (!info || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    error = info ? std::make_error_code(std::errc::not_a_directory) : last_error();
    return {};
  }
  error.clear();
  return Directory(std::move(opened));
}

Directory Directory::open_directory(const Path& relative, std::error_code& error) const {
  error.clear();
  File current;
  for (const Path& part : relative) {
    if (part == "..") {
      error = std::make_error_code(std::errc::invalid_argument);
      return {};
    }
    if (part == "." || part.empty()) {
      continue;
    }
    File next = open_component(native(current.is_open() ? current : handle_), part, error);
    if (!next.is_open()) {
      return {};
    }
    current = std::move(next);
  }
  if (!current.is_open()) {  // "" or ".": this directory again
    current = open_relative(native(handle_), Path(),
                            {.access = directory_access, .options = FILE_DIRECTORY_FILE}, error);
  }
  return current.is_open() ? Directory(std::move(current)) : Directory();
}

std::error_code Directory::make_directory(const Path& name) const {
  std::error_code error;
  static_cast<void>(open_relative(
      native(handle_), name,
      {.access = FILE_LIST_DIRECTORY, .disposition = FILE_CREATE, .options = FILE_DIRECTORY_FILE},
      error));
  return error;
}

// A new folder takes its access list from the one it is in.
std::error_code Directory::make_private_directory(const Path& name) const {
  return make_directory(name);
}

File Directory::create_file(const Path& name, std::uint32_t /*permissions*/,
                            std::error_code& error) const {
  // DELETE, so that an interrupt can mark the open file for removal.
  return open_relative(native(handle_), name,
                       {.access = GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES,
                        .disposition = FILE_CREATE,
                        .options = FILE_NON_DIRECTORY_FILE},
                       error);
}

// Windows makes no file without a name; a temporary is named from the start.
File Directory::create_unnamed(std::uint32_t /*permissions*/, std::error_code& error) const {
  error = std::make_error_code(std::errc::operation_not_supported);
  return {};
}

std::error_code Directory::link_unnamed(const File& /*file*/, const Path& /*name*/) const {
  return std::make_error_code(std::errc::operation_not_supported);
}

File Directory::open_file(const Path& name, std::error_code& error) const {
  File file = open_relative(native(handle_), name,
                            {.access = GENERIC_READ, .options = FILE_NON_DIRECTORY_FILE}, error);
  if (file.is_open()) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(file);
    if (!info || is_reparse_point(*info)) {
      error = info ? std::make_error_code(std::errc::too_many_symbolic_link_levels) : last_error();
      return {};
    }
  }
  return file;
}

File Directory::open_for_update(const Path& name, std::error_code& error) const {
  return open_relative(native(handle_), name,
                       {.access = GENERIC_READ | GENERIC_WRITE,
                        .disposition = FILE_OPEN_IF,
                        .options = FILE_NON_DIRECTORY_FILE},
                       error);
}

namespace {

// Renames from, below directory, to `to` there, replacing what is there or
// not; the system's own error when it fails.
std::error_code rename_within(HANDLE directory, const Path& from, const Path& to, bool replace) {
  std::error_code error;
  const File moving = open_relative(directory, from, {.access = DELETE}, error);
  if (!moving.is_open()) {
    return error;
  }
  // NtSetInformationFile directly: the Win32 call takes the new name for a
  // path of its own, not a name relative to RootDirectory.
  const std::wstring& target = to.native();
  const std::size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFORMATION) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = directory;
  info->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(static_cast<void*>(info->FileName), target.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = ::NtSetInformationFile(
      native(moving), &io, info, static_cast<ULONG>(buffer.size()), FileRenameInformation);
  return status >= 0 ? std::error_code{} : from_win32(::RtlNtStatusToDosError(status));
}

}  // namespace

std::error_code Directory::rename_new(const Path& from, const Path& to) const {
  return rename_within(native(handle_), from, to, false);
}

std::error_code Directory::rename(const Path& from, const Path& to) const {
  std::error_code error = rename_within(native(handle_), from, to, true);
  if (!error) {
    return {};
  }
  if (error == std::errc::permission_denied) {
    // A file that another program holds open cannot be replaced, whether it
    // shares its deletion or not, and Windows says only that access is
    // denied; a second open of it for deletion says whether that is why: it
    // fails as in use where deletion is not shared, and where it is, it
    // succeeds on a file this process may delete, which then is one held
    // open (unless it is read-only, which is what the denial says).
    std::error_code held;
    const File probe =
        open_relative(native(handle_), to, {.access = DELETE | FILE_READ_ATTRIBUTES}, held);
    if (held == std::errc::device_or_resource_busy) {
      return held;
    }
    if (probe.is_open()) {
      const std::optional<BY_HANDLE_FILE_INFORMATION> held_file = information(probe);
      if (held_file && (held_file->dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return from_win32(ERROR_SHARING_VIOLATION);
      }
    }
  }
  return error;
}

std::error_code Directory::replace(const Path& from, const Path& to, File* /*old*/) const {
  return rename(from, to);
}

std::error_code Directory::remove(const Path& name) const {
  std::error_code error;
  static_cast<void>(open_relative(native(handle_), name,
                                  {.access = DELETE, .options = FILE_DELETE_ON_CLOSE}, error));
  return error;
}

// The open that made the file already keeps out an open that shares nothing.
std::error_code Directory::hold(const File& /*file*/, const Path& /*name*/) const { return {}; }

bool Directory::remove_unheld(const Path& name, std::error_code& error) const {
  // Sharing nothing: any open of the file by any process, this one's too,
  // makes this one fail as in use.
  const File found = open_relative(native(handle_), name,
                                   {.access = DELETE | FILE_READ_ATTRIBUTES, .share = 0}, error);
  if (!found.is_open()) {
    if (error == std::errc::device_or_resource_busy ||
        error == std::errc::no_such_file_or_directory) {
      error.clear();
    }
    return false;
  }
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(found);
  if (!info) {
    error = last_error();
    return false;
  }
  if (is_reparse_point(*info) || (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;  // a link or a folder of that name is not a temporary
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (::SetFileInformationByHandle(native(found), FileDispositionInfo, &disposition,
                                   sizeof(disposition)) == 0) {
    error = last_error();
    return false;
  }
  return true;  // gone as the handle closes
}

std::optional<NameStatus> Directory::status_of(const Path& name, std::error_code& error) const {
  const File opened = open_relative(native(handle_), name, {.access = FILE_READ_ATTRIBUTES}, error);
  if (!opened.is_open()) {
    if (error == std::errc::no_such_file_or_directory) {
      error.clear();
      return NameStatus{};
    }
    return std::nullopt;
  }
  const std::optional<BY_HANDLE_FILE_INFORMATION> info = information(opened);
  if (!info) {
    error = last_error();
    return std::nullopt;
  }
  NameStatus result{.kind = PathKind::regular, .status = status_from(native(opened), *info)};
  if (is_reparse_point(*info)) {
    result.kind = PathKind::link;
  } else if (result.status.is_directory()) {
    result.kind = PathKind::directory;
  } else if (!result.status.is_regular()) {
    result.kind = PathKind::other;
  }
  return result;
}

std::vector<Path> Directory::names(std::error_code& error, bool (*wanted)(const Path&)) const {
  std::vector<Path> found;
  // A handle of its own, so that the listing's place is no one else's.
  const File listed =
      open_relative(native(handle_), Path(),
                    {.access = FILE_LIST_DIRECTORY, .options = FILE_DIRECTORY_FILE}, error);
  if (!listed.is_open()) {
    return found;
  }
  alignas(FILE_FULL_DIR_INFO) std::array<unsigned char, 64 * 1024> buffer{};
  FILE_INFO_BY_HANDLE_CLASS kind = FileFullDirectoryRestartInfo;
  while (::GetFileInformationByHandleEx(native(listed), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size())) != 0) {
    kind = FileFullDirectoryInfo;
    for (std::size_t at = 0;;) {
      FILE_FULL_DIR_INFO record{};
      std::memcpy(&record, buffer.data() + at, offsetof(FILE_FULL_DIR_INFO, FileName));
      std::wstring name(record.FileNameLength / sizeof(wchar_t), L'\0');
      std::memcpy(name.data(), buffer.data() + at + offsetof(FILE_FULL_DIR_INFO, FileName),
                  record.FileNameLength);
      if (name != L"." && name != L"..") {
        Path path(std::move(name));
        if (wanted == nullptr || wanted(path)) {
          found.push_back(std::move(path));
        }
      }
      if (record.NextEntryOffset == 0) {
        break;
      }
      at += record.NextEntryOffset;
    }
  }
  const DWORD why = ::GetLastError();
  error = why == ERROR_NO_MORE_FILES ? std::error_code{} : from_win32(why);
  return found;
}

std::optional<Path> Directory::read_link(const Path& name, std::error_code& error) const {
  const File link = open_relative(native(handle_), name, {.access = FILE_READ_ATTRIBUTES}, error);
  if (!link.is_open()) {
    return std::nullopt;
  }
  std::array<unsigned char, MAXIMUM_REPARSE_DATA_BUFFER_SIZE> data{};
  DWORD got = 0;
  if (::DeviceIoControl(native(link), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                        static_cast<DWORD>(data.size()), &got, nullptr) == 0) {
    error = last_error();
    return std::nullopt;
  }
  ReparseHeader header{};
  std::memcpy(&header, data.data(), sizeof header);
  // A symbolic link's path buffer follows a flags field; a junction's does not.
  std::size_t path_buffer = sizeof header;
  if (header.tag == IO_REPARSE_TAG_SYMLINK) {
    path_buffer += sizeof(ULONG);
  } else if (header.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  const std::size_t begin = path_buffer + header.print_offset;
  if (begin + header.print_length > got) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  std::wstring target(header.print_length / sizeof(wchar_t), L'\0');
  std::memcpy(target.data(), data.data() + begin, header.print_length);
  error.clear();
  return Path(target);
}

std::error_code Directory::check_writable(const Path& name) const {
  std::error_code error;
  const std::optional<NameStatus> found = status_of(name, error);
  if (!found) {
    return error;
  }
  // Windows keeps no permission bits; a read-only attribute is what a mode without write is.
  return (found->status.permissions & 0222U) == 0
             ? std::make_error_code(std::errc::permission_denied)
             : std::error_code{};
}

std::error_code Directory::check_may_create() const {
  // The read-only attribute means nothing on a directory; what does is asked
  // of the system itself, by a private file it removes again (and that an
  // interrupt removes too).
  std::error_code error;
  static_cast<void>(NewFile::temporary(*this, error));
  return error;
}

// NTFS journals every change to a directory, and Windows offers no call that
// flushes a directory's names on their own: a rename is as durable as the
// file system makes it.
std::error_code Directory::sync() const { return {}; }

std::error_code set_owner(const File& /*file*/, std::uint32_t /*owner*/, std::uint32_t /*group*/) {
  return {};  // owners on Windows are security descriptors, which a new file inherits
}

}  // namespace tovrik::platform
