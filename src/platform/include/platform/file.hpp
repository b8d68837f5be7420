// The operating system, as tovrik and tovrik-tool see it: files as owned handles,
// positioned reads, whole writes, flushing, file identity and the standard
// streams (directories and files being made: directory.hpp). One implementation per system
// (posix_file.cpp, win32_file.cpp), each call one small function. Failures come
// back as std::error_code, comparable with std::errc on every system; nothing
// here throws, and positions and sizes are 64-bit everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "format/name_list_decoding.hpp"
#include "format/safe_name.hpp"

namespace tovrik::platform {

using Path = std::filesystem::path;

// Owns one open file and closes it when it goes out of scope. The handle is
// the system's own (a descriptor, a HANDLE), held as an opaque number.
class File {
 public:
  using Handle = std::intptr_t;
  static constexpr Handle invalid = -1;

  File() = default;
  explicit File(Handle handle) : handle_(handle) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, invalid)) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      static_cast<void>(close());
      handle_ = std::exchange(other.handle_, invalid);
    }
    return *this;
  }
  ~File() { static_cast<void>(close()); }

  [[nodiscard]] bool is_open() const { return handle_ != invalid; }
  [[nodiscard]] Handle handle() const { return handle_; }
  // Closes the file now; a file that is not open closes successfully. The
  // handle is released even when the system reports an error.
  std::error_code close();

 private:
  Handle handle_ = invalid;
};

// The command line's arguments after the program's name, as the system holds
// them (on Windows the wide command line, so that every path opens).
std::vector<Path> arguments(int argc, char** argv);

// Entry names are byte strings. On a system whose file names are not bytes,
// they reach it the way a classic C program's char path does (Windows: the
// ANSI code page), and a command-line path becomes such bytes the same way:
// nothing when the code page cannot spell it. Either of Windows' separators
// becomes '/' there, so that a name made on Windows unpacks the same elsewhere.
Path entry_path(std::string_view name);
std::optional<std::string> entry_name_of(const Path& path);

// An entry's name as the characters its file gets, in UTF-8: decoded by the
// code page on Windows; elsewhere its bytes, with U+FFFD for each byte that is
// not UTF-8.
std::string name_text(std::string_view name);
// A name as a terminal is to show it: the characters its file gets where the
// terminal takes text as characters (a Windows console), its bytes elsewhere.
std::string terminal_text(std::string_view name);

// Why the system would not open a path a user gives as the file it spells,
// in words; nothing when it would. On Windows (the rules of
// format/windows_path.hpp): "a reserved device name" (CON, NUL, COM1: and the
// rest, which reach a device wherever the path points), "Windows would open
// it as NAME" (a part that ends in '.' or ' '), "Windows would open it as a
// stream of the file NAME". Elsewhere a device is a file, and every path opens
// as spelled.
struct PathRefusal {
  std::string reason;
  bool device = false;  // a reserved device name
};
std::optional<PathRefusal> path_refusal(const Path& path);

// A path as messages show it: its bytes (UTF-8 on Windows), and back.
std::string display(const Path& path);
Path path_from_display(std::string_view text);

// Opens an existing file for reading.
File open_for_reading(const Path& path, std::error_code& error);
// Opens a file for writing, creating it or emptying an existing one; symbolic
// links are followed.
File create_for_writing(const Path& path, std::error_code& error);
// Creates a new file for writing; fails with std::errc::file_exists if the
// name exists, even as a dangling symbolic link.
File create_new(const Path& path, std::error_code& error);

struct IoResult {
  std::size_t bytes = 0;  // how many bytes were transferred
  std::error_code error;  // why the transfer stopped short, if a call failed
};

// Reads up to buffer.size() bytes starting at position; fewer arrive only at
// the end of the file or when a read fails.
IoResult read_at(const File& file, std::span<unsigned char> buffer, std::uint64_t position);
// Reads up to buffer.size() bytes at the file's current position, as they
// come (from a pipe or a FIFO too); no bytes at its end.
IoResult read_next(const File& file, std::span<unsigned char> buffer);
// Writes all bytes at the file's current position, or stops at the first
// failed write.
IoResult write_all(const File& file, std::span<const unsigned char> data);

// Writes all bytes at position, or stops at the first failed write. Where
// the file's current position is afterwards differs between systems (Windows
// moves it past the bytes written): a file is written either at positions or
// at its current position, not both.
IoResult write_at(const File& file, std::span<const unsigned char> data, std::uint64_t position);
// Makes the file `size` bytes long: cut, or grown with zeros (where the
// system can, without giving the zeros a place on the disk).
std::error_code set_size(const File& file, std::uint64_t size);
// How many bytes the file system holding the file can still take from this
// user; nothing when the system does not say.
std::optional<std::uint64_t> available_space(const File& file);

// Flushes the file's data to the storage device.
std::error_code sync_to_disk(const File& file);
// Whether an error says a write found no room: the disk is full, or (where
// there are quotas) the user's share of it.
[[nodiscard]] bool is_out_of_room(const std::error_code& error);
// Copies up to size bytes of from, at position, to where `to` writes next
// (advancing it), within the system, without passing them through this
// process (Linux: copy_file_range). not_supported, and nothing copied, where
// the system cannot (Windows; file systems that take no part). An error does
// not say whether the reading or the writing failed: nothing was copied, and
// a read and a write tell which.
IoResult copy_within_system(const File& from, std::uint64_t position, const File& to,
                            std::size_t size);
