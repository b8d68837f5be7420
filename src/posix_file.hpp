// The few operating-system calls the unpacker needs, each behind one small
// function: files as owned descriptors, positioned reads, whole writes, file
// identity and whether a stream is a terminal. Failures come back as errno
// values (0 for success) for the caller to decide about; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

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

// Reads up to size bytes starting at position; fewer arrive only at the end of
// the file or when a read fails.
IoResult read_at(const File& file, unsigned char* buffer, std::size_t size, std::uint64_t position);

// Writes all size bytes, or stops at the first failed write.
IoResult write_all(const File& file, const unsigned char* data, std::size_t size);

// Device and inode: two names designate the same file when these are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

std::optional<FileIdentity> identity_of(const File& file);
// Follows symbolic links; empty when path names nothing that exists.
std::optional<FileIdentity> identity_of(const char* path);

bool is_terminal(int descriptor);

}  // namespace tovrik
