// Directories as owned handles, and every operation below one made relative to
// its handle, so that what a name means cannot change between asking and
// acting: another process that swaps a directory on the way for a link, or
// renames one, redirects nothing. No operation here follows a symbolic link
// (or, on Windows, any reparse point) below the directory it starts from, or
// leaves that directory. Like file.hpp, nothing here throws.
//
// Names passed to the relative operations are one component (no separator),
// except open_directory's, which may be several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.hpp"

namespace tovrik::platform {

// What a name in a directory is, without following a link at it; status is
// meaningful for every kind but missing.
struct NameStatus {
  PathKind kind = PathKind::missing;
  FileStatus status;
};

class Directory {
 public:
  Directory() = default;
  // The directory a user named: the path is resolved as the system resolves
  // any path, links included.
  static Directory open(const Path& path, std::error_code& error);

  [[nodiscard]] bool is_open() const { return handle_.is_open(); }

  // A directory below this one by a relative path of one or more components,
  // none of them a link or "..". Fails with too_many_symbolic_link_levels or
  // not_a_directory when a component is a link, or no directory at all.
  Directory open_directory(const Path& relative, std::error_code& error) const;
  [[nodiscard]] std::error_code make_directory(const Path& name) const;
  // The same, private: only its owner may enter it (0700; on Windows, what
  // the folder it is in gives).
  [[nodiscard]] std::error_code make_private_directory(const Path& name) const;

  // A file made new (never through a link at name: one there, even dangling,
  // fails with file_exists), open for writing. The system's creation mask
  // applies to permissions, as to any new file.
  File create_file(const Path& name, std::uint32_t permissions, std::error_code& error) const;
  // A new file in this directory under no name at all (Linux's O_TMPFILE, on
  // ext4, xfs, btrfs, tmpfs and others), which the system removes when it is
  // closed, or the process ends in any way, before link_unnamed gives it a
  // name. Not open, with error set, where the system or file system has no
  // such files (operation_not_supported, among others).
  File create_unnamed(std::uint32_t permissions, std::error_code& error) const;
  // Gives a file create_unnamed made here a name; file_exists when the name
  // is taken (nothing is replaced).
  [[nodiscard]] std::error_code link_unnamed(const File& file, const Path& name) const;
  // An existing file, open for reading; a link at name is refused.
  File open_file(const Path& name, std::error_code& error) const;
  // A file here to read and write, created private (0600) when missing.
  File open_for_update(const Path& name, std::error_code& error) const;

  // Renames from to `to` within this directory, replacing a file or link there.
  [[nodiscard]] std::error_code rename(const Path& from, const Path& to) const;
  // The same where nothing is at `to` yet: file_exists, and nothing moved,
  // where a file, directory or link is (also one made in the meantime).
  [[nodiscard]] std::error_code rename_new(const Path& from, const Path& to) const;
  // The same for a file whose durability nothing promises. A plain rename
  // over an existing file makes some file systems (ext4) write the new
  // file's data first; where the system can swap two names atomically,
  // this swaps them and removes the old file instead. Either way the name
  // holds the old file until it holds the whole new one. With `old`, where
  // the names were swapped, the old file is held open there (O_PATH) as its
  // name goes, so that freeing its bytes (which may wait on the disk) comes
  // when that handle is closed, on whichever thread closes it.
  [[nodiscard]] std::error_code replace(const Path& from, const Path& to,
                                        File* old = nullptr) const;
  [[nodiscard]] std::error_code remove(const Path& name) const;

