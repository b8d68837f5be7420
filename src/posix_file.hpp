// The few operating-system calls tovrik and tovrik-pack need, each behind one
// small function: files as owned descriptors, positioned reads, whole writes,
// the bounded copy, renames, file status and whether a stream is a terminal.
// Failures come back as errno values (0 for success) for the caller to decide
// about; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tovrik {

// Owns one open file descriptor and closes it when it goes out of scope.
class File {
 public:
  File() = default;
  explicit File(int descriptor) : descriptor_(descriptor) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept : descriptor_(other.descriptor_) { other.descriptor_ = -1; }
  File& operator=(File&& other) noexcept;
  ~File() { static_cast<void>(close()); }

  [[nodiscard]] bool is_open() const { return descriptor_ >= 0; }
  [[nodiscard]] int descriptor() const { return descriptor_; }
  // Closes the file now and returns 0 or the errno of a failed close; a file
  // that is not open closes successfully.
  int close();

 private:
  int descriptor_ = -1;
};

struct IoResult {
  std::size_t bytes = 0;  // how many bytes were transferred
  int error = 0;          // errno of the call that failed, 0 if none did
};

// Opens an existing file for reading. On failure the File is not open and
// error holds the reason.
File open_for_reading(const char* path, int& error);

// Opens a file for writing, creating it (mode 0666 less the umask) or emptying
// an existing one; symbolic links are followed.
File create_for_writing(const char* path, int& error);

// Creates a new file for writing (mode 0666 less the umask); fails if the name
// exists, even as a dangling symbolic link.
File create_new(const char* path, int& error);

// Reads up to size bytes starting at position; fewer arrive only at the end of
// the file or when a read fails.
IoResult read_at(const File& file, unsigned char* buffer, std::size_t size, std::uint64_t position);

// Writes all size bytes, or stops at the first failed write.
IoResult write_all(const File& file, const unsigned char* data, std::size_t size);

// Copies are made through one buffer of this size: one read and one write for
// data that fits, a loop otherwise. Larger buffers fall out of the core's cache
// and copy more slowly.
inline constexpr std::size_t copy_buffer_size = std::size_t{256} * 1024;

// Owns a copy buffer, left uninitialised: copies only read back what they filled.
class CopyBuffer {
 public:
  CopyBuffer()
      : bytes_(std::make_unique_for_overwrite<unsigned char[]>(  // NOLINT(*-avoid-c-arrays)
            copy_buffer_size)) {}
  [[nodiscard]] std::span<unsigned char> span() const { return {bytes_.get(), copy_buffer_size}; }

 private:
  std::unique_ptr<unsigned char[]> bytes_;  // NOLINT(*-avoid-c-arrays)
};

struct CopyResult {
  std::uint64_t copied = 0;
  int read_error = 0;   // errno of a failed read, 0 if none failed
  int write_error = 0;  // errno of a failed write, 0 if none failed
};

// Copies size bytes of `from`, starting at position, to `to`'s current
// position. Stops early at a failed write, a failed read or the end of `from`;
// every byte that was read is written.
CopyResult copy_range(const File& from, std::uint64_t position, std::uint64_t size, const File& to,
                      std::span<unsigned char> buffer);

// Flushes the file's data to the storage device: 0 or errno.
int sync_to_disk(const File& file);

// Renames or removes a name: 0 or errno.
int rename_file(const char* from, const char* to);
int remove_file(const char* path);

// Device and inode: two names designate the same file when these are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
  FileIdentity identity;
  bool is_regular = false;
  std::uint64_t size = 0;
};

std::optional<FileStatus> status_of(const File& file);
// Follows symbolic links. Empty, with error set, when path names nothing that
// exists or cannot be examined.
std::optional<FileStatus> status_of(const char* path, int& error);

bool is_terminal(int descriptor);

}  // namespace tovrik
