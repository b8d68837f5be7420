// Reading small files ahead of the writer: worker threads read them whole,
// in the order the archive takes them and not too far ahead, while the one
// thread writing the archive takes each in turn. Neither side wakes the
// other for every file: the writer is woken only for the file it waits for,
// and the readers, once the budget stopped them, only when half of it is
// free again (or nothing is left ahead).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/file.hpp"

namespace tovrik {

// A file added to a writer, as it was checked.
struct AddedFile {
  platform::Path path;
  platform::FileStatus status;  // as it was checked, when added and again at commit
};

// Whether the opened file is still the version that was added: the same
// file, size and times (a file written to since is another version).
bool still_as_added(const platform::File& opened, const AddedFile& file);

// A file opened to be packed, or why not. `changed`: it is no longer the
// version that was checked (another file, or written to since).
struct OpenedFile {
  platform::File file;
  std::error_code open_error;
  bool changed = false;
};

// Opens the file and checks it is the one that was checked.
OpenedFile open_checked(const AddedFile& file);

// A file's bytes as read, or why not. `changed`: it is no longer the
// version that was checked, when opened or once read, or is shorter now.
struct ReadFile {
  std::unique_ptr<unsigned char[]> bytes;  // NOLINT(*-avoid-c-arrays): not zeroed first
  std::size_t size = 0;
  [[nodiscard]] std::span<const unsigned char> span() const { return {bytes.get(), size}; }
  std::error_code open_error;
  std::error_code read_error;
  bool changed = false;
};

// Opens the file, checks it is the version that was checked, reads it whole,
// and checks again that nothing wrote to it meanwhile.
ReadFile read_checked(const AddedFile& file);

class FilesAhead {
 public:
  // The files (which must outlive this) are read on `threads` threads, or
  // as many as the system starts (with none, take() reads each itself).
  FilesAhead(std::vector<const AddedFile*> files, unsigned threads);
  FilesAhead(const FilesAhead&) = delete;
  FilesAhead& operator=(const FilesAhead&) = delete;
  FilesAhead(FilesAhead&&) = delete;
  FilesAhead& operator=(FilesAhead&&) = delete;
  ~FilesAhead();  // stops the workers and waits for them

  // The next file's bytes, in order, once read; rethrows what a worker threw.
  ReadFile take();

  // The most bytes read ahead and not yet taken (the next file is always read).
  static constexpr std::uint64_t budget = std::uint64_t{16} << 20U;

 private:
  void work();
  [[nodiscard]] bool may_claim() const;

  std::vector<const AddedFile*> files_;
  std::vector<std::optional<ReadFile>> read_;
  std::vector<std::exception_ptr> failures_;
  std::size_t next_ = 0;   // the next file to claim
  std::size_t taken_ = 0;  // the files taken so far
  std::uint64_t ahead_ = 0;
  std::optional<std::size_t> awaited_;  // the file take() waits for
  unsigned resting_ = 0;                // readers waiting for room in the budget
  bool stop_ = false;
  std::mutex lock_;
  std::condition_variable readable_;  // take() waits on it
  std::condition_variable room_;      // the readers wait on it
  std::vector<std::jthread> threads_;
};

}  // namespace tovrik
