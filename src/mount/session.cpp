// A mount's life: the archive and DIR checked, the session served, the
// commit, and the answer to whoever unmounts.
#include "mount/session.hpp"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answer_channel.hpp"
#include "mount/file_system.hpp"
#include "mount/fuse_ops.hpp"
#include "program/command_line.hpp"
#include "tovrik/error.hpp"
#include "tovrik/interruptions.hpp"

namespace tovrik::mount {

namespace {

constexpr int status_problem = 1;

// The last thing libfuse said, for the message of a mount that fails.
std::string& last_library_message() {
  static std::string message;
  return message;
}

__attribute__((format(printf, 2, 0))) void keep_library_message(enum fuse_log_level /*level*/,
                                                                const char* format, va_list args) {
  std::array<char, 512> text{};
  static_cast<void>(std::vsnprintf(text.data(), text.size(), format, args));
  std::string message = text.data();
  while (!message.empty() && message.back() == '\n') {
    message.pop_back();
  }
  if (message.starts_with("fuse: ")) {
    message.erase(0, 6);
  }
  last_library_message() = message;
}

mode_t created_mode(mode_t requested) {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return requested & ~mask;
}

// In the background nobody reads the standard error the mount was started
// with (it was let go, so that `$(tovrik-tool mount ...)` returns): a failed
// commit is said in the system log and in the scratch folder's file 'error'.
void say_in_system_log(const std::string& message, int priority = LOG_NOTICE) {
  ::openlog("tovrik-tool", LOG_PID, LOG_USER);
  ::syslog(priority, "%s", message.c_str());
  ::closelog();
}

void report_in_background(const FileSystem& fs, const std::string& message) {
  say_in_system_log(message, LOG_ERR);
  fs.note("error", "tovrik-tool: " + message + "\n");
}

// The writer names the archive by the absolute path it was given (the
// mount goes on from the root directory); messages name it as the user did.
Error as_named(const Error& error, const std::filesystem::path& path, const std::string& name) {
  return {error.subject() == path.string() ? name : error.subject(), error.reason(), error.code()};
}

// A directory to mount on: an empty one that is not a mount point already,
// unless the request lets the mount cover what is there.
void check_mount_point(const MountRequest& request, const std::filesystem::path& point) {
  struct stat found {};
  if (::stat(point.c_str(), &found) != 0) {
    throw Error(request.directory, std::error_code(errno, std::generic_category()));
  }
  if (!S_ISDIR(found.st_mode)) {
    throw Error(request.directory, std::make_error_code(std::errc::not_a_directory));
  }
  if (request.cover) {
    return;
  }
  struct stat above {};
  if (::stat((point / "..").c_str(), &above) != 0) {
    throw Error(request.directory, std::error_code(errno, std::generic_category()));
  }
  if (above.st_dev != found.st_dev || above.st_ino == found.st_ino) {
    throw Error(request.directory, "already a mount point");
  }
  std::error_code error;
  const bool empty = std::filesystem::is_empty(point, error);
  if (error) {
    throw Error(request.directory, error);
  }
  if (!empty) {
    throw Error(request.directory, "not an empty directory");
  }
}

// The name the system's table of mounts shows: the archive's path, unless
// it holds a character that FUSE's option list would read as the end of an
// option or an escape (a comma, a backslash) or that the table cannot show
// (a control character); then the file system's own name. So no archive's
// name adds an option to the mount.
std::string mount_source(const std::filesystem::path& archive) {
  const std::string path = std::filesystem::absolute(archive).string();
  const bool plain = std::none_of(path.begin(), path.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == ',' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
  return plain ? path : "tovrik";
}

// ---- how a mount ended, for `tovrik-tool unmount` ---------------------------

// A descriptor, closed when it goes.
struct Descriptor {
  explicit Descriptor(int opened) : fd(opened) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int fd;
};

// Runs fusermount3 -u on the mount point; whether it unmounted (it says why
// not on standard error itself).
bool fusermount_unmount(const std::filesystem::path& point) {
  std::array<std::string, 4> words = {"fusermount3", "-u", "--", point.string()};
  std::array<char*, 5> argv = {words[0].data(), words[1].data(), words[2].data(), words[3].data(),
                               nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, "fusermount3", nullptr, nullptr, argv.data(), environ) != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The archive opened as the request asks (for --write, under a writer, which
// holds the archive's writer lock from now until the commit and refuses what
// cannot be carried over whole, or an archive it could not replace then),
// the mount point checked, and the folder served from it.
// What the user is told that is no failure, each "SUBJECT: REASON": said as
// it happens in the foreground (or before going into the background), and
// again by unmount.
using Notes = std::vector<std::string>;

std::unique_ptr<FileSystem> serve(const MountRequest& request, const std::filesystem::path& point,
                                  Notes& notes) {
  Looks looks;
  looks.owner = ::getuid();
  looks.group = ::getgid();
  looks.file_mode = created_mode(0666);
  looks.directory_mode = created_mode(0777);
  looks.strict = request.strict;
  const auto stamped = [&](const Archive& archive) {
    struct stat status {};
    if (::stat(archive.path().c_str(), &status) != 0) {
      throw Error(request.archive, std::error_code(errno, std::generic_category()));
    }
    looks.time = status.st_mtim;
  };
  if (!request.writable) {
    Archive archive(program::path_of(request.archive), {.table = Archive::Table::readable});
    check_mount_point(request, point);
    stamped(archive);
    return std::make_unique<FileSystem>(std::move(archive), looks);
  }
  // Absolute, as the background process works from the root directory.
  const std::filesystem::path path = std::filesystem::absolute(program::path_of(request.archive));
  try {
    Writer writer(path, Archive(path));
    writer.check_replaceable();
    check_mount_point(request, point);
    for (const std::filesystem::path& removed : writer.remove_abandoned_temporaries()) {
      if (request.removed) {  // named beside the archive as the user named it
        request.removed(program::text_of(removed.parent_path() == path.parent_path()
                                             ? program::path_of(request.archive).parent_path() /
                                                   removed.filename()
                                             : removed));
      }
    }
    stamped(*writer.base());
    // What an earlier mount could not write is still there: said, not taken.
    const std::vector<std::filesystem::path> left = ScratchStore::left_beside(path);
    std::transform(left.begin(), left.end(), std::back_inserter(notes),
                   [&](const std::filesystem::path& folder) {
                     return request.archive +
                            ": an earlier mount left changes not written to it in " +
                            program::text_of(folder) + " (listed in its file 'paths')";
                   });
    ScratchStore scratch = ScratchStore::beside(path);
    return std::make_unique<FileSystem>(std::move(writer), std::move(scratch), looks);
  } catch (const Error& refused) {
    throw as_named(refused, path, request.archive);
  }
}

// One FUSE session over a file system: mounted, its signals handled, and
// all of it undone when it goes.
class Session {
 public:
  Session(FileSystem& fs, const MountRequest& request, const std::filesystem::path& point) {
    const fuse_lowlevel_ops handlers = fuse_operations();
    const std::string name = "fsname=" + mount_source(fs.archive().path());
    std::vector<std::string> options = {
        "tovrik-tool", "-o",
        std::string(request.writable ? "rw" : "ro") + ",default_permissions,subtype=tovrik", "-o",
        name};
    std::vector<char*> argv(options.size());
    std::transform(options.begin(), options.end(), argv.begin(),
                   [](std::string& option) { return option.data(); });
    fuse_args arguments = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
    const std::unique_ptr<fuse_args, void (*)(fuse_args*)> arguments_held(&arguments,
                                                                          fuse_opt_free_args);
    fuse_set_log_func(keep_library_message);
    session_ = fuse_session_new(&arguments, &handlers, sizeof(handlers), &fs);
    if (session_ == nullptr) {
      throw Error(request.directory, "cannot start a file system: " + last_library_message());
    }
    serve_in(session_);
    if (fuse_set_signal_handlers(session_) != 0) {
      fuse_session_destroy(session_);
      throw Error(request.directory, "cannot handle signals");
    }
    if (fuse_session_mount(session_, point.c_str()) != 0) {
      fuse_remove_signal_handlers(session_);
      fuse_session_destroy(session_);
      throw Error(request.directory, "cannot be mounted on: " + last_library_message());
    }
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  Session(Session&&) = delete;
  Session& operator=(Session&&) = delete;
  ~Session() {
    end();
    serve_in(nullptr);
    fuse_session_destroy(session_);
  }

  // Serves requests from several threads until unmounted; false when the
  // session ended with an error.
  bool serve() {
    fuse_loop_config config{};
    config.clone_fd = 0;
    config.max_idle_threads = 10;
    return fuse_session_loop_mt(session_, &config) >= 0;
  }
  void end() {
    if (mounted_) {
      fuse_remove_signal_handlers(session_);
      fuse_session_unmount(session_);
      mounted_ = false;
    }
  }

 private:
  fuse_session* session_ = nullptr;
  bool mounted_ = true;
};

// The name of an interrupt's signal, as a user sends it.
std::string signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal " + std::to_string(signal_number);
  }
}

}  // namespace

int run_mount(const MountRequest& request) {
  std::error_code unknown;
  std::filesystem::path point = std::filesystem::canonical(request.directory, unknown);
  if (unknown) {
    point = std::filesystem::absolute(request.directory);  // serve says what is wrong with it
  }
  Notes notes;
  const std::unique_ptr<FileSystem> fs = serve(request, point, notes);
  for (const std::string& note : notes) {
    if (request.note) {
      request.note(note);
    }
  }
  Session session(*fs, request, point);
  const AnswerChannel answer(point);
  // In the background the caller's standard streams are let go (/dev/null
  // takes their place), so that a caller reading them is not kept waiting.
  if (fuse_daemonize(request.foreground ? 1 : 0) != 0) {
    throw Error(request.directory, "cannot go into the background");
  }
  const bool served = session.serve();
  session.end();
  try {
    // An interrupt now stops the commit at its next step, as a failed commit
    // ends: the archive as it was, the changes kept, and the mount says so.
    const InterruptsNoted noted;
    const std::string said = fs->settle([&](const Progress& done, const Progress& total) {
      if (const int signal_number = interrupt_noted(); signal_number != 0) {
        throw Error(fs->archive().path().string(),
                    "interrupted by " + signal_name(signal_number) + " before the commit was done");
      }
      if (request.progress) {
        request.progress(done, total);
      }
    });
    if (!said.empty()) {
      notes.push_back(request.archive + ": " + said);
      if (request.foreground && request.note) {
        request.note(notes.back());
      } else if (!request.foreground) {
        say_in_system_log(notes.back());
      }
    }
  } catch (const Error& failure) {
    const Error named = as_named(failure, fs->archive().path(), request.archive);
    if (!request.foreground) {
      report_in_background(*fs, named.what());
    }
    answer.give(status_problem, named.subject(), named.reason());
    throw Error(named.subject(), named.reason(), named.code());
  }
  if (!served) {
    const std::string reason = "the file system ended with an error";
    answer.give(status_problem, request.directory, reason);
    throw Error(request.directory, reason);
  }
  std::string told;  // each note after a NUL, which no path holds
  for (const std::string& note : notes) {
    told += (told.empty() ? "" : std::string(1, '\0')) + note;
  }
  answer.give(0, "", told);
  return 0;
}

bool believes(std::uint32_t asking, std::uint32_t owner, std::uint32_t answering) {
  return (answering == owner || answering == 0) && (asking == owner || asking == 0);
}

int run_unmount(const std::string& directory, std::vector<std::string>& notes) {
  std::error_code error;
  const std::filesystem::path point = std::filesystem::canonical(directory, error);
  if (error) {
    throw Error(directory, error);
  }
  const Descriptor asking(ask_mount(point));
  if (asking.fd < 0) {
    throw Error(directory, "not a mount of tovrik-tool");
  }
  if (!fusermount_unmount(point)) {
    throw Error(directory, "fusermount3 did not unmount it");
  }
  std::string answer;
  std::array<char, 4096> piece{};
  for (ssize_t got = 0; (got = ::read(asking.fd, piece.data(), piece.size())) != 0;) {
    if (got < 0 && errno != EINTR) {
      break;
    }
    answer.append(piece.data(), static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
  }
  const std::size_t first = answer.find('\0');
  const std::size_t second = first == std::string::npos ? first : answer.find('\0', first + 1);
  if (second == std::string::npos) {
    throw Error(directory, "the mount ended without saying how");
  }
  if (answer.substr(0, first) == "0") {
    for (std::size_t from = second + 1; from < answer.size();) {
      const std::size_t end = std::min(answer.find('\0', from), answer.size());
      notes.push_back(answer.substr(from, end - from));
      from = end + 1;
    }
    return 0;
  }
  throw Error(answer.substr(first + 1, second - first - 1), answer.substr(second + 1));
}
}  // namespace tovrik::mount