  // Marks a file just made here, under name (empty for one create_unnamed
  // made), as held for as long as this open of it (or a duplicate of it)
  // lasts, so that remove_unheld in another process leaves it: on POSIX
  // systems by the file's writer lock (lock_for_writing), on Windows by the
  // open itself, which keeps out an open that shares nothing. file_exists
  // when name no longer leads to the file: another process's remove_unheld
  // took it between its creation and now (the name is then another's to make).
  [[nodiscard]] std::error_code hold(const File& file, const Path& name) const;
  // Removes the regular file at name, if this user's (where files have
  // owners) and held by no process as hold holds it; says whether it did.
  // A link, a directory, another user's file or a held one is left, and
  // error stays clear for them.
  bool remove_unheld(const Path& name, std::error_code& error) const;
  std::optional<NameStatus> status_of(const Path& name, std::error_code& error) const;
  // The names this directory holds, but "." and "..", in no particular order;
  // with `wanted`, only those it says yes to (so that a listing for a few
  // names of a large directory holds only those).
  std::vector<Path> names(std::error_code& error, bool (*wanted)(const Path&) = nullptr) const;
  // A link's target as it is written; nothing, with error set, for what is not a link.
  std::optional<Path> read_link(const Path& name, std::error_code& error) const;
  // Whether this process may write the file at name and replace it
  // (permission_denied, a read-only file system's error, or, for an
  // immutable or append-only file, operation_not_permitted, when it may not).
  [[nodiscard]] std::error_code check_writable(const Path& name) const;
  // Whether this process may make a file here, as check_writable answers. On
  // Windows, where the directory's access list, its volume and its share
  // decide, a new file is made and removed to ask, so each call costs one.
  [[nodiscard]] std::error_code check_may_create() const;
  // Flushes the directory itself, so that the names it holds survive a crash.
  [[nodiscard]] std::error_code sync() const;

  [[nodiscard]] const File& handle() const { return handle_; }

 private:
  explicit Directory(File handle) : handle_(std::move(handle)) {}
  File handle_;
};

// How open_directory resolves a path of several components: where the system
// can resolve one in a single call that refuses links and never leaves the
// starting directory (Linux's openat2), it does; otherwise, and always when
// told so, one component at a time. Tests run both.
enum class Resolution { single_call_where_available, component_by_component };
void set_resolution(Resolution resolution);

// The permission bits a new file gets when created with 0666: the creation
// mask (umask) applied, as it stands now. 0666 where the system has no mask.
std::uint32_t new_file_permissions();
// The same for a new directory, created with 0777. 0777 where the system has
// no mask.
std::uint32_t new_directory_permissions();

// How many processors this process may run on (its affinity, where the
// system has one); at least 1.
unsigned usable_processors();

// Gives an open file an owner and group, either of which may be unchanged_id
// (no-op where the system keeps none).
inline constexpr std::uint32_t unchanged_id = 0xFFFF'FFFF;
std::error_code set_owner(const File& file, std::uint32_t owner, std::uint32_t group);

// A file writing past the process's size limit (ulimit -f) fails with
// file_too_large, as any failed write does, instead of ending the process.
void report_size_limit_as_error();

// Settles the process's time zone as the system's own, once: where TZ is
// unset, sets it to the zone the C library reads then (/etc/localtime), so
// that each local time asked (libarchive asks for one per zip entry) does not
// look at the zone's file again. Call while no other thread runs.
void settle_time_zone();

// While one exists, this thread's C library takes text as UTF-8 (the C.UTF-8
// locale's character type), whatever locale the process has (a program that
// sets none has ASCII): for a library that converts names by the locale, as
// libarchive converts an archive's UTF-8 names. Nothing where the system has
// no such locale (and on Windows, which keeps its names as UTF-16).
class Utf8Text {
 public:
  Utf8Text();
  Utf8Text(const Utf8Text&) = delete;
  Utf8Text& operator=(const Utf8Text&) = delete;
  Utf8Text(Utf8Text&&) = delete;
  Utf8Text& operator=(Utf8Text&&) = delete;
  ~Utf8Text();

