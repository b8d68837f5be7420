#include "later_closes.hpp"

#include <system_error>
#include <utility>

namespace tovrik {

LaterCloses::~LaterCloses() {
  finish();
  for (std::jthread& thread : threads_) {
    thread.request_stop();
  }
  threads_.clear();  // joins
}

void LaterCloses::close_later(platform::File file) {
  if (!file.is_open()) {
    return;
  }
  std::unique_lock held(lock_);
  if (threads_.empty() && !unthreaded_) {
    threads_.reserve(threads);
    try {
      for (unsigned k = 0; k < threads; ++k) {
        threads_.emplace_back([this](const std::stop_token& stop) { work(stop); });
      }
    } catch (const std::system_error&) {  // no thread to be had (a limit on processes)
      unthreaded_ = threads_.empty();     // those that started do the work
    }
  }
  if (unthreaded_) {
    held.unlock();
    static_cast<void>(file.close());  // here, then, as it would have been without them
    ++closed_;
    return;
  }
  room_.wait(held, [&] { return waiting_.size() < most_waiting; });
  waiting_.push_back(std::move(file));
  work_.notify_one();
}

std::uint64_t LaterCloses::finish() {
  std::unique_lock held(lock_);
  room_.wait(held, [&] { return waiting_.empty() && closing_ == 0; });
  return closed_;
}

void LaterCloses::work(const std::stop_token& stop) {
  std::unique_lock held(lock_);
  while (work_.wait(held, stop, [&] { return !waiting_.empty(); })) {
    platform::File file = std::move(waiting_.back());
    waiting_.pop_back();
    ++closing_;
    if (waiting_.size() + 1 == most_waiting) {
      room_.notify_all();  // a caller may wait for this room
    }
    held.unlock();
    static_cast<void>(file.close());  // a handle held only to free its bytes here
    held.lock();
    --closing_;
    ++closed_;
    if (waiting_.empty() && closing_ == 0) {
      room_.notify_all();  // for finish
    }
  }
}

}  // namespace tovrik
