/*
 * Makes the special files with POSIX and Linux calls, turning most failures into exceptions that
 * carry errno's text. set_attribute answers some refusals with false instead, and
 * let_fifo_readers_go ignores an open that fails.
 */
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "special_files.hpp"

namespace tovrik::testing {

namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

void make_fifo(const std::filesystem::path& path) {
  // The umask cuts mkfifo's mode, so chmod sets it again: under 022 the FIFO would otherwise be
  // 0644.
  if (::mkfifo(path.c_str(), 0666) != 0 || ::chmod(path.c_str(), 0666) != 0) {
    fail("mkfifo " + path.string());
  }
}

void let_fifo_readers_go(const std::filesystem::path& path) {
  // Without a reader, O_NONBLOCK makes this open fail instead of wait, and then there is nobody to
  // let go.
  const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) {
    ::close(writer);
  }
}

BoundSocket::BoundSocket(const std::filesystem::path& path)
    : descriptor_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (descriptor_ < 0 || name.size() >= sizeof address.sun_path) {
    fail("socket " + name);
  }
  // The length check leaves room for the terminating zero copied here.
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  if (::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(name.c_str(), 0666) != 0) {
    fail("bind " + name);
  }
}

BoundSocket::~BoundSocket() { ::close(descriptor_); }

bool set_attribute(const std::filesystem::path& path, Attribute attribute, bool on) {
  const int file = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) {
    fail("open " + path.string());
  }
  const int flag = attribute == Attribute::append_only ? FS_APPEND_FL : FS_IMMUTABLE_FL;
  int flags = 0;
  bool set = ::ioctl(file, FS_IOC_GETFLAGS, &flags) == 0;
  if (set) {
    // FS_IOC_SETFLAGS replaces the whole set, so one bit is changed in the flags just read and the
    // others survive.
    flags = on ? flags | flag : flags & ~flag;
    set = ::ioctl(file, FS_IOC_SETFLAGS, &flags) == 0;
  }
  // close may change errno, so the ioctl's error is saved before it.
  const int error = errno;
  ::close(file);
  if (!set && error != ENOTTY && error != EOPNOTSUPP && error != EINVAL && error != EPERM) {
    errno = error;
    fail("ioctl " + path.string());
  }
  return set;
}

}  // namespace tovrik::testing
