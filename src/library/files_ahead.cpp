/*
 * Worker threads claim files in list order under lock_, read them with the lock released, and
 * store each result in the slot of its index. take() waits for the slot at taken_, empties it and
 * moves on. The claimed sizes add up in ahead_, which take() lowers again, and that sum paces the
 * readers. One thread calls take(), at most once per file, since taken_ and awaited_ each hold a
 * single position.
 */
#include "files_ahead.hpp"

#include <system_error>
#include <utility>

namespace tovrik {

bool still_as_added(const platform::File& opened, const AddedFile& file) {
  const std::optional<platform::FileStatus> now = platform::status_of(opened);
  // A status that cannot be had counts as another version.
  return now && platform::same_version(file.status, *now);
}

OpenedFile open_checked(const AddedFile& file) {
  OpenedFile result;
  result.file = platform::open_for_reading(file.path, result.open_error);
  if (result.file.is_open()) {
    result.changed = !still_as_added(result.file, file);
  }
  return result;
}

ReadFile read_checked(const AddedFile& file) {
  ReadFile result;
  const OpenedFile checked = open_checked(file);
  result.open_error = checked.open_error;
  result.changed = checked.changed;
  if (!checked.file.is_open() || checked.changed) {
    return result;
  }
  const platform::File& opened = checked.file;
  result.size = static_cast<std::size_t>(file.status.size);
  result.bytes = std::make_unique_for_overwrite<unsigned char[]>(result.size);  // NOLINT
  std::size_t done = 0;
  while (done < result.size) {
    const platform::IoResult got =
        platform::read_at(opened, {result.bytes.get() + done, result.size - done}, done);
    if (got.error) {
      result.read_error = got.error;
      return result;
    }
    // Without this return, a file cut short would keep the loop going forever.
    if (got.bytes == 0) {
      result.changed = true;  // shorter than it was
      return result;
    }
    done += got.bytes;
  }
  // Written to while it was read: the bytes may be half of one version and
  // half of another.
  result.changed = !still_as_added(opened, file);
  return result;
}

FilesAhead::FilesAhead(std::vector<const AddedFile*> files, unsigned threads)
    : files_(std::move(files)), read_(files_.size()), failures_(files_.size()) {
  try {
    for (unsigned k = 0; k < threads; ++k) {
      threads_.emplace_back([this] { work(); });
    }
  } catch (const std::system_error&) {
    // No more threads to be had (a limit on processes): those that started
    // read ahead, and with none, take() reads each file itself.
  }
}

FilesAhead::~FilesAhead() {
  {
    const std::lock_guard held(lock_);
    stop_ = true;
  }
  room_.notify_all();
  threads_.clear();  // joins
}

// Called with lock_ held. The file take() needs next passes whatever its size, or one larger than
// the budget would stall both sides. With 10 MiB ahead, a further 6 MiB file passes and a 7 MiB
// one waits.
bool FilesAhead::may_claim() const {
  return next_ != files_.size() &&
         (next_ == taken_ || ahead_ + files_[next_]->status.size <= budget);
}

void FilesAhead::work() {
  std::unique_lock held(lock_);
  while (true) {
    if (!stop_ && next_ != files_.size() && !may_claim()) {
      ++resting_;
      room_.wait(held, [&] { return stop_ || next_ == files_.size() || may_claim(); });
      --resting_;
    }
    if (stop_ || next_ == files_.size()) {
      return;
    }
    const std::size_t mine = next_++;
    // Counted before the lock is released, so the other readers judge the budget with this claim
    // in it.
    ahead_ += files_[mine]->status.size;
    held.unlock();
    std::optional<ReadFile> result;
    std::exception_ptr failure;
    try {
      result = read_checked(*files_[mine]);
    } catch (...) {  // out of memory: the writer hears of it in turn
      failure = std::current_exception();
    }
    held.lock();
    read_[mine] = std::move(result);
    failures_[mine] = failure;
    if (awaited_ == mine) {
      readable_.notify_one();
    }
  }
}

ReadFile FilesAhead::take() {
  if (threads_.empty()) {
    return read_checked(*files_[taken_++]);
  }
  std::unique_lock held(lock_);
  const std::size_t wanted = taken_;
  awaited_ = wanted;
  // The slot is looked at before sleeping, so a file stored before awaited_ was set needs no
  // wake-up.
  readable_.wait(held, [&] { return read_[wanted] || failures_[wanted]; });
  awaited_.reset();
  ++taken_;
  // The same checked size that work() added, even when the read failed, so the sum returns to
  // zero.
  ahead_ -= files_[wanted]->status.size;
  if (resting_ != 0 && (ahead_ <= budget / 2 || next_ == taken_) && may_claim()) {
    room_.notify_all();
  }
  // Thrown only after the counters moved on: the next call takes the next file.
  if (failures_[wanted]) {
    std::rethrow_exception(failures_[wanted]);
  }
  ReadFile result = std::move(*read_[wanted]);
  read_[wanted].reset();
  return result;
}

}  // namespace tovrik
