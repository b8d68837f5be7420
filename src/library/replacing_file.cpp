// A file of the caller's bytes that replaces its path once whole, by the
// writer's rule of places.
#include "tovrik/replacing_file.hpp"

#include <optional>
#include <span>
#include <string>
#include <utility>

#include "places.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "tovrik/error.hpp"

namespace tovrik {

struct ReplacingFile::State {
  std::string shown;  // the path, as messages name it
  places::Place place;
  std::optional<platform::NewFile> temporary;

  [[noreturn]] void refuse(std::error_code error) const { throw Error(shown, error); }
};

ReplacingFile::ReplacingFile(const std::filesystem::path& path)
    : state_(std::make_unique<State>(State{.shown = platform::display(path),
                                           .place = places::replaceable_place(path),
                                           .temporary = std::nullopt})) {
  std::error_code error;
  state_->temporary.emplace(platform::NewFile::temporary(state_->place.directory, error));
  if (error) {
    state_->refuse(error);
  }
}

ReplacingFile::ReplacingFile(ReplacingFile&&) noexcept = default;
ReplacingFile& ReplacingFile::operator=(ReplacingFile&&) noexcept = default;
ReplacingFile::~ReplacingFile() = default;

void ReplacingFile::write(const void* bytes, std::size_t size) {
  State& state = *state_;
  if (!state.temporary) {
    throw Error(state.shown, "already committed");
  }
  const std::span<const unsigned char> data(static_cast<const unsigned char*>(bytes), size);
  if (const platform::IoResult put = platform::write_all(state.temporary->file(), data);
      put.error) {
    state.refuse(put.error);
  }
}

void ReplacingFile::commit() {
  State& state = *state_;
  if (!state.temporary) {
    throw Error(state.shown, "already committed");
  }
  platform::NewFile temporary = std::move(*state.temporary);
  state.temporary.reset();
  if (const std::error_code error = places::take_over(temporary.file(), state.place.existing)) {
    state.refuse(error);
  }
  // What it replaces is kept until the new file is on the disk; a file new
  // there is not waited for, as tar's output is not.
  const bool replacing = state.place.existing.kind == platform::PathKind::regular;
  if (const std::error_code error =
          temporary.keep_as(state.place.name, replacing ? platform::NewFile::Durability::flushed
                                                        : platform::NewFile::Durability::none)) {
    state.refuse(error);
  }
}

}  // namespace tovrik
