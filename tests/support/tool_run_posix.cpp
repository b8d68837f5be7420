// Starting programs on POSIX systems: fork, the child wired to pipes or a
// pseudo-terminal, optionally without privileges, then exec.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <set>
#include <stdexcept>

#include "tool_run.hpp"
#include "tool_run_internal.hpp"

namespace tovrik::testing {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::generic_category().message(errno));
}

// The child reports why it could not start on this descriptor, which closes
// unread when exec succeeds.
[[noreturn]] void child_failed(int report_fd, const char* what) {
  const std::string message = std::string(what) + ": " + std::strerror(errno);
  static_cast<void>(::write(report_fd, message.data(), message.size()));
  ::_exit(127);
}

// The child's half: wired to its channels, placed in the directory, then exec'd.
[[noreturn]] void exec_child(const std::string& program, const fs::path& directory,
                             const std::vector<std::string>& args, const RunOptions& options,
                             int out_fd, int err_fd, int report_fd) {
  if (::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0) {
    child_failed(report_fd, "dup2");
  }
  const int devnull = ::open("/dev/null", O_RDONLY);
  if (devnull >= 0) {
    ::dup2(devnull, STDIN_FILENO);
  }
  ::signal(SIGPIPE, SIG_DFL);  // as a shell starts a program
  if (options.unprivileged && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
    child_failed(report_fd, "cannot drop privileges to user 65534");
  }
  if (options.umask >= 0) {
    ::umask(static_cast<mode_t>(options.umask));
  }
  if (::chdir(directory.c_str()) != 0) {
    child_failed(report_fd, "cannot enter the test directory");
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  child_failed(report_fd, "cannot run the program");
}

// Reads both descriptors (those that are open) until each reports end of file
// (or, for a pseudo-terminal's master, EIO once the child has gone).
void drain(int out_fd, int err_fd, RunResult& result) {
  std::array<pollfd, 2> fds{pollfd{out_fd, POLLIN, 0}, pollfd{err_fd, POLLIN, 0}};
  std::array<std::string*, 2> sinks{&result.out, &result.err};
  int open_count = (out_fd >= 0 ? 1 : 0) + (err_fd >= 0 ? 1 : 0);
  std::array<char, 65536> chunk{};
  while (open_count > 0) {
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail("poll");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) {
        continue;
      }
      const ssize_t got = ::read(fds[i].fd, chunk.data(), chunk.size());
      if (got > 0) {
        sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

// The reading end (-1 where nothing is read) and the end the child writes to.
std::array<int, 2> open_channel(Channel channel) {
  std::array<int, 2> ends{-1, -1};
  switch (channel) {
    case Channel::pipe:
    case Channel::closed_pipe:
      if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
        fail("pipe");
      }
      if (channel == Channel::closed_pipe) {
        ::close(ends[0]);
        ends[0] = -1;
      }
      return ends;
    case Channel::full_device:
      ends[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (ends[1] < 0) {
        fail("open /dev/full");
      }
      return ends;
    case Channel::terminal:
      break;
  }
  // A pseudo-terminal in raw mode, so bytes pass unchanged (no "\n" to "\r\n").
  ends[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (ends[0] < 0 || ::grantpt(ends[0]) != 0 || ::unlockpt(ends[0]) != 0) {
    fail("posix_openpt");
  }
  ends[1] = ::open(::ptsname(ends[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
  termios mode{};
  if (ends[1] < 0 || ::tcgetattr(ends[1], &mode) != 0) {
    fail("open pseudo-terminal");
  }
  ::cfmakeraw(&mode);
  ::tcsetattr(ends[1], TCSANOW, &mode);
  return ends;
}

// A copy of the program that an unprivileged user can run wherever the build
// lives (a checkout inside a home directory of mode 0700, say).
std::string reachable_copy(const std::string& program, const ScratchDir& place) {
  const fs::path copy = place.path() / fs::path(program).filename();
  fs::copy_file(program, copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  return copy.string();
}

}  // namespace

Running::~Running() {
  if (!finished_) {
    ::kill(static_cast<pid_t>(process_), SIGKILL);
    static_cast<void>(finish());
  }
}

void Running::signal(int signal_number) const {
  ::kill(static_cast<pid_t>(process_), signal_number);
}

bool Running::ended() const {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(process_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid != 0;
}

RunResult Running::finish() {
  finished_ = true;
  RunResult result;
  drain(static_cast<int>(out_), static_cast<int>(err_), result);
  int wait_status = 0;
  while (::waitpid(static_cast<pid_t>(process_), &wait_status, 0) < 0) {
    if (errno != EINTR) {
      fail("waitpid");
    }
  }
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return result;
}

Running start_program(const std::string& program, const fs::path& directory,
                      const std::vector<std::string>& args, const RunOptions& options) {
  const ScratchDir place;  // holds the unprivileged copy until it has been exec'd
  const std::string path = options.unprivileged ? reachable_copy(program, place) : program;
  const auto [out_read, out_write] = open_channel(options.out);
  const auto [err_read, err_write] = open_channel(options.err);
  std::array<int, 2> report{-1, -1};
  if (::pipe2(report.data(), O_CLOEXEC) != 0) {
    fail("pipe");
  }
  const pid_t child = ::fork();
  if (child < 0) {
    fail("fork");
  }
  if (child == 0) {
    exec_child(path, directory, args, options, out_write, err_write, report[1]);
  }
  ::close(out_write);
  ::close(err_write);
  ::close(report[1]);
  std::string setup_failure;
  std::array<char, 512> chunk{};
  for (ssize_t got = 0; (got = ::read(report[0], chunk.data(), chunk.size())) != 0;) {
    if (got < 0 && errno != EINTR) {
      fail("read");
    }
    setup_failure.append(chunk.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  ::close(report[0]);
  Running running(child, out_read, err_read);
  if (!setup_failure.empty()) {
    static_cast<void>(running.finish());
    if (options.unprivileged) {
      throw SetupUnavailable(setup_failure);  // what an unprivileged user cannot reach here
    }
    throw std::runtime_error(program + ": " + setup_failure);
  }
  return running;
}

std::string short_name_of(const fs::path& /*path*/) { return {}; }

fs::path test_program_directory() { return fs::read_symlink("/proc/self/exe").parent_path(); }

std::vector<std::filesystem::path> temporaries_held(const Running& run,
                                                    const std::filesystem::path& directory) {
  namespace fs = std::filesystem;
  std::error_code ignored;  // a program that ends meanwhile holds none
  const fs::path where = fs::canonical(directory, ignored);
  const fs::path descriptors = fs::path("/proc") / std::to_string(run.process()) / "fd";
  std::vector<fs::path> held;
  std::set<fs::path> targets;
  for (auto it = fs::directory_iterator(descriptors, ignored); it != fs::directory_iterator();
       it.increment(ignored)) {
    const fs::path target = fs::read_symlink(it->path(), ignored);
    const std::string name = target.filename().string();
    if (target.parent_path() == where &&
        ((name.size() == 16 && name.rfind(".tovrik-", 0) == 0) || name.rfind('#', 0) == 0) &&
        targets.insert(target).second) {
      held.push_back(it->path());
    }
  }
  return held;
}

}  // namespace tovrik::testing