 private:
  void* before_ = nullptr;  // the thread's locale before (a locale_t)
};

// While one exists, an interrupt (SIGINT, SIGTERM or SIGHUP; on Windows
// Ctrl+C, Ctrl+Break or a closed console) does not end the process: it is
// only noted, for long work under way to stop at its next look at
// interrupt_noted() and end as a failure does (its files removed by their
// owners), saying so. One that the process was started to ignore stays
// ignored. For one thread's long step, such as a commit at the end of a
// mount; not nested.
class InterruptsNoted {
 public:
  InterruptsNoted();
  InterruptsNoted(const InterruptsNoted&) = delete;
  InterruptsNoted& operator=(const InterruptsNoted&) = delete;
  InterruptsNoted(InterruptsNoted&&) = delete;
  InterruptsNoted& operator=(InterruptsNoted&&) = delete;
  ~InterruptsNoted();
};
// The interrupt noted since an InterruptsNoted began (its signal number; on
// Windows the control event plus one), or 0.
int interrupt_noted();

// The width of the line drawn in place on standard error now (a progress
// line), or 0 once it is gone: an interrupt that ends the process (as a
// NewFile's does, when no InterruptsNoted holds it) takes the line away
// first, so that nothing half drawn is left before the shell's prompt.
void set_line_on_error(std::size_t width);

// A file this process is making: created new in a directory, and removed again
// unless kept - when this object goes, and when an interrupt (SIGINT, SIGTERM
// or SIGHUP; on Windows Ctrl+C, Ctrl+Break or a closed console) ends the
// process, from the moment the file exists. The directory must outlive it.
class NewFile {
 public:
  // A file under name, with permissions (the creation mask applies).
  NewFile(const Directory& directory, Path name, std::uint32_t permissions, std::error_code& error);
  // A private temporary file (0600): an unnamed one where the directory's
  // file system makes them, so that nothing is left whatever ends the
  // process; otherwise one with a fresh name of fixed length that no system
  // takes for a device: ".tovrik-" and eight hexadecimal digits. An unnamed
  // file gets such a name only for the moment of keep_as's rename.
  static NewFile temporary(const Directory& directory, std::error_code& error);
  // The same, always under such a name, and held (Directory::hold) from its
  // creation to its rename or removal, so that a later remove_abandoned_temporaries by any
  // process leaves it while it lasts.
  static NewFile named_temporary(const Directory& directory, std::error_code& error);

  // A new file under no name yet (where the directory's file system makes
  // such files, as create_unnamed says; not open, with error set, where it
  // does not), with permissions: whole, it takes a name by keep_new or
  // keep_as, and whatever ends the process before leaves nothing.
  static NewFile unnamed(const Directory& directory, std::uint32_t permissions,
                         std::error_code& error);

  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  [[nodiscard]] bool is_open() const { return file_.is_open(); }
  [[nodiscard]] const File& file() const { return file_; }
  [[nodiscard]] const Path& name() const { return name_; }  // empty while unnamed

  // Flushes the file's data to the disk now, after its last write, for a
  // caller that has one last look to take before keep_as: a flushed keep_as
  // then only renames it and flushes the directory.
  std::error_code flush();
  // Closes the file and keeps it under its name.
  std::error_code keep();
  // Gives an unnamed file, or a temporary, a name that nothing holds yet,
  // and keeps it: file_exists, and the file as it was and not kept (for
  // keep_as, or to go), when the name is taken.
  std::error_code keep_new(const Path& name);
  // Closes the file and renames it to target within its directory, replacing
  // what is there. Durable: the file reaches the disk before the rename, and
  // the directory after it.
  // With `old`, a file replaced by a swap is handed there, as replace hands it.
  enum class Durability { none, flushed };
  std::error_code keep_as(const Path& target, Durability durability, File* old = nullptr);

 private:
  NewFile(const Directory& directory, File unnamed);
  std::error_code settle(const std::optional<Path>& target, Durability durability,
                         File* old = nullptr);
  std::error_code name_unnamed();

  const Directory* directory_ = nullptr;
  Path name_;
  File file_;
  bool held_ = false;  // a temporary marked by Directory::hold
  File hold_;          // a duplicate that keeps that mark past the close, until the rename
  int slot_ = -1;      // where the interrupt handler finds it
  bool kept_ = false;
  bool flushed_ = false;  // flush() has run (after the last write, as it must)
};

// Whether name is one that NewFile gives its temporaries: ".tovrik-" and
// eight lowercase hexadecimal digits.
bool is_temporary_name(const Path& name);

// Removes the temporaries that NewFile made in directory and that no process
// holds any more: those that a process ended before it could remove (killed,
// or the power lost, where the file system makes no unnamed files, or in the
// instant a whole new file is renamed). Another user's are left. Returns the
// names removed; error says why the directory could not be listed.
std::vector<Path> remove_abandoned_temporaries(const Directory& directory, std::error_code& error);

}  // namespace tovrik::platform
