// The system layer on Windows: handles, ReadFile at an offset and WriteFile,
// FlushFileBuffers and file identity from an open handle. Paths are wide; entry names pass through
// the ANSI code page, as a classic C program's fopen passes them.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>

#include <algorithm>
#include <array>
#include <string>

#include "format/windows_path.hpp"
#include "platform/file.hpp"
#include "win32_status.hpp"

namespace tovrik::platform {

namespace {

// The most one call is asked to move: a DWORD, kept well clear of its limit.
constexpr std::size_t max_transfer = std::size_t{1} << 30U;

HANDLE native(const File& file) { return reinterpret_cast<HANDLE>(file.handle()); }

File open_file(const Path& path, DWORD access, DWORD disposition, std::error_code& error) {
  const std::wstring name = win32_path(path);
  const DWORD existing = ::GetFileAttributesW(name.c_str());
  const bool found = existing != INVALID_FILE_ATTRIBUTES;
  // Windows replaces a hidden or system file only when it is created with
  // those attributes again, so such a file keeps them.
  const DWORD kept = found && disposition == CREATE_ALWAYS
                         ? existing & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)
                         : 0;
  // Others may read and delete meanwhile, as on POSIX systems; deleting the
  // temporary file on an interrupt needs FILE_SHARE_DELETE.
  const HANDLE handle =
      ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    error.clear();
  } else if (const DWORD code = ::GetLastError();
             code == ERROR_ACCESS_DENIED && found && (existing & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    error = std::make_error_code(std::errc::is_a_directory);  // as a POSIX system says it
  } else {
    error = path_error(name, code);
  }
  return File(reinterpret_cast<File::Handle>(handle));
}

std::string narrow(const std::wstring& wide, UINT code_page, DWORD flags, BOOL* lossy) {
  if (wide.empty()) {
    return {};
  }
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr, lossy);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(code_page, flags, wide.data(), size, bytes.data(), length, nullptr, lossy);
  return bytes;
}

std::wstring widen(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) {
    return {};
  }
  const int size = static_cast<int>(bytes.size());
  const int length = ::MultiByteToWideChar(code_page, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

// The wide text bytes spell in a code page, or nothing when some bytes spell
// no character there.
std::optional<std::wstring> widen_exactly(std::string_view bytes, UINT code_page) {
  if (bytes.empty()) {
    return std::wstring();
  }
  const int size = static_cast<int>(bytes.size());
  const int length =
      ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (length <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), length);
  return wide;
}

}  // namespace

// Windows interrupts no call for a signal: nothing is ever asked.
void set_interrupted_call_check(InterruptedCallCheck /*check*/) {}
bool stop_interrupted_call() { return false; }

std::error_code File::close() {
  if (!is_open()) {
    return {};
  }
  const BOOL closed = ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = invalid;
  return closed != 0 ? std::error_code{} : last_error();
}

std::vector<Path> arguments(int /*argc*/, char** /*argv*/) {
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<Path> args;
  for (int i = 1; wide != nullptr && i < count; ++i) {
    args.emplace_back(wide[i]);
  }
  ::LocalFree(static_cast<HLOCAL>(wide));
  return args;
}

Path entry_path(std::string_view name) { return widen(name, CP_ACP); }

std::optional<std::string> entry_name_of(const Path& path) {
  std::wstring wide = path.native();
  std::ranges::replace(wide, L'\\', L'/');  // so that the name unpacks the same everywhere
  BOOL lossy = FALSE;
  std::string bytes = narrow(wide, CP_ACP, WC_NO_BEST_FIT_CHARS, &lossy);
  if (lossy != FALSE) {
    return std::nullopt;
  }
  return bytes;
}

std::optional<PathRefusal> path_refusal(const Path& path) {
  const format::WindowsPathJudgement judged =
      format::judge_windows_path(path.u16string(), file_name_rules().wide->upper);
  switch (judged.problem) {
    case format::WindowsPathProblem::none:
      break;
    case format::WindowsPathProblem::invalid:
      return PathRefusal{.reason = "not a valid file name", .device = false};
    case format::WindowsPathProblem::device:
      return PathRefusal{.reason = "a reserved device name", .device = true};
    case format::WindowsPathProblem::stream:
      return PathRefusal{
          .reason = "Windows would open it as a stream of the file " + display(Path(judged.opened)),
          .device = false};
    case format::WindowsPathProblem::renamed:
      return PathRefusal{.reason = "Windows would open it as " + display(Path(judged.opened)),
                         .device = false};
  }
  return std::nullopt;
}

std::string name_text(std::string_view name) {
  return narrow(widen(name, CP_ACP), CP_UTF8, 0, nullptr);
}

std::string terminal_text(std::string_view name) { return name_text(name); }

std::string display(const Path& path) { return narrow(path.native(), CP_UTF8, 0, nullptr); }

Path path_from_display(std::string_view text) { return widen(text, CP_UTF8); }

File open_for_reading(const Path& path, std::error_code& error) {
  return open_file(path, GENERIC_READ, OPEN_EXISTING, error);
}

