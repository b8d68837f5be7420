#include "library/classify.hpp"

#include "format/archive_layout.hpp"
#include "platform/directory.hpp"

namespace tovrik::classify {

using platform::Path;

namespace {

constexpr int max_link_hops = 40;  // as the system's own resolution allows

Path parent_of(const Path& path) { return path.has_parent_path() ? path.parent_path() : Path("."); }

// Where a file opened at path is created when a chain of links ends there in
// a name that does not exist; path itself when it is no link.
std::optional<Path> end_of_links(Path path, std::error_code& error) {
  for (int hops = 0; hops <= max_link_hops; ++hops) {
    if (platform::kind_of(path, error) != platform::PathKind::link) {
      return error ? std::nullopt : std::optional(path);
    }
    const platform::Directory holder = platform::Directory::open(parent_of(path), error);
    const std::optional<Path> target =
        holder.is_open() ? holder.read_link(path.filename(), error) : std::nullopt;
    if (!target) {
      return std::nullopt;
    }
    path = target->is_absolute() ? *target : parent_of(path) / *target;
  }
  error = std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return std::nullopt;
}

// A name's key in its directory: the name as the file system compares names.
std::string compared_name(const Path& name, format::NameRules rules) {
  if (rules.is_windows()) {  // one file, whatever the case of its name
    return platform::display(Path(format::compared_wide_name(name.u16string(), *rules.wide)));
  }
  return platform::display(name);
}

Verdict refusal(std::errc reason) { return by_open_failure(std::make_error_code(reason)); }

// The first part of a missing directory that does not exist, keyed as a new
// file in the deepest directory that does.
std::optional<FileKey> first_missing(Path missing, format::NameRules rules) {
  for (int depth = 0; depth < max_link_hops && missing.has_filename(); ++depth) {
    const Path holder = parent_of(missing);
    std::error_code error;
    if (const std::optional<platform::FileStatus> found = platform::status_of(holder, error)) {
      return found->is_directory
                 ? std::optional(FileKey{.identity = found->identity,
                                         .name = compared_name(missing.filename(), rules)})
                 : std::nullopt;
    }
    missing = holder;
  }
  return std::nullopt;
}

// Refused because the directory at `directory` cannot be had.
Landing no_directory_at(const Path& directory, std::error_code error, format::NameRules rules) {
  Landing landing{
      .refused = by_open_failure(error), .key = std::nullopt, .blocked_by = std::nullopt};
  if (error == std::errc::no_such_file_or_directory) {
    landing.blocked_by = first_missing(directory, rules);
  }
  return landing;
}

// A name that can only be a directory's ("t/", "u/."): opening it to write
// fails as the directory it would be in decides.
Landing directory_name(const Path& target, format::NameRules rules) {
  const Path named = target.filename().empty() ? target.parent_path() : target;
  std::error_code error;
  const std::optional<platform::FileStatus> holder = platform::status_of(parent_of(named), error);
  if (!holder) {
    return no_directory_at(parent_of(named), error, rules);
  }
  return {.refused = refusal(holder->is_directory ? std::errc::is_a_directory
                                                  : std::errc::not_a_directory),
          .key = std::nullopt,
          .blocked_by = std::nullopt};
}

}  // namespace

void refuse_device(const Path& path) {
  if (platform::names_reserved_device(path)) {
    throw Error(platform::display(path), "a reserved device name",
                std::make_error_code(std::errc::invalid_argument));
  }
}

Verdict the_archive() { return {Fate::the_archive, "the archive itself"}; }

std::optional<Verdict> by_name(std::string_view name, format::NameRules rules) {
  if (name.empty()) {
    return Verdict{Fate::empty_name, "empty name"};
  }
  if (!format::is_safe_name(name, rules)) {
    return Verdict{Fate::unsafe_name, "unsafe name"};
  }
  if (const std::string_view why = format::unholdable_reason(name, rules); !why.empty()) {
    return Verdict{Fate::unholdable_name, std::string(why)};
  }
  return std::nullopt;
}

std::optional<Verdict> by_size(std::uint64_t size) {
  if (size > layout::max_entry_size) {
    return Verdict{Fate::too_large, "entry size of 2 GiB or more is not unpacked"};
  }
  return std::nullopt;
}

std::optional<Verdict> by_data(const Entry& entry, std::uint64_t archive_size) {
  if (std::optional<Verdict> refused = by_size(entry.size)) {
    return refused;
  }
  if (entry.size > 0 && entry.start >= archive_size) {
    return Verdict{Fate::beyond_end, "entry starts beyond the end of the archive"};
  }
  if (entry.present < entry.size) {
    return Verdict{Fate::cut_short, std::string(ends_inside_data) + " (" +
                                        std::to_string(entry.present) + " of " +
                                        std::to_string(entry.size) + " bytes present)"};
  }
  return std::nullopt;
}

Verdict by_open_failure(std::error_code error) {
  Fate fate = Fate::cannot_open;
  if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
    fate = Fate::no_directory;
  } else if (error == std::errc::is_a_directory) {
    fate = Fate::is_directory;
  }
  return {fate, error.message()};
}

