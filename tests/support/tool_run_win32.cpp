// Starting programs on Windows: CreateProcessW with the standard streams on
// pipes, read by two threads so that neither pipe can fill and stall the run.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <stdexcept>
#include <thread>

#include "platform/file.hpp"
#include "tool_run.hpp"
#include "tool_run_internal.hpp"

namespace tovrik::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": Windows error " + std::to_string(::GetLastError()));
}

HANDLE native(Running::Handle handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring widen_utf8(const std::string& text) {
  return platform::path_from_display(text).native();
}

// One argument as CommandLineToArgvW reads it back: quoted when it holds
// white space or quotes (or is empty), with backslashes doubled before a quote.
std::wstring quote(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) {
    return arg;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

void read_all(Running::Handle pipe, std::string& sink) {
  if (native(pipe) == nullptr) {
    return;  // nothing to read from
  }
  std::array<char, 65536> chunk{};
  DWORD got = 0;
  while (::ReadFile(native(pipe), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) !=
             0 &&
         got > 0) {
    sink.append(chunk.data(), got);
  }
  ::CloseHandle(native(pipe));
}

// A pipe whose reading end stays with this process and whose writing end the
// child inherits.
std::array<HANDLE, 2> inheritable_pipe() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  std::array<HANDLE, 2> ends{nullptr, nullptr};
  if (::CreatePipe(&ends[0], &ends[1], &inherit, 0) == 0 ||
      ::SetHandleInformation(ends[0], HANDLE_FLAG_INHERIT, 0) == 0) {
    fail("CreatePipe");
  }
  return ends;
}

}  // namespace

Running::~Running() {
  if (!finished_) {
    ::TerminateProcess(native(process_), 1);
    static_cast<void>(finish());
  }
}

void Running::signal(int /*signal_number*/) const { ::TerminateProcess(native(process_), 1); }

bool Running::ended() const { return ::WaitForSingleObject(native(process_), 0) == WAIT_OBJECT_0; }

RunResult Running::finish() {
  finished_ = true;
  RunResult result;
  std::thread error_reader([&] { read_all(err_, result.err); });
  read_all(out_, result.out);
  error_reader.join();
  ::WaitForSingleObject(native(process_), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(native(process_), &code);
  ::CloseHandle(native(process_));
  result.status = static_cast<int>(code);
  return result;
}

Running start_program(const std::string& program, const fs::path& directory,
                      const std::vector<std::string>& args, const RunOptions& options) {
  if ((options.out != Channel::pipe && options.out != Channel::closed_pipe) ||
      options.err != Channel::pipe) {
    throw SetupUnavailable("needs a POSIX pseudo-terminal or /dev/full");
  }
  if (options.unprivileged) {
    throw SetupUnavailable("needs a POSIX system to drop privileges on");
  }
  auto [out_read, out_write] = inheritable_pipe();
  if (options.out == Channel::closed_pipe) {  // the reader is gone before the child writes
    ::CloseHandle(out_read);
    out_read = nullptr;
  }
  const auto [err_read, err_write] = inheritable_pipe();
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  std::wstring command = quote(widen_utf8(program));
  for (const std::string& arg : args) {
    command += L' ' + quote(widen_utf8(arg));
  }
  PROCESS_INFORMATION process{};
  // Under Wine on a busy machine, starting a process now and then fails with
  // ERROR_INTERNAL_ERROR before the program runs at all; that start is tried
  // again, a few times. Any other failure stops the test at once.
  BOOL started = FALSE;
  for (int attempt = 1; started == 0 && attempt <= 5; ++attempt) {
    started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               directory.c_str(), &startup, &process);
    if (started == 0 && ::GetLastError() != ERROR_INTERNAL_ERROR) {
      break;
    }
    if (started == 0) {
      ::Sleep(static_cast<DWORD>(100 * attempt));
    }
  }
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  ::CloseHandle(nothing);
  if (started == 0) {
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);
    fail("CreateProcessW " + program);
  }
  ::CloseHandle(process.hThread);
  return {reinterpret_cast<Running::Handle>(process.hProcess),
          reinterpret_cast<Running::Handle>(out_read), reinterpret_cast<Running::Handle>(err_read)};
}

std::string short_name_of(const fs::path& path) {
  std::wstring name(32768, L'\0');
  const DWORD length =
      ::GetShortPathNameW(path.c_str(), name.data(), static_cast<DWORD>(name.size()));
  name.resize(length);
  const fs::path short_name = fs::path(name).filename();
  if (length == 0 || short_name == path.filename()) {
    return {};
  }
  return platform::entry_name_of(short_name).value_or("");
}

fs::path test_program_directory() {
  std::wstring name(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
  name.resize(length);
  return fs::path(name).parent_path();
}

}  // namespace tovrik::testing
