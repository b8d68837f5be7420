#include "classify.hpp"

#include <map>

#include "archive_state.hpp"
#include "format/archive_layout.hpp"
#include "paths.hpp"
#include "platform/directory.hpp"
#include "tovrik/names.hpp"

namespace tovrik::classify {

using platform::Path;

namespace {

Path parent_of(const Path& path) { return path.has_parent_path() ? path.parent_path() : Path("."); }

// A name's key in its directory: the name as the file system compares names.
std::string compared_name(const Path& name, format::NameRules rules) {
  if (rules.is_windows()) {  // one file, whatever the case of its name
    return platform::display(Path(format::compared_wide_name(name.u16string(), *rules.wide)));
  }
  return platform::display(name);
}

Verdict refusal(std::errc reason) { return by_open_failure(std::make_error_code(reason)); }

// How far first_missing looks: a step for each part of the way up, and a
// chain of links at each; a path the system takes has far fewer parts (it
// holds at most 4096 bytes), so only a loop of links reaches this.
constexpr int max_missing_steps = 4096;

// The file a POSIX open would meet in place of the directory at `missing`,
// which does not exist: its first part that does not exist, or where a
// dangling link there leads, keyed as a new file in the deepest directory
// that does.
std::optional<FileKey> first_missing(Path missing, format::NameRules rules) {
  for (int step = 0; step < max_missing_steps; ++step) {
    // "d/." and "d/" are the directory d: its own name is what is missing.
    while (missing.has_parent_path() && (missing.filename() == "." || missing.filename().empty())) {
      missing = missing.parent_path();
    }
    std::error_code error;
    const paths::LinkEnd end = paths::follow_links(missing, error);
    if (end.directory.is_open()) {
      const std::optional<platform::FileStatus> holder =
          platform::status_of(end.directory.handle());
      return holder ? std::optional(FileKey{.identity = holder->identity,
                                            .name = compared_name(end.name, rules)})
                    : std::nullopt;
    }
    if (error != std::errc::no_such_file_or_directory) {
      return std::nullopt;
    }
    missing = end.directory_path;  // missing too: look further up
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
  return {.refused = refusal(holder->is_directory() ? std::errc::is_a_directory
                                                    : std::errc::not_a_directory),
          .key = std::nullopt,
          .blocked_by = std::nullopt};
}

// What opening an existing file for writing will meet, beyond permissions:
// a socket cannot be opened, an append-only file cannot be emptied, and a
// FIFO or a device is no file whose bytes tovrik decides.
std::optional<Verdict> by_kind(const platform::FileStatus& existing) {
  switch (existing.type) {
    case platform::FileType::socket:
      return refusal(std::errc::no_such_device_or_address);
    case platform::FileType::fifo:
      return Verdict{Fate::special_file, "a FIFO: writing waits for a reader"};
    case platform::FileType::character_device:
      return Verdict{Fate::special_file, "a character device: the bytes go to the device"};
    case platform::FileType::block_device:
      return Verdict{Fate::special_file, "a block device: the bytes go to the device"};
    default:
      break;
  }
  if (existing.append_only) {
    return refusal(std::errc::operation_not_permitted);
  }
  return std::nullopt;
}

Landing refused_by(Verdict verdict, std::optional<FileKey> key = std::nullopt) {
  return {.refused = std::move(verdict), .key = std::move(key), .blocked_by = std::nullopt};
}

}  // namespace

Verdict the_archive() { return {Fate::the_archive, "the archive itself"}; }

NameVerdict by_name(std::string_view name) {
  const std::optional<Refusal> refused = name_refusal(name);
  if (!refused) {
    return {};
  }
  switch (refused->problem) {
    case Problem::empty:
      return {.refused = Verdict{Fate::empty_name, refused->reason}};
    case Problem::unsafe:
      return {.refused = Verdict{Fate::unsafe_name, refused->reason}};
    case Problem::unholdable:
      return {.refused = Verdict{Fate::unholdable_name, refused->reason}};
    case Problem::directory_only:
      return {.refused = std::nullopt, .directory_only = true};
    case Problem::holds_nul:  // no stored name holds these
    case Problem::too_long:
    case Problem::entry_too_large:  // and these are no name's
    case Problem::archive_too_large:
    case Problem::too_many_entries:
      break;
  }
  return {};
}

std::optional<Verdict> by_size(std::uint64_t size) {
  // Its size alone: first in an archive of no other entry, nothing else
  // refuses it.
  if (size_refusal(0, 0, size)) {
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

std::error_code CreatableDirectories::check(const platform::Directory& directory,
                                            const platform::FileIdentity& identity) {
  const auto [known, fresh] = known_.try_emplace(identity);
  if (fresh) {
    known->second = directory.check_may_create();
  }
  return known->second;
}

Landing by_file_system(const Path& target, const std::optional<platform::FileIdentity>& archive,
                       bool directory_only, format::NameRules rules,
                       CreatableDirectories& directories) {
  if (directory_only) {
    return directory_name(target, rules);
  }
  std::error_code error;
  if (const std::optional<platform::FileStatus> existing = platform::status_of(target, error)) {
    const FileKey key{.identity = existing->identity, .name = {}};
    if (existing->identity == archive) {
      return refused_by(the_archive(), key);
    }
    if (existing->is_directory()) {
      return refused_by(refusal(std::errc::is_a_directory), key);
    }
    if (const std::error_code denied = platform::check_writable(target); denied) {
      return refused_by(by_open_failure(denied), key);
    }
    if (std::optional<Verdict> kind = by_kind(*existing)) {
      return refused_by(std::move(*kind), key);
    }
    return {.refused = std::nullopt, .key = key, .blocked_by = std::nullopt};
  }
  if (error != std::errc::no_such_file_or_directory) {
    return refused_by(by_open_failure(error));
  }
  // A new file, made in its directory, or where a dangling link points.
  const paths::LinkEnd end = paths::follow_links(target, error);
  if (!end.directory.is_open()) {
    return error == std::errc::no_such_file_or_directory
               ? no_directory_at(end.directory_path, error, rules)
               : refused_by(by_open_failure(error));
  }
  const std::optional<platform::FileStatus> directory = platform::status_of(end.directory.handle());
  if (!directory) {
    return refused_by(refusal(std::errc::io_error));
  }
  if (const std::error_code denied = directories.check(end.directory, directory->identity);
      denied) {
    return refused_by(by_open_failure(denied));
  }
  return {.refused = std::nullopt,
          .key = FileKey{.identity = directory->identity, .name = compared_name(end.name, rules)},
          .blocked_by = std::nullopt};
}

std::optional<Verdict> for_extraction(const Entry& entry, std::uint64_t archive_size) {
  NameVerdict named = by_name(entry.name);
  if (named.refused) {
    return std::move(named.refused);
  }
  if (named.directory_only) {  // "t/", "u/.": only a directory's
    return refusal(std::errc::is_a_directory);
  }
  return by_data(entry, archive_size);
}

bool opens_file(Fate fate) {
  return fate == Fate::written || fate == Fate::too_large || fate == Fate::beyond_end ||
         fate == Fate::cut_short;
}

}  // namespace tovrik::classify

namespace tovrik {

namespace {

// What the classification of one run knows beyond a single entry: the files
// its earlier entries open, and whether a file it makes can be opened again.
struct Run {
  format::NameRules rules;
  std::optional<platform::FileIdentity> archive;  // none when no file is the archive
  std::uint64_t archive_size = 0;
  // A file this run makes gets a new file's mode; unless this process writes
  // any file, a later entry cannot open one that mode leaves unwritable.
  bool reopens_new_files =
      (platform::new_file_permissions() & 0200U) != 0 || platform::overrides_permissions();
  std::map<classify::FileKey, std::size_t> last_opener{};  // by file, the latest entry opening it
  mutable classify::CreatableDirectories directories{};

  // The fate of an entry whose name the system may hold, and the file it
  // lands in: what its open will meet, after the earlier entries' opens.
  std::optional<classify::Verdict> landing(const Entry& entry, bool directory_only,
                                           const platform::Path& target,
                                           std::optional<classify::FileKey>& key) const {
    classify::Landing landing =
        classify::by_file_system(target, archive, directory_only, rules, directories);
    key = std::move(landing.key);
    if (landing.blocked_by && last_opener.contains(*landing.blocked_by) &&
        (!rules.is_windows() || directory_only)) {
      // An earlier entry made a file where a directory of this path would
      // be. (Windows' open says so only of a name it is never asked to open:
      // one only a directory can have, which the run judges as POSIX does.)
      return classify::by_open_failure(std::make_error_code(std::errc::not_a_directory));
    }
    if (landing.refused) {
      return std::move(landing.refused);
    }
    if (!reopens_new_files && !key->name.empty() && last_opener.contains(*key)) {
      return classify::by_open_failure(std::make_error_code(std::errc::permission_denied));
    }
    return classify::by_data(entry, archive_size);
  }
};

}  // namespace

std::vector<Classified> Archive::classify(const std::filesystem::path& directory) const {
  paths::refuse_nul(directory);
  const State& state = *state_;
  Run run{.rules = state.rules, .archive = state.identity, .archive_size = state.size};
  std::vector<Classified> result;
  result.reserve(state.count);
  for (std::uint32_t index = 0; index < state.count; ++index) {
    Classified classified{
        .entry = state.entry(index), .fate = Fate::written, .replaced_by = {}, .reason = {}};
    const Entry& current = classified.entry;
    std::optional<classify::FileKey> key;
    classify::NameVerdict named = classify::by_name(current.name);
    std::optional<classify::Verdict> verdict = std::move(named.refused);
    if (!verdict) {
      verdict = run.landing(current, named.directory_only,
                            directory / platform::entry_path(current.name), key);
    }
    if (verdict) {
      classified.fate = verdict->fate;
      classified.reason = std::move(verdict->reason);
    }
    if (classify::opens_file(classified.fate)) {
      const auto [earlier, fresh] = run.last_opener.try_emplace(*key, result.size());
      if (!fresh) {
        Classified& replaced = result[earlier->second];
        replaced.replaced_by = current.index;
        if (replaced.fate == Fate::written) {
          replaced.fate = Fate::replaced;
        }
        earlier->second = result.size();
      }
    }
    result.push_back(std::move(classified));
  }
  return result;
}

}  // namespace tovrik
