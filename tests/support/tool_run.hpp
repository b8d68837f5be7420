// Runs the built tovrik and tovrik-pack binaries as a user would: in a given directory, with its
// standard output and error captured, and its exit status as the shell sees it.
#pragma once

#include <sys/types.h>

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
};

struct RunResult {
  int status = -1;  // the exit status as the shell sees it: 0 to 255, 128 + N for signal N
  std::string out;
  std::string err;
  // Set when the runner could not set up the run as asked (for example, no
  // unprivileged user can run the binary here); the test is then skipped.
  std::string setup_failure;
};

// A program started and not yet waited for.
class Running {
 public:
  Running(pid_t child, int out_fd, int err_fd) : child_(child), out_fd_(out_fd), err_fd_(err_fd) {}
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  Running(Running&& other) noexcept
      : child_(other.child_), out_fd_(other.out_fd_), err_fd_(other.err_fd_) {
    other.finished_ = true;
  }
  Running& operator=(Running&&) = delete;
  ~Running();
  void signal(int signal_number) const;
  // Reads its output to the end and waits for it to exit.
  RunResult finish();

 private:
  pid_t child_;
  int out_fd_;
  int err_fd_;
  bool finished_ = false;
};

std::string tovrik_binary();
std::string tovrik_pack_binary();

// Starts any program (by its path) in directory with args.
Running start_program(const std::string& program, const std::filesystem::path& directory,
                      const std::vector<std::string>& args, const RunOptions& options = {});
RunResult run_program(const std::string& program, const std::filesystem::path& directory,
                      const std::vector<std::string>& args, const RunOptions& options = {});

RunResult run_tovrik(const std::filesystem::path& directory, const std::vector<std::string>& args,
                     const RunOptions& options = {});
RunResult run_tovrik_pack(const std::filesystem::path& directory,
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

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

// Everything below a directory: each regular file's bytes by its relative
// path, "dir/" for a directory and "-> target" for a symbolic link.
std::map<std::string, std::string> snapshot(const std::filesystem::path& directory);

}  // namespace tovrik::testing