Landing by_file_system(const Path& target, const platform::FileIdentity& archive,
                       std::string_view name, format::NameRules rules) {
  if (!format::names_a_file(name, rules)) {
    return directory_name(target, rules);
  }
  std::error_code error;
  if (const std::optional<platform::FileStatus> existing = platform::status_of(target, error)) {
    const FileKey key{.identity = existing->identity, .name = {}};
    if (existing->identity == archive) {
      return {.refused = the_archive(), .key = key, .blocked_by = std::nullopt};
    }
    if (existing->is_directory) {
      return {
          .refused = refusal(std::errc::is_a_directory), .key = key, .blocked_by = std::nullopt};
    }
    if (const std::error_code denied =
            platform::check_writable(target, platform::WriteTarget::file);
        denied) {
      return {.refused = by_open_failure(denied), .key = key, .blocked_by = std::nullopt};
    }
    return {.refused = std::nullopt, .key = key, .blocked_by = std::nullopt};
  }
  if (error != std::errc::no_such_file_or_directory) {
    return {.refused = by_open_failure(error), .key = std::nullopt, .blocked_by = std::nullopt};
  }
  // A new file, made in its directory, or where a dangling link points.
  const std::optional<Path> made = end_of_links(target, error);
  if (!made) {
    return {.refused = by_open_failure(error), .key = std::nullopt, .blocked_by = std::nullopt};
  }
  const std::optional<platform::FileStatus> directory =
      platform::status_of(parent_of(*made), error);
  if (!directory) {
    return no_directory_at(parent_of(*made), error, rules);
  }
  if (!directory->is_directory) {
    return {.refused = refusal(std::errc::not_a_directory),
            .key = std::nullopt,
            .blocked_by = std::nullopt};
  }
  if (const std::error_code denied =
          platform::check_writable(parent_of(*made), platform::WriteTarget::directory);
      denied) {
    return {.refused = by_open_failure(denied), .key = std::nullopt, .blocked_by = std::nullopt};
  }
  return {.refused = std::nullopt,
          .key = FileKey{.identity = directory->identity,
                         .name = compared_name(made->filename(), rules)},
          .blocked_by = std::nullopt};
}

std::optional<Verdict> for_extraction(const Entry& entry, std::uint64_t archive_size,
                                      format::NameRules rules) {
  if (std::optional<Verdict> refused = by_name(entry.name, rules)) {
    return refused;
  }
  if (!format::names_a_file(entry.name, rules)) {  // "t/", "u/.": only a directory's
    return refusal(std::errc::is_a_directory);
  }
  return by_data(entry, archive_size);
}

Verdict through_a_file() { return refusal(std::errc::not_a_directory); }

bool opens_file(Fate fate) {
  return fate == Fate::written || fate == Fate::too_large || fate == Fate::beyond_end ||
         fate == Fate::cut_short;
}

}  // namespace tovrik::classify
