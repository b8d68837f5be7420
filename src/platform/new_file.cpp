// A file being made, the same on every system; the interrupt table it
// registers with is each system's own (interrupts.hpp).
#include <array>
#include <cstdio>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "interrupts.hpp"
#include "platform/directory.hpp"

namespace tovrik::platform {

namespace {

std::string fresh_temporary_name() {
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}());
  const std::lock_guard<std::mutex> held(lock);
  std::array<char, 16> digits{};
  static_cast<void>(
      std::snprintf(digits.data(), digits.size(), "%08x", static_cast<unsigned>(random())));
  return std::string(".tovrik-") + digits.data();
}

}  // namespace

NewFile::NewFile(const Directory& directory, Path name, std::uint32_t permissions,
                 std::error_code& error)
    : directory_(&directory), name_(std::move(name)) {
  const interrupts::Held held;
  file_ = directory.create_file(name_, permissions, error);
  if (file_.is_open()) {
    slot_ = interrupts::arm(directory, name_, file_);
  } else {
    kept_ = true;  // nothing was made, so nothing is removed: the name may be another's
  }
}

NewFile::NewFile(const Directory& directory, File unnamed)
    : directory_(&directory), file_(std::move(unnamed)) {}  // nothing to remove on an interrupt

NewFile NewFile::unnamed(const Directory& directory, std::uint32_t permissions,
                         std::error_code& error) {
  return {directory, directory.create_unnamed(permissions, error)};
}

std::error_code NewFile::keep_new(const Path& name) {
  if (name_.empty()) {
    if (const std::error_code error = directory_->link_unnamed(file_, name); error) {
      return error;
    }
  } else {
    // Taken out of the interrupt table as it takes its name, so that an
    // interrupt removes either the temporary or nothing.
    const interrupts::Held held;
    if (const std::error_code error = directory_->rename_new(name_, name); error) {
      return error;
    }
    static_cast<void>(interrupts::disarm(std::exchange(slot_, -1)));
  }
  kept_ = true;
  name_ = name;
  // A write error that shows only at close leaves nothing of the file.
  const std::error_code closed = file_.close();
  if (closed) {
    static_cast<void>(directory_->remove(name_));
  }
  return closed;
}

NewFile NewFile::temporary(const Directory& directory, std::error_code& error) {
  if (File made = directory.create_unnamed(0600, error); made.is_open()) {
    NewFile nameless(directory, std::move(made));
    // Held from now, so that the name it takes for its rename is held too.
    error = directory.hold(nameless.file_, Path());
    if (!error) {
      nameless.held_ = true;
      return nameless;
    }
  }
  return named_temporary(directory, error);
}

NewFile NewFile::named_temporary(const Directory& directory, std::error_code& error) {
  for (int attempt = 0;; ++attempt) {
    NewFile made(directory, fresh_temporary_name(), 0600, error);
    if (made.is_open()) {
      error = directory.hold(made.file_, made.name_);
      if (!error) {
        made.held_ = true;
        return made;
      }
      if (error == std::errc::file_exists) {
        // Another process's sweep removed the name before the mark was
        // made: nothing here is this file's to remove any more.
        const interrupts::Held held;
        static_cast<void>(interrupts::disarm(std::exchange(made.slot_, -1)));
        made.kept_ = true;
        static_cast<void>(made.file_.close());
      } else {
        const interrupts::Held held;
        static_cast<void>(made.settle({}, Durability::none));  // removes it
        return made;
      }
    }
    if (error != std::errc::file_exists || attempt == 100) {
      return made;
    }
  }
}

NewFile::NewFile(NewFile&& other) noexcept
    : directory_(other.directory_),
      name_(std::move(other.name_)),
      file_(std::move(other.file_)),
      held_(other.held_),
      hold_(std::move(other.hold_)),
      slot_(std::exchange(other.slot_, -1)),
      kept_(std::exchange(other.kept_, true)),
      flushed_(other.flushed_) {}

NewFile::~NewFile() {
  if (!kept_) {
    const interrupts::Held held;
    settle({}, Durability::none);
  }
}