File create_for_writing(const Path& path, std::error_code& error) {
  return open_file(path, GENERIC_WRITE, CREATE_ALWAYS, error);
}

File create_new(const Path& path, std::error_code& error) {
  return open_file(path, GENERIC_WRITE, CREATE_NEW, error);
}

IoResult read_at(const File& file, std::span<unsigned char> buffer, std::uint64_t position) {
  IoResult result;
  while (result.bytes < buffer.size()) {
    const std::uint64_t at = position + result.bytes;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32U);
    const auto wanted = static_cast<DWORD>(std::min(buffer.size() - result.bytes, max_transfer));
    DWORD got = 0;
    if (::ReadFile(native(file), buffer.data() + result.bytes, wanted, &got, &where) == 0) {
      const DWORD code = ::GetLastError();
      result.error = code == ERROR_HANDLE_EOF ? std::error_code{} : from_win32(code);
      break;
    }
    if (got == 0) {
      break;
    }
    result.bytes += got;
  }
  return result;
}

namespace {

IoResult write_handle(HANDLE to, const void* bytes, std::size_t size) {
  const auto* data = static_cast<const char*>(bytes);
  IoResult result;
  while (result.bytes < size) {
    const auto wanted = static_cast<DWORD>(std::min(size - result.bytes, max_transfer));
    DWORD put = 0;
    if (::WriteFile(to, data + result.bytes, wanted, &put, nullptr) == 0) {
      result.error = last_error();
      break;
    }
    if (put == 0) {
      result.error = std::make_error_code(std::errc::io_error);
      break;
    }
    result.bytes += put;
  }
  return result;
}

HANDLE standard_handle(StandardStream stream) {
  return ::GetStdHandle(stream == StandardStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

}  // namespace

IoResult write_all(const File& file, std::span<const unsigned char> data) {
  return write_handle(native(file), data.data(), data.size());
}

IoResult write_at(const File& file, std::span<const unsigned char> data, std::uint64_t position) {
  IoResult result;
  while (result.bytes < data.size()) {
    const std::uint64_t at = position + result.bytes;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32U);
    const auto wanted = static_cast<DWORD>(std::min(data.size() - result.bytes, max_transfer));
    DWORD put = 0;
    if (::WriteFile(native(file), data.data() + result.bytes, wanted, &put, &where) == 0 ||
        put == 0) {
      result.error = put == 0 && ::GetLastError() == ERROR_SUCCESS
                         ? std::make_error_code(std::errc::io_error)
                         : last_error();
      break;
    }
    result.bytes += put;
  }
  return result;
}

std::error_code set_size(const File& file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  return ::SetFileInformationByHandle(native(file), FileEndOfFileInfo, &end, sizeof end) != 0
             ? std::error_code{}
             : last_error();
}

std::optional<std::uint64_t> available_space(const File& /*file*/) {
  return std::nullopt;  // asked of a path there, which a handle does not give
}

bool is_out_of_room(const std::error_code& error) { return error == std::errc::no_space_on_device; }

std::error_code sync_to_disk(const File& file) {
  return ::FlushFileBuffers(native(file)) != 0 ? std::error_code{} : last_error();
}

IoResult copy_within_system(const File& /*from*/, std::uint64_t /*position*/, const File& /*to*/,
                            std::size_t /*size*/) {
  return {.bytes = 0, .error = std::make_error_code(std::errc::not_supported)};
}

void begin_writeback(const File& /*file*/, std::uint64_t /*position*/, std::uint64_t /*size*/) {
  // No request of the kind: FlushFileBuffers alone writes the data out.
}

File duplicate(const File& file, std::error_code& error) {
  HANDLE second = INVALID_HANDLE_VALUE;
  const HANDLE process = ::GetCurrentProcess();
  if (::DuplicateHandle(process, native(file), process, &second, 0, FALSE, DUPLICATE_SAME_ACCESS) ==
      0) {
    error = last_error();
    return {};
  }
  error.clear();
  return File(reinterpret_cast<File::Handle>(second));
}

std::error_code lock_for_writing(const File& file) {
  // One byte at the far end of the range a file's offsets can name: no read
  // of its data ever meets the lock.
  OVERLAPPED where{};
  where.Offset = 0xFFFF'FFFEU;
  where.OffsetHigh = 0x7FFF'FFFFU;
  if (::LockFileEx(native(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                   &where) == 0) {
    const DWORD code = ::GetLastError();
    return code == ERROR_LOCK_VIOLATION
               ? std::make_error_code(std::errc::resource_unavailable_try_again)
               : std::error_code(static_cast<int>(code), std::system_category());
  }
  return {};
}

std::optional<FileStatus> status_of(const File& file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(native(file), &info) == 0) {
    return std::nullopt;
  }
  return status_from(native(file), info);
}

std::optional<FileStatus> status_of(const Path& path, std::error_code& error) {
  if (error = directory_end_error(path.native()); error) {
    return std::nullopt;
  }
  // A handle that may only read attributes; directories open too, and
  // symbolic links are followed.
  const std::wstring name = win32_path(path);
  const HANDLE handle = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = path_error(name, ::GetLastError());
    return std::nullopt;
  }
  const File file(reinterpret_cast<File::Handle>(handle));
  std::optional<FileStatus> status = status_of(file);
  error = status ? std::error_code{} : last_error();
  return status;
}

