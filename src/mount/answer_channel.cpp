// The answer channel's socket: where it lives for each user, how each end
// makes sure of the other, and how a socket left by a killed mount is told
// from a live one.
#include "answer_channel.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numeric>
#include <optional>
#include <sstream>
#include <utility>

#include "mount/session.hpp"

namespace tovrik::mount {

namespace {

// Whether path is a folder of uid's that no one else may write to (and, for
// a user's own, that no one else may even look into).
bool private_folder(const std::filesystem::path& path, uid_t uid) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == uid &&
         (status.st_mode & (uid == 0 ? 022U : 077U)) == 0;
}

// The folder a mount of uid answers in, made (mode 0700) when `make` asks:
// root's in /run; another user's in their runtime folder (/run/user/UID)
// where the system keeps one, else one of their own in /tmp. Nothing when the
// folder there is not private to that user (another user made it first).
std::optional<std::filesystem::path> answer_folder(uid_t uid, bool make) {
  const std::filesystem::path runtime = "/run/user/" + std::to_string(uid);
  if (uid != 0 && private_folder(runtime, uid)) {
    return runtime;
  }
  const std::filesystem::path own =
      uid == 0 ? std::filesystem::path("/run/tovrik-tool")
               : std::filesystem::path("/tmp/tovrik-tool-" + std::to_string(uid));
  if (make) {
    static_cast<void>(::mkdir(own.c_str(), 0700));  // or there already: looked at below
  }
  return private_folder(own, uid) ? std::optional(own) : std::nullopt;
}

// The socket's name in that folder, after the mount point's canonical path.
std::string socket_name(const std::filesystem::path& point) {
  const std::string text = point.string();
  const std::uint64_t hash =  // FNV-1a
      std::accumulate(text.begin(), text.end(), std::uint64_t{14695981039346656037ULL},
                      [](std::uint64_t sum, char c) {
                        return (sum ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
                      });
  std::array<char, 40> name{};
  static_cast<void>(std::snprintf(name.data(), name.size(), "mount-%016llx",
                                  static_cast<unsigned long long>(hash)));
  return name.data();
}

// The address of a socket file, or nothing when its path is too long for one.
std::optional<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  if (text.size() >= sizeof address.sun_path) {
    return std::nullopt;
  }
  std::memcpy(&address.sun_path[0], text.c_str(), text.size() + 1);
  return address;
}

const sockaddr* as_socket_address(const sockaddr_un& address) {
  return reinterpret_cast<const sockaddr*>(&address);  // NOLINT(*-reinterpret-cast): the API's
}

// Who is at the other end of a connected socket.
std::optional<uid_t> peer_user(int connected) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connected, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return std::nullopt;
  }
  return peer.uid;
}

// The user whose FUSE mount is at point, as the system's table of mounts
// says ("user_id=N" among the file system's options); nothing when no FUSE
// mount is there.
std::optional<uid_t> mount_user(const std::filesystem::path& point) {
  std::ifstream table("/proc/self/mountinfo");
  std::optional<uid_t> found;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id;
    std::string parent;
    std::string numbers;
    std::string root;
    std::string at;
    fields >> id >> parent >> numbers >> root >> at;
    // The table writes a space, tab, newline and backslash as \ooo.
    std::string unescaped;
    for (std::size_t k = 0; k < at.size(); ++k) {
      if (at[k] == '\\' && k + 3 < at.size()) {
        unescaped += static_cast<char>(std::stoi(at.substr(k + 1, 3), nullptr, 8));
        k += 3;
      } else {
        unescaped += at[k];
      }
    }
    const std::size_t dash = line.find(" - ");
    if (unescaped != point.string() || dash == std::string::npos) {
      continue;
    }
    std::istringstream rest(line.substr(dash + 3));
    std::string type;
    std::string source;
    std::string options;
    rest >> type >> source >> options;
    const std::size_t user = options.find("user_id=");
    if (type.rfind("fuse", 0) == 0 && user != std::string::npos) {
      found = static_cast<uid_t>(std::stoul(options.substr(user + 8)));  // the last is on top
    }
  }
  return found;
}

}  // namespace

AnswerChannel::AnswerChannel(const std::filesystem::path& point) : owner_(::geteuid()) {
  const std::optional<std::filesystem::path> folder = answer_folder(owner_, true);
  if (!folder) {
    return;
  }
  const std::filesystem::path path = *folder / socket_name(point);
  const std::optional<sockaddr_un> address = address_of(path);
  if (!address) {
    return;
  }
  socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_ < 0) {
    return;
  }
  if (::bind(socket_, as_socket_address(*address), sizeof *address) != 0 && errno == EADDRINUSE) {
    // A socket left by a mount that was killed answers no one: it is
    // removed. A live one (a mount there already) is left alone.
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool stale = probe >= 0 &&
                       ::connect(probe, as_socket_address(*address), sizeof *address) != 0 &&
                       errno == ECONNREFUSED;
    if (probe >= 0) {
      ::close(probe);
    }
    if (stale && ::unlink(path.c_str()) == 0 &&
        ::bind(socket_, as_socket_address(*address), sizeof *address) == 0) {
      path_ = path;
    }
  } else {
    path_ = path;
  }
  if (path_.empty() || ::listen(socket_, 64) != 0) {
    ::close(std::exchange(socket_, -1));
  }
}

AnswerChannel::~AnswerChannel() {
  if (socket_ >= 0) {
    ::close(socket_);
    ::unlink(path_.c_str());
  }
}

void AnswerChannel::give(int status, const std::string& subject, const std::string& reason) const {
  if (socket_ < 0) {
    return;
  }
  std::string answer = std::to_string(status);
  answer += '\0';
  answer += subject;
  answer += '\0';
  answer += reason;
  for (int asker = -1; (asker = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
    const std::optional<uid_t> who = peer_user(asker);
    if (who && believes(*who, owner_, owner_)) {  // the mount's user, or root, asks
      static_cast<void>(::send(asker, answer.data(), answer.size(), MSG_NOSIGNAL));
    }
    ::close(asker);
  }
}

int ask_mount(const std::filesystem::path& point) {
  const uid_t owner = mount_user(point).value_or(::geteuid());
  const std::optional<std::filesystem::path> folder = answer_folder(owner, false);
  if (!folder) {
    return -1;
  }
  const std::optional<sockaddr_un> address = address_of(*folder / socket_name(point));
  const int asking = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (!address || asking < 0) {
    if (asking >= 0) {
      ::close(asking);
    }
    return -1;
  }
  const std::optional<uid_t> who =
      ::connect(asking, as_socket_address(*address), sizeof *address) == 0 ? peer_user(asking)
                                                                           : std::nullopt;
  if (!who || !believes(::geteuid(), owner, *who)) {
    ::close(asking);
    return -1;
  }
  return asking;
}

}  // namespace tovrik::mount
