// Runs the built tovrik and tovrik-tool binaries as a user would: in a given directory, with its
// standard output and error captured, and its exit status as the shell sees it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tovrik::testing {

// Where a standard stream of the run goes.
enum class Channel {
  pipe,         // captured
  terminal,     // captured from a pseudo-terminal in raw mode
  full_device,  // /dev/full: every write fails with "No space left on device"
  closed_pipe,  // a pipe whose reading end is already closed
};

struct RunOptions {
  Channel out = Channel::pipe;
  Channel err = Channel::pipe;  // a pipe or a terminal
  bool unprivileged = false;    // run as user and group 65534 when started as root
  int umask = -1;               // the creation mask the run starts with (POSIX), or the test's
};

struct RunResult {
  int status = -1;  // the exit status as the shell sees it: 0 to 255, 128 + N for signal N
  std::string out;
  std::string err;
  // Set when the runner could not set up the run as asked (for example, no
  // unprivileged user can run the binary here); the test is then skipped.
  std::string setup_failure;
};

// Skips the test when the runner could not set the run up as asked here.
#define SKIP_UNLESS_SET_UP(result)          \
  if (!(result).setup_failure.empty()) {    \
    GTEST_SKIP() << (result).setup_failure; \
  }

// The status a program's `return code;` shows as: its low 8 bits on POSIX
// systems, the whole 32-bit value on Windows (-4 reads as -4 there).
constexpr bool on_windows =
#ifdef _WIN32
    true;
#else
    false;
#endif
constexpr int exit_status(int code) { return on_windows ? code : code & 0xFF; }

// A program started and not yet waited for: the system's process and the
// reading ends of its output, as opaque numbers (-1 where nothing is read).
class Running {
 public:
  using Handle = std::intptr_t;
  Running(Handle process, Handle out, Handle err) : process_(process), out_(out), err_(err) {}
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  Running(Running&& other) noexcept : process_(other.process_), out_(other.out_), err_(other.err_) {
    other.finished_ = true;
  }
  Running& operator=(Running&&) = delete;
  ~Running();
  void signal(int signal_number) const;
  // Whether it has exited (it is still waited for by finish()).
  [[nodiscard]] bool ended() const;
  [[nodiscard]] Handle process() const { return process_; }
  // Reads its output to the end and waits for it to exit.
  RunResult finish();

 private:
  Handle process_;
  Handle out_;
  Handle err_;
  bool finished_ = false;
};

// The programs under test, which the build puts beside the test program.
std::string tovrik_binary();
std::string tovrik_tool_binary();

// Starts any program (by its path) in directory with args (UTF-8 on Windows).
// Throws std::runtime_error with the reason when it cannot be set up as asked.
Running start_program(const std::string& program, const std::filesystem::path& directory,
                      const std::vector<std::string>& args, const RunOptions& options = {});
RunResult run_program(const std::string& program, const std::filesystem::path& directory,
                      const std::vector<std::string>& args, const RunOptions& options = {});

RunResult run_tovrik(const std::filesystem::path& directory, const std::vector<std::string>& args,
                     const RunOptions& options = {});
RunResult run_tovrik_tool(const std::filesystem::path& directory,
                          const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh directory under the system's temporary directory that every user
// can enter, removed with all it holds when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir();
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file in a directory named by an entry name's bytes, as tovrik names it.
std::filesystem::path entry_file(const std::filesystem::path& directory, const std::string& name);

// The short 8.3 name Windows gives a file whose name is longer, as entry-name
// bytes; empty on other systems or when the file has none.
std::string short_name_of(const std::filesystem::path& path);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Everything below a directory: each regular file's bytes by its relative
// path as entry-name bytes with '/' between parts, "dir/" for a directory and
// "-> target" for a symbolic link.
std::map<std::string, std::string> snapshot(const std::filesystem::path& directory);

// The programs' temporary files (".tovrik-" and eight hexadecimal digits)
// anywhere below directory, by relative path, sorted.
std::vector<std::string> temporary_files(const std::filesystem::path& directory);

#ifndef _WIN32
// The temporary files a running program holds open directly in directory,
// named (".tovrik-...") or not yet named (an unnamed file shows in /proc as
// "#INODE (deleted)"), each once (a program may hold one file by several
// descriptors), as the /proc path of a descriptor, which fs::status follows
// to the file. Linux only.
std::vector<std::filesystem::path> temporaries_held(const Running& run,
                                                    const std::filesystem::path& directory);
#endif

}  // namespace tovrik::testing
