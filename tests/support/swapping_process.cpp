/*
 * Forks a child that does nothing but exchange the two names until the destructor kills it.
 */
#include "swapping_process.hpp"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>  // RENAME_EXCHANGE
#include <stdexcept>
#include <string>

namespace tovrik::testing {

SwappingProcess::SwappingProcess(const std::filesystem::path& first,
                                 const std::filesystem::path& second) {
  // Both strings exist before the fork, so the child allocates nothing in its loop.
  const std::string a = first.string();
  const std::string b = second.string();
  process_ = ::fork();
  if (process_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (process_ == 0) {
    for (;;) {
      ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
  }
}

// Waiting after the kill ensures no exchange happens once the destructor returns.
SwappingProcess::~SwappingProcess() {
  ::kill(process_, SIGKILL);
  ::waitpid(process_, nullptr, 0);
}

}  // namespace tovrik::testing