std::optional<PathKind> kind_of(const Path& path, std::error_code& error) {
  if (error = directory_end_error(path.native()); error) {
    return std::nullopt;
  }
  const std::wstring name = win32_path(path);
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
      return PathKind::missing;
    }
    error = path_error(name, code);
    return std::nullopt;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return PathKind::link;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathKind::directory : PathKind::regular;
}

std::error_code check_writable(const Path& path) {
  const DWORD attributes = ::GetFileAttributesW(win32_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return from_win32(::GetLastError());
  }
  // Windows keeps no permission bits; the read-only attribute is what a file
  // without write permission is.
  return (attributes & FILE_ATTRIBUTE_READONLY) != 0
             ? std::make_error_code(std::errc::permission_denied)
             : std::error_code{};
}

bool overrides_permissions() { return false; }  // a new file is never read-only here

std::error_code set_permissions(const File& /*file*/, std::uint32_t /*permissions*/) {
  return {};  // Windows keeps no permission bits; a read-only archive is not replaced at all
}

namespace {

// A console shows characters, not bytes: the programs' text (UTF-8) is written
// to it as wide characters, a sequence cut at the end of one write completed
// by the next.
IoResult write_console(HANDLE console, StandardStream stream, std::span<const char> data) {
  static std::array<std::string, 2> pending;
  std::string& carried = pending[stream == StandardStream::output ? 0 : 1];
  std::string text = carried + std::string(data.begin(), data.end());
  std::size_t complete = text.size();
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, text.size()); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0U) != 0x80U) {  // where the last sequence begins
      const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
      complete = length > back ? text.size() - back : text.size();
      break;
    }
  }
  carried = text.substr(complete);
  const std::wstring wide = widen(std::string_view(text).substr(0, complete), CP_UTF8);
  for (std::size_t done = 0; done < wide.size();) {
    DWORD put = 0;
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 16384));
    if (::WriteConsoleW(console, wide.data() + done, wanted, &put, nullptr) == 0 || put == 0) {
      return {.bytes = 0, .error = last_error()};
    }
    done += put;
  }
  return {.bytes = data.size(), .error = {}};
}

}  // namespace

IoResult write_standard(StandardStream stream, std::span<const char> data) {
  const HANDLE handle = standard_handle(stream);
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode) != 0) {
    return write_console(handle, stream, data);
  }
  return write_handle(handle, data.data(), data.size());
}

namespace {

// A read at the handle's position; a pipe whose writer has gone is at its end.
IoResult read_handle(HANDLE from, std::span<unsigned char> buffer) {
  DWORD got = 0;
  const auto wanted = static_cast<DWORD>(std::min(buffer.size(), max_transfer));
  if (::ReadFile(from, buffer.data(), wanted, &got, nullptr) == 0) {
    const DWORD code = ::GetLastError();
    return {.bytes = 0,
            .error = code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF ? std::error_code{}
                                                                           : from_win32(code)};
  }
  return {.bytes = got, .error = {}};
}

}  // namespace

IoResult read_next(const File& file, std::span<unsigned char> buffer) {
  return read_handle(native(file), buffer);
}

IoResult read_standard_input(std::span<unsigned char> buffer) {
  return read_handle(::GetStdHandle(STD_INPUT_HANDLE), buffer);
}

bool is_terminal(StandardStream stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(standard_handle(stream), &mode) != 0;
}

std::optional<format::ListCodePage> list_code_page(bool standard_input) {
  UINT code_page = CP_ACP;
  if (standard_input && ::GetFileType(::GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_PIPE) {
    code_page = ::GetConsoleOutputCP();
    if (code_page == 0) {  // no console
      code_page = CP_OEMCP;
    }
  }
  CPINFOEXW info{};
  const unsigned number = ::GetCPInfoExW(code_page, 0, &info) != 0 ? info.CodePage : code_page;
  return format::ListCodePage{
      .number = number, .to_utf8 = [number](std::string_view bytes) -> std::optional<std::string> {
        const std::optional<std::wstring> wide = widen_exactly(bytes, number);
        if (!wide) {
          return std::nullopt;
        }
        return narrow(*wide, CP_UTF8, 0, nullptr);
      }};
}

format::NameRules file_name_rules() {
  static const format::WideNames names{
      .decode = [](std::string_view bytes) -> std::optional<std::u16string> {
        std::optional<std::wstring> wide = widen_exactly(bytes, CP_ACP);
        if (!wide) {
          return std::nullopt;
        }
        return std::u16string(wide->begin(), wide->end());
      },
      .upper =
          [](char16_t c) {
            // Upper case as names are compared: the same for every user's language.
            WCHAR in = c;
            WCHAR out = c;
            return ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr,
                                   nullptr, 0) == 1
                       ? static_cast<char16_t>(out)
                       : c;
          },
  };
  return format::NameRules::windows(names);
}

}  // namespace tovrik::platform
