// A private folder: made by its parent's handle under a fresh name, and every
// file in it reached through its own handle.
#include "tovrik/private_folder.hpp"

#include <algorithm>
#include <mutex>
#include <random>
#include <utility>

#include "paths.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "tovrik/error.hpp"

namespace tovrik {

namespace {

using platform::Directory;
using platform::Path;

// Picks six of 62 letters and digits, so about 56.8 billion names are possible. The generator is
// seeded once, on first use, and shared by later calls; since each draw changes its state, the
// lock is held until the name is whole. The name may still be taken, which make_in deals with.
std::string fresh_letters() {
  static constexpr std::string_view letters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::mutex lock;
  static std::mt19937 random(std::random_device{}());
  const std::lock_guard<std::mutex> held(lock);
  std::string chosen(6, ' ');
  std::generate(chosen.begin(), chosen.end(), [] { return letters[random() % letters.size()]; });
  return chosen;
}

}  // namespace

// The handle serves the calls on files and on free space; the path serves path() and
// remove_folder.
struct PrivateFolder::State {
  std::filesystem::path path;
  Directory directory;

  [[nodiscard]] platform::File open(std::string_view name, std::error_code& error) const {
    return directory.open_for_update(Path(std::string(name)), error);
  }
};

PrivateFolder PrivateFolder::make_in(const std::filesystem::path& directory,
                                     std::string_view prefix) {
  paths::refuse_unopenable(directory);
  std::error_code error;
  const Directory parent = Directory::open(directory, error);
  // Only a name already taken is tried again, up to 100 names. Any other failure leaves the loop
  // with its code in error, and so does a parent that did not open, for which the body never runs;
  // both end in the throw below.
  for (int attempt = 0; parent.is_open() && attempt < 100; ++attempt) {
    const Path name(std::string(prefix) + fresh_letters());
    error = parent.make_private_directory(name);
    if (error == std::errc::file_exists) {
      continue;
    }
    if (error) {
      break;
    }
    auto state = std::make_unique<State>();
    state->directory = parent.open_directory(name, error);
    if (!state->directory.is_open()) {
      break;
    }
    state->path = directory / name;
    return PrivateFolder(std::move(state));
  }
  throw Error(platform::display(directory), error);
}

PrivateFolder::PrivateFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
PrivateFolder::PrivateFolder(PrivateFolder&&) noexcept = default;
PrivateFolder& PrivateFolder::operator=(PrivateFolder&&) noexcept = default;
// Defaulted here and not in the header, because destroying the unique_ptr needs State complete. A
// folder moved from holds a null state_, so its other methods must not be called.
PrivateFolder::~PrivateFolder() = default;

const std::filesystem::path& PrivateFolder::path() const { return state_->path; }

std::error_code PrivateFolder::write_at(std::string_view name, std::uint64_t offset,
                                        const unsigned char* bytes, std::size_t size,
                                        std::size_t& put) const {
  // Cleared first, so that a failed open reports no bytes written.
  put = 0;
  std::error_code error;
  const platform::File file = state_->open(name, error);
  if (!file.is_open()) {
    return error;
  }
  const platform::IoResult written = platform::write_at(file, {bytes, size}, offset);
  // Set even when the write failed, so the caller learns how much went in before the error.
  put = written.bytes;
  return written.error;
}

std::error_code PrivateFolder::read_at(std::string_view name, std::uint64_t offset,
                                       unsigned char* into, std::size_t size) const {
  std::error_code error;
  const platform::File file = state_->open(name, error);
  if (!file.is_open()) {
    return error;
  }
  const platform::IoResult got = platform::read_at(file, {into, size}, offset);
  if (got.error) {
    return got.error;
  }
  // A short read counts as a failure: with 100 bytes asked for and 60 left after offset, the
  // result is io_error, though into was already given the 60.
  return got.bytes < size ? std::make_error_code(std::errc::io_error) : std::error_code{};
}

std::error_code PrivateFolder::resize(std::string_view name, std::uint64_t size) const {
  std::error_code error;
  const platform::File file = state_->open(name, error);
  return file.is_open() ? platform::set_size(file, size) : error;
}

std::error_code PrivateFolder::append(std::string_view name, std::string_view text) const {
  std::error_code error;
  const platform::File file = state_->open(name, error);
  if (!file.is_open()) {
    return error;
  }
  // The text goes at the size the file has now: a file of 10 bytes gets it from offset 10. This
  // look yields no error code of its own, hence the general io_error.
  const std::optional<platform::FileStatus> status = platform::status_of(file);
  if (!status) {
    return std::make_error_code(std::errc::io_error);
  }
  return platform::write_at(
             file, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}, status->size)
      .error;
}

std::error_code PrivateFolder::replace_whole(std::string_view name, std::string_view text) const {
  // The result is dropped because there may be no such file yet. The file is then made anew with
  // mode 0600, read and write for its owner alone, instead of keeping the old one's permissions.
  static_cast<void>(remove(name));
  std::error_code error;
  const platform::File file = state_->directory.create_file(Path(std::string(name)), 0600, error);
  if (!file.is_open()) {
    return error;
  }
  return platform::write_all(file,
                             {reinterpret_cast<const unsigned char*>(text.data()), text.size()})
      .error;
}

std::error_code PrivateFolder::remove(std::string_view name) const {
  return state_->directory.remove(Path(std::string(name)));
}

std::error_code PrivateFolder::remove_folder() {
  std::error_code error;
  // Removes an empty folder only, so its files must go first. If the folder is already gone, this
  // returns false with no error, and the handle is kept. After a success the handle is closed, and
  // the file methods have no folder to work in.
  if (std::filesystem::remove(state_->path, error)) {
    state_->directory = {};  // Windows removes a folder once no handle holds it
  }
  return error;
}

std::optional<std::uint64_t> PrivateFolder::available_space() const {
  return platform::available_space(state_->directory.handle());
}

}  // namespace tovrik
