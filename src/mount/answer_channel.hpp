// How a mount tells whoever unmounts it how it ended: a Unix socket in a
// folder that only the mounting user (and root) may write, so that no other
// user can take its name first or answer in the mount's place; both ends
// check who is at the other end. Private to the mount.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tovrik::mount {

// The mount's end. Listens from construction; a mount whose socket cannot be
// made (no private folder to put it in) still works, and only `unmount`
// cannot hear from it. The socket's file goes with the object.
class AnswerChannel {
 public:
  explicit AnswerChannel(const std::filesystem::path& point);
  AnswerChannel(const AnswerChannel&) = delete;
  AnswerChannel& operator=(const AnswerChannel&) = delete;
  AnswerChannel(AnswerChannel&&) = delete;
  AnswerChannel& operator=(AnswerChannel&&) = delete;
  ~AnswerChannel();

  // Tells everyone waiting who is the mount's user or root how the mount
  // ended: its status, then the subject and the reason of its message.
  void give(int status, const std::string& subject, const std::string& reason) const;

 private:
  int socket_ = -1;
  uid_t owner_;
  std::filesystem::path path_;  // the socket's file, once bound
};

// The asking end: a connection to the channel of the mount at point (a
// canonical path), whose answer comes once the mount has ended; -1 when there
// is none that this user may believe (the mount's user, or root).
int ask_mount(const std::filesystem::path& point);

}  // namespace tovrik::mount
