// Files closed on threads of their own. Closing the last handle of a file
// whose name is gone frees its bytes, which on some disks waits for the
// device (a discard for every freed extent): a replaced file's handle comes
// here, so that the thread that replaced it writes the next file meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include "platform/file.hpp"

namespace tovrik {

class LaterCloses {
 public:
  LaterCloses() = default;
  LaterCloses(const LaterCloses&) = delete;
  LaterCloses& operator=(const LaterCloses&) = delete;
  LaterCloses(LaterCloses&&) = delete;
  LaterCloses& operator=(LaterCloses&&) = delete;
  // Closes every file still waiting, then ends the threads.
  ~LaterCloses();

  // Takes a file to close. Waits while `most_waiting` files wait already, so
  // that neither the handles nor the bytes they keep grow without bound.
  // Any thread may call it; the threads start with the first file. Where no
  // thread can be started, each file is closed at once, on the caller's.
  void close_later(platform::File file);
  // How many files it has closed so far.
  [[nodiscard]] std::uint64_t closed() const { return closed_; }
  // Returns once every file given so far is closed: how many it has closed
  // then. A write that found no room may try again when more have been
  // closed since it began, which freed their bytes.
  std::uint64_t finish();

  static constexpr std::size_t most_waiting = 64;
  static constexpr unsigned threads = 4;  // closes that wait on the disk together

 private:
  void work(const std::stop_token& stop);

  std::mutex lock_;
  std::condition_variable_any work_;  // a file waits, for the threads
  std::condition_variable room_;      // one was taken or closed, for the callers
  std::vector<platform::File> waiting_;
  std::size_t closing_ = 0;  // taken from waiting_, not yet closed
  std::atomic<std::uint64_t> closed_{0};
  std::vector<std::jthread> threads_;
  bool unthreaded_ = false;  // no thread could be started: files are closed by the caller
};

}  // namespace tovrik
