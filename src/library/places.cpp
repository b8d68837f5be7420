// Where the library writes a file whole, by one rule for every writer.
#include "places.hpp"

#include <optional>
#include <string>
#include <utility>

#include "paths.hpp"
#include "tovrik/error.hpp"

namespace tovrik::places {

using platform::FileStatus;

namespace {

[[noreturn]] void refuse(const std::string& culprit, std::string reason) {
  throw Error(culprit, std::move(reason));
}

[[noreturn]] void refuse(const std::string& culprit, std::error_code code) {
  throw Error(culprit, code);
}

using paths::not_regular;

}  // namespace

Place place_of(const Path& path) {
  const std::string shown = platform::display(path);
  // What the path leads to, as the system follows it (through links that
  // only the system can follow, such as /proc/self/fd/1): only a regular
  // file, or nothing yet, may be written.
  std::error_code error;
  if (const std::optional<FileStatus> target = platform::status_of(path, error);
      target && !target->is_regular()) {
    if (target->is_directory()) {
      refuse(shown, std::make_error_code(std::errc::is_a_directory));
    }
    refuse(shown, not_regular);
  }
  paths::LinkEnd end = paths::follow_links(path, error);
  if (!end.directory.is_open()) {
    refuse(shown, error);
  }
  if (end.found.kind != platform::PathKind::missing &&
      end.found.kind != platform::PathKind::regular) {  // changed since the look above
    refuse(shown, not_regular);
  }
  return {.directory_path = std::move(end.directory_path),
          .directory = std::move(end.directory),
          .name = end.name,
          .existing = end.found};
}

Place replaceable_place(const Path& path) {
  Place place = place_of(path);
  if (place.existing.kind == platform::PathKind::regular) {
    if (const std::error_code error = place.directory.check_writable(place.name); error) {
      refuse(platform::display(path), error);
    }
  }
  return place;
}

namespace {

// The bits a replaced file keeps only while it keeps its owner (and group).
constexpr std::uint32_t set_user_id = 04000;
constexpr std::uint32_t set_group_id = 02000;

}  // namespace

std::error_code take_over(const platform::File& file, const platform::NameStatus& existing) {
  if (existing.kind != platform::PathKind::regular) {
    return platform::set_permissions(file, platform::new_file_permissions());
  }
  const FileStatus& old = existing.status;
  std::uint32_t permissions = old.permissions;
  if (platform::set_owner(file, old.owner, old.group)) {
    permissions &= ~set_user_id;
    if (platform::set_owner(file, platform::unchanged_id, old.group)) {
      permissions &= ~set_group_id;
    }
  }
  return platform::set_permissions(file, permissions);
}

}  // namespace tovrik::places