// Takes the file out of the interrupt table, closes it, and either keeps it
// (as target, when given) or removes it; removed is what any failure leaves.
// Callers hold interrupts where one between these steps could leave a file
// behind: on removal and on a rename, not on keeping a complete file.
// An unnamed file is given a fresh temporary name, for the rename that
// follows; registered, so that an interrupt between the two removes it, and
// held before it has the name, so that no sweep takes the name from it.
std::error_code NewFile::name_unnamed() {
  if (!held_) {
    if (const std::error_code error = directory_->hold(file_, Path()); error) {
      return error;
    }
    held_ = true;
  }
  for (int attempt = 0;; ++attempt) {
    Path fresh = fresh_temporary_name();
    const std::error_code error = directory_->link_unnamed(file_, fresh);
    if (!error) {
      name_ = std::move(fresh);
      slot_ = interrupts::arm(*directory_, name_, file_);
      return {};
    }
    if (error != std::errc::file_exists || attempt == 100) {
      return error;
    }
  }
}

std::error_code NewFile::settle(const std::optional<Path>& target, Durability durability,
                                File* old) {
  kept_ = true;         // whatever happens now, nothing more is done with this file
  if (name_.empty()) {  // unnamed: closing it is removing it
    if (!target) {
      static_cast<void>(file_.close());
      return {};
    }
    if (const std::error_code error = name_unnamed(); error) {
      static_cast<void>(file_.close());
      return error;
    }
  }
  if (interrupts::disarm(std::exchange(slot_, -1))) {
    static_cast<void>(file_.close());
    return std::make_error_code(std::errc::interrupted);  // an interrupt has removed it
  }
  if (held_ && target) {
    // The mark outlives the close, for the rename that follows (nothing
    // worse than a sweep taking the whole file comes of a failure here).
    std::error_code ignored;
    hold_ = duplicate(file_, ignored);
  }
  std::error_code error = file_.close();
  if (!error && target && *target != name_) {
    // A flushed file is renamed plainly, which is also what makes a file
    // system write its data in order; one that promises nothing is swapped in.
    error = durability == Durability::flushed ? directory_->rename(name_, *target)
                                              : directory_->replace(name_, *target, old);
  }
  if (error || !target) {
    static_cast<void>(directory_->remove(name_));
  }
  static_cast<void>(hold_.close());  // the file is kept or gone: nothing is left to mark
  return error;
}

// The file is complete and keeps its name, so an interrupt may come at any
// moment: before it is taken out of the table it removes the file, after it
// leaves it whole.
std::error_code NewFile::keep() { return settle(name_, Durability::none); }

std::error_code NewFile::flush() {
  const std::error_code error = sync_to_disk(file_);
  flushed_ = !error;
  return error;
}

std::error_code NewFile::keep_as(const Path& target, Durability durability, File* old) {
  if (durability == Durability::flushed && !flushed_) {
    if (const std::error_code error = sync_to_disk(file_); error) {
      return error;  // the destructor removes the file
    }
  }
  {
    const interrupts::Held held;
    if (const std::error_code error = settle(target, durability, old); error) {
      return error;
    }
  }
  return durability == Durability::flushed ? directory_->sync() : std::error_code{};
}

bool is_temporary_name(const Path& name) {
  constexpr std::string_view prefix = ".tovrik-";
  const Path::string_type& text = name.native();
  if (text.size() != prefix.size() + 8) {
    return false;
  }
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto c = text[at];
    const bool fits = at < prefix.size() ? c == static_cast<Path::value_type>(prefix[at])
                                         : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!fits) {
      return false;
    }
  }
  return true;
}

std::vector<Path> remove_abandoned_temporaries(const Directory& directory, std::error_code& error) {
  std::vector<Path> removed;
  for (Path& name : directory.names(error, is_temporary_name)) {
    std::error_code ignored;  // one that cannot be removed is left, as a held one is
    if (directory.remove_unheld(name, ignored)) {
      removed.push_back(std::move(name));
    }
  }
  return removed;
}

}  // namespace tovrik::platform
