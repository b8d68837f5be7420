/*
 * Turns paths away before they are opened, words refusals for the user, and resolves a link at the
 * end of a path one hop at a time. Each hop opens the folder holding the name and asks about the
 * name through that handle, so the folder and the name found in it belong together.
 */
#include "paths.hpp"

#include "tovrik/error.hpp"

namespace tovrik::paths {

std::string refusal_words(const Refusal& refused) {
  const bool a_limit =
      refused.problem == Problem::too_long || refused.problem == Problem::holds_nul;
  return a_limit ? refused.reason : refused.reason + ": tovrik would not unpack it";
}

namespace {

constexpr int max_link_hops = 40;  // as the system's own resolution allows

// A bare name such as "a.txt" has no parent, and an empty path could not be opened as its folder.
Path parent_of(const Path& path) { return path.has_parent_path() ? path.parent_path() : Path("."); }

}  // namespace

void refuse_nul(const Path& path) {
  if (path.native().find(Path::value_type{0}) != Path::string_type::npos) {
    throw Error(platform::display(path), "the path holds a NUL byte");
  }
}

void refuse_unopenable(const Path& path) {
  refuse_nul(path);
  if (const std::optional<platform::PathRefusal> refused = platform::path_refusal(path)) {
    throw Error(
        platform::display(path), refused->reason,
        refused->device ? std::make_error_code(std::errc::invalid_argument) : std::error_code{});
  }
}

LinkEnd follow_links(const Path& path, std::error_code& error) {
  LinkEnd end{
      .directory_path = parent_of(path), .directory = {}, .name = path.filename(), .found = {}};
  for (int hops = 0;; ++hops) {
    // A path ending in a slash has an empty last name, so it stops here too.
    if (end.name.empty() || end.name == "." || end.name == "..") {
      error = std::make_error_code(std::errc::is_a_directory);
      return end;
    }
    end.directory = platform::Directory::open(end.directory_path, error);
    if (!end.directory.is_open()) {
      return end;
    }
    const std::optional<platform::NameStatus> found = end.directory.status_of(end.name, error);
    // A missing name also ends the walk, with its folder still open; only a failed look closes it.
    if (!found || found->kind != platform::PathKind::link) {
      end.found = found.value_or(platform::NameStatus{});
      if (!found) {
        end.directory = {};
      }
      return end;
    }
    const std::optional<Path> target = end.directory.read_link(end.name, error);
    // Hops count from 0, so 40 links are followed and the 41st is refused, which also ends a
    // circle of links.
    if (!target || hops == max_link_hops) {
      if (target) {
        error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
      }
      end.directory = {};
      return end;
    }
    // A relative target starts at the link's folder: "../c" in "/a/b" gives folder "/a/b/.." and
    // name "c".
    const Path next = target->is_absolute() ? *target : end.directory_path / *target;
    end.directory_path = parent_of(next);
    end.name = next.filename();
  }
}

}  // namespace tovrik::paths
