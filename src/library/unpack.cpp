// Unpacking one entry as tovrik does: its file opened by name in the current
// directory the way any program opens a file (links followed, created or
// emptied), never the archive itself, then filled with the entry's bytes.
#include <algorithm>

#include "archive_state.hpp"
#include "classify.hpp"
#include "format/safe_name.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

using platform::File;

namespace {

// The file for an entry's name, created or emptied, or nothing when the name
// designates the archive itself. A new file is made exclusively, so it cannot
// be the archive; only a name that already exists is compared with the
// archive, before it is opened and emptied.
std::optional<File> open_entry_file(const platform::Path& path,
                                    const std::optional<platform::FileIdentity>& archive,
                                    std::error_code& error) {
  File file = platform::create_new(path, error);
  if (!file.is_open() && error == std::errc::file_exists) {
    const std::optional<platform::FileStatus> existing = platform::status_of(path, error);
    if (existing && existing->identity == archive) {
      return std::nullopt;
    }
    file = platform::create_for_writing(path, error);
  }
  return file;
}

classify::Verdict write_failure(std::error_code error) {
  return {Fate::write_failed, error.message()};
}

}  // namespace

Classified Archive::unpack(const Entry& entry) const {
  ReadAhead buffer(std::clamp<std::size_t>(entry.size, 1, ReadAhead::default_size));
  return unpack(entry, buffer);
}

// cppcheck-suppress [constParameter,constParameterCallback] ; what the buffer holds changes
Classified Archive::unpack(const Entry& entry, ReadAhead& buffer) const {
  const State& state = *state_;
  const auto outcome = [&](classify::Verdict verdict) {
    return Classified{.entry = entry,
                      .fate = verdict.fate,
                      .replaced_by = {},
                      .reason = std::move(verdict.reason)};
  };
  classify::NameVerdict named = classify::by_name(entry.name);
  if (named.refused) {
    return outcome(std::move(*named.refused));
  }
  if (named.directory_only) {
    // Only a directory can have the name ("t/", "u/."): no file is opened
    // for it, for Windows would open "x\." as the file "x". The open's
    // failure is the one its directory decides, as POSIX's open reports it.
    classify::CreatableDirectories directories;
    classify::Landing landing = classify::by_file_system(
        platform::entry_path(entry.name), state.identity, true, state.rules, directories);
    return outcome(
        std::move(landing.refused)
            .value_or(classify::by_open_failure(std::make_error_code(std::errc::is_a_directory))));
  }
  std::error_code error;
  std::optional<File> output =
      open_entry_file(platform::entry_path(entry.name), state.identity, error);
  if (!output) {
    return outcome(classify::the_archive());
  }
  if (!output->is_open()) {
    return outcome(classify::by_open_failure(error));
  }
  std::optional<classify::Verdict> short_of_data = classify::by_data(entry, state.size);
  if (short_of_data && short_of_data->fate == Fate::too_large) {
    return outcome(std::move(*short_of_data));  // the file is left empty
  }
  const platform::CopyResult copy = state.copy_through(*buffer.state_, entry, *output);
  if (copy.write_error || copy.read_error) {
    return outcome(write_failure(copy.write_error ? copy.write_error : copy.read_error));
  }
  if (copy.copied < entry.size) {
    return outcome({short_of_data ? short_of_data->fate : Fate::cut_short,
                    std::string(classify::ends_inside_data)});
  }
  if (const std::error_code closed = output->close(); closed) {
    return outcome(write_failure(closed));
  }
  return outcome({Fate::written, {}});
}

}  // namespace tovrik
