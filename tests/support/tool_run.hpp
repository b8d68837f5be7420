// Runs the built tovrik and tovrik-pack binaries as a user would: in a given directory, with its
// standard output and error captured, and its exit status as the shell sees it.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tovrik::testing {

struct RunOptions {
  bool stdout_is_terminal = false;  // standard output on a pseudo-terminal (raw mode)
  bool stderr_is_terminal = false;  // standard error on another one
  bool unprivileged = false;        // run as user and group 65534 when started as root
};

struct RunResult {
  int status = -1;  // the exit status as the shell sees it: 0 to 255
  std::string out;
  std::string err;
};

RunResult run_tovrik(const std::filesystem::path& directory, const std::vector<std::string>& args,
                     const RunOptions& options = {});
RunResult run_tovrik_pack(const std::filesystem::path& directory,
                          const std::vector<std::string>& args, const RunOptions& options = {});

// A fresh directory under the system's temporary directory, removed with all
// it holds when the object goes.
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