// Asks the system to begin writing the given range of the file to the device
// now, without waiting, so that a later sync_to_disk has less left to do. A
// hint: where there is no such request, nothing happens.
void begin_writeback(const File& file, std::uint64_t position, std::uint64_t size);

// Takes the file's writer lock for this open of it, without waiting: held
// until the file is closed, by a child after fork too (Linux: flock, which
// belongs to the open file description; Windows: a byte range past any data,
// so that readers go on). resource_unavailable_try_again when another open of
// the file holds it. Only writers that take it are kept out.
std::error_code lock_for_writing(const File& file);

// A second handle on the same open file (POSIX: dup; Windows:
// DuplicateHandle), which shares its locks and its sharing: they last until
// both are closed.
File duplicate(const File& file, std::error_code& error);

// Two names designate the same file when their identities are equal: device
// and inode, or volume serial number and file index.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
  friend bool operator<(const FileIdentity& a, const FileIdentity& b) {
    return std::tie(a.device, a.inode) < std::tie(b.device, b.inode);
  }
};

// What a file is. Opening a FIFO for writing waits for a reader; what is
// written to a device goes to the device; a socket cannot be opened at all.
enum class FileType { regular, directory, fifo, character_device, block_device, socket, other };

struct FileStatus {
  FileIdentity identity;
  FileType type = FileType::other;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  // the mode's permission bits where the system has them
  std::uint32_t owner = 0;        // user and group, where the system has them
  std::uint32_t group = 0;
  // When its bytes were last written, and when its bytes or attributes last
  // changed (the status change time, which no program can set back; where a
  // Windows file system keeps none, the last write time again), in
  // nanoseconds of the system's clock.
  std::int64_t modify_time = 0;
  std::int64_t change_time = 0;
  // Only appended to (Linux's chattr +a): an open that would empty it fails.
  // Known where the path was asked for (status_of(path)); false elsewhere.
  bool append_only = false;

  [[nodiscard]] bool is_regular() const { return type == FileType::regular; }
  [[nodiscard]] bool is_directory() const { return type == FileType::directory; }
};

// Whether two looks at a file saw one version of it: the same file, of the
// same size, written and changed last at the same times. A file rewritten in
// place between the looks, even at the same size, is another version.
[[nodiscard]] inline bool same_version(const FileStatus& before, const FileStatus& after) {
  return before.identity == after.identity && before.size == after.size &&
         before.modify_time == after.modify_time && before.change_time == after.change_time;
}

// What a blocking open or read does when a signal this process handles
// interrupts it: made again, unless the check set here (for every thread)
// says to stop, when it fails with "Interrupted system call". For a host
// such as Python, whose signal handlers run only between calls. The check
// runs on the thread whose call was interrupted.
using InterruptedCallCheck = bool (*)();
void set_interrupted_call_check(InterruptedCallCheck check);
// Whether the check set says to stop (false where none is set).
bool stop_interrupted_call();

std::optional<FileStatus> status_of(const File& file);
// Follows symbolic links. Nothing, with error set, when path names nothing
// that exists or cannot be examined.
std::optional<FileStatus> status_of(const Path& path, std::error_code& error);
// What a name is, without following a symbolic link (or, on Windows, any
// reparse point) at its end. Nothing, with error set, when it cannot be
// examined for another reason than that it does not exist.
enum class PathKind { missing, regular, directory, link, other };
std::optional<PathKind> kind_of(const Path& path, std::error_code& error);

// Whether this process may open the file at path (links followed) for
// writing: permission_denied, or a read-only file system's error, when it
// may not.
std::error_code check_writable(const Path& path);

// Whether this process writes any file whatever its permission bits say
// (POSIX: it may override them, as root may); false where files have none.
bool overrides_permissions();

// Gives an open file permission bits (no-op where the system keeps none).
std::error_code set_permissions(const File& file, std::uint32_t permissions);

// The rules this system's file names follow: on Windows, reserved device
// names, streams after ':', trailing dots and spaces dropped, characters that
// are not allowed.
format::NameRules file_name_rules();

// The code page a list of names with no byte-order mark that is not UTF-8
// was written in, where names are text (Windows): the console's for
// standard input that is a pipe (what a console program such as cmd's `dir`
// writes to one; the OEM code page without a console), the ANSI code page
// for a file (what an editor saves as "ANSI"). Nothing where names are bytes.
std::optional<format::ListCodePage> list_code_page(bool standard_input);

enum class StandardStream { output, error };
// Writes all bytes to standard output or error, unchanged (no line-ending
// translation); a closed pipe ends the process as the system's default does.
IoResult write_standard(StandardStream stream, std::span<const char> data);
bool is_terminal(StandardStream stream);
// Reads what standard input has, up to buffer.size() bytes, unchanged (no
// line-ending translation); no bytes at its end.
IoResult read_standard_input(std::span<unsigned char> buffer);

}  // namespace tovrik::platform
