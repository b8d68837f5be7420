// The writing side: every source checked before anything is written, then the
// table and the bytes back to back through a temporary file that is renamed
// into place only when it is complete and on disk.
#include "tovrik/writer.hpp"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "format/archive_layout.hpp"
#include "format/safe_name.hpp"
#include "library/classify.hpp"
#include "platform/copy.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"

namespace tovrik {

using namespace layout;
using platform::File;
using platform::FileStatus;
using platform::Path;

namespace {

[[noreturn]] void refuse(const std::string& culprit, std::string reason,
                         std::error_code code = {}) {
  throw Error(culprit, std::move(reason), code);
}

[[noreturn]] void refuse(const std::string& culprit, std::error_code code) {
  throw Error(culprit, code);
}

std::string entry_culprit(const Entry& entry) {
  return "entry " + std::to_string(entry.index) + " (" + entry.name + ")";
}

// One entry of the new archive and where its bytes come from: a file on disk
// (with its status as it was checked), bytes in memory, or an entry of the
// base archive.
struct Source {
  std::string name;
  std::optional<Path> file;
  FileStatus status;
  std::optional<std::vector<unsigned char>> bytes;
  Entry entry;
  [[nodiscard]] std::uint64_t size() const {
    return file ? status.size : bytes ? bytes->size() : entry.size;
  }
  [[nodiscard]] std::string culprit() const {
    return file ? platform::display(*file) : bytes ? name : entry_culprit(entry);
  }
  [[nodiscard]] bool carried() const { return !file && !bytes; }
};

// Where the new archive goes: the directory holding the file that the
// archive's path leads to (through any symbolic links at its end, a dangling
// one too, so that a link stays a link), that file's name there, and what is
// there now: a regular file or nothing; anything else is refused.
struct Place {
  platform::Directory directory;
  Path name;
  platform::NameStatus existing;
};

constexpr int max_link_hops = 40;  // as the system's own resolution allows

// What is refused as an archive or a FILE unless it is a regular file.
constexpr const char* not_regular = "not a regular file";

Place place_of(const Path& archive) {
  const std::string archive_name = platform::display(archive);
  // What the path leads to, as the system follows it (through links that
  // only the system can follow, such as /proc/self/fd/1): only a regular
  // file, or nothing yet, may be written.
  std::error_code error;
  if (const std::optional<FileStatus> target = platform::status_of(archive, error);
      target && !target->is_regular) {
    if (target->is_directory) {
      refuse(archive_name, std::make_error_code(std::errc::is_a_directory));
    }
    refuse(archive_name, not_regular);
  }
  Path path = archive;
  for (int hops = 0;; ++hops) {
    const Path parent = path.has_parent_path() ? path.parent_path() : Path(".");
    Place place{.directory = platform::Directory::open(parent, error),
                .name = path.filename(),
                .existing = {}};
    if (!place.directory.is_open()) {
      refuse(archive_name, error);
    }
    const std::optional<platform::NameStatus> existing =
        place.directory.status_of(place.name, error);
    if (!existing) {
      refuse(archive_name, error);
    }
    place.existing = *existing;
    if (existing->kind == platform::PathKind::missing ||
        existing->kind == platform::PathKind::regular) {
      return place;
    }
    if (existing->kind != platform::PathKind::link) {  // changed since the look above
      refuse(archive_name, not_regular);
    }
    const std::optional<Path> target = place.directory.read_link(place.name, error);
    if (!target || hops == max_link_hops) {
      const std::error_code why =
          target ? std::make_error_code(std::errc::too_many_symbolic_link_levels) : error;
      refuse(archive_name, why);
    }
    path = target->is_absolute() ? *target : parent / *target;
  }
}

}  // namespace

struct Writer::State {
  Path archive;
  std::optional<Archive> base;
  std::vector<Source> sources;  // cppcheck-suppress unusedStructMember ; used through state_
};

Writer::Writer(const std::filesystem::path& archive)
    : state_(std::make_unique<State>(State{archive, std::nullopt, {}})) {
  classify::refuse_device(archive);
}
Writer::Writer(const std::filesystem::path& archive, Archive base)
    : state_(std::make_unique<State>(State{archive, std::move(base), {}})) {
  check_base(archive, *state_->base);
}

void Writer::check_base(const std::filesystem::path& archive, const Archive& base) {
  classify::refuse_device(archive);
  const auto refuse_base = [&](const std::string& why) {
    refuse(platform::display(archive), why + "; its entries cannot all be carried over");
  };
  if (base.table_error()) {
    refuse(platform::display(archive), base.table_error());  // no table at all: a directory, a pipe
  }
  if (!base.table_complete()) {
    refuse_base(base.table_problem());
  }
  for (const Entry& entry : base.entries()) {
    if (const std::optional<classify::Verdict> refused =
            classify::by_data(entry, base.file_size())) {
      refuse_base(entry_culprit(entry) + ": " + refused->reason);
    }
  }
}

Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

void Writer::add_file(const std::filesystem::path& file) {
  std::optional<std::string> name = platform::entry_name_of(file);
  if (!name) {
    refuse(platform::display(file), "name cannot be spelled in the system's code page");
  }
  add_file(std::move(*name), file);
}

void Writer::add_file(std::string name, const std::filesystem::path& file) {
  Source source;
  source.name = std::move(name);
  source.file = file;
  state_->sources.push_back(std::move(source));
}

void Writer::add_bytes(std::string name, std::vector<unsigned char> bytes) {
  Source source;
  source.name = std::move(name);
  source.bytes = std::move(bytes);
  state_->sources.push_back(std::move(source));
}

const Archive* Writer::base() const { return state_->base ? &*state_->base : nullptr; }
Archive* Writer::base() { return state_->base ? &*state_->base : nullptr; }

void Writer::carry(const Entry& entry) { carry(entry, entry.name); }

void Writer::carry(const Entry& entry, std::string name) {
  if (!state_->base) {
    throw Error(entry.name, "no archive to carry entries over from");
  }
  Source source;
  source.name = std::move(name);
  source.entry = entry;
  state_->sources.push_back(std::move(source));
}

namespace {

// Checks a new name: one tovrik would unpack as given.
void check_name(const Source& source, const std::string& culprit, format::NameRules rules) {
  if (std::optional<classify::Verdict> refused = classify::by_name(source.name, rules)) {
    refuse(culprit, std::move(refused->reason) + ": tovrik would not unpack it");
  }
  if (source.name.size() > name_size) {
    refuse(culprit, "name longer than 12 bytes");
  }
}

// Checks a file to be added: a name tovrik would unpack as given, and a
// regular file that is not the archive itself. Records its status.
void check_file(Source& source, const std::string& culprit, format::NameRules rules,
                const std::optional<FileStatus>& old_archive) {
  check_name(source, culprit, rules);
  std::error_code error;
  const std::optional<FileStatus> status = platform::status_of(*source.file, error);
  if (!status) {
    refuse(culprit, error);
  }
  if (old_archive && status->identity == old_archive->identity) {
    refuse(culprit, classify::the_archive().reason);
  }
  if (!status->is_regular) {
    refuse(culprit, not_regular);
  }
  source.status = *status;
}

// Checks every source against the format and the file system, before
// anything is written.
void check(std::vector<Source>& sources, const std::string& archive_name,
           const std::optional<FileStatus>& old_archive, std::uint64_t base_size) {
  if (sources.size() > max_entries) {
    refuse(archive_name, "too many entries (" + std::to_string(sources.size()) +
                             "); an archive holds at most 65535");
  }
  const format::NameRules rules = platform::file_name_rules();
  const auto count = static_cast<std::uint32_t>(sources.size());
  std::uint64_t offset = 0;
  for (Source& source : sources) {
    const std::string culprit = source.culprit();
    if (source.file) {
      check_file(source, culprit, rules, old_archive);
    } else if (!source.carried() || source.name != source.entry.name) {
      check_name(source, culprit, rules);  // a carried entry that keeps its name keeps it as it is
    }
    // The bytes as tovrik would unpack them: none of 2 GiB or more, all present.
    const std::optional<classify::Verdict> refused =
        source.carried() ? classify::by_data(source.entry, base_size)
                         : classify::by_size(source.size());
    if (refused) {
      refuse(culprit, refused->reason);
    }
    if (!entry_fits(count, offset, source.size())) {
      refuse(culprit, "archive would reach 2 GiB before this file");
    }
    offset += source.size();
  }
}

std::vector<unsigned char> encode_table(const std::vector<Source>& sources) {
  const auto count = static_cast<std::uint16_t>(sources.size());
  std::vector<unsigned char> table(data_base(count));
  write_entry_count(table.data(), count);
  std::uint32_t offset = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    write_record(table.data() + record_position(k), sources[k].name, offset);
    offset += static_cast<std::uint32_t>(sources[k].size());
  }
  write_record(table.data() + record_position(count), "", offset);  // the end record
  return table;
}

// The bits a replaced archive keeps only while it keeps its owner (and group).
constexpr std::uint32_t set_user_id = 04000;
constexpr std::uint32_t set_group_id = 02000;

// Gives the new archive the old one's owner, group and permission bits, as far
// as this process may: where the owner cannot be kept, set-user-ID goes; where
// the group cannot, set-group-ID goes. A new archive gets a new file's bits.
std::error_code take_over(const File& file, const platform::NameStatus& existing) {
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

constexpr const char* changed = "changed while being packed";

void write_out(const File& to, std::span<const unsigned char> bytes,
               const std::string& archive_name) {
  if (const std::error_code error = platform::write_all(to, bytes).error; error) {
    refuse(archive_name, error);
  }
}

// A file's bytes, as long as it is the file that was checked.
void copy_file(const Source& source, const File& to, const std::string& archive_name,
               const platform::CopyBuffer& buffer) {
  const std::string culprit = source.culprit();
  std::error_code error;
  const File opened = platform::open_for_reading(*source.file, error);
  if (!opened.is_open()) {
    refuse(culprit, error);
  }
  const std::optional<FileStatus> now = platform::status_of(opened);
  if (!now || now->identity != source.status.identity || now->size != source.status.size) {
    refuse(culprit, changed);
  }
  const platform::CopyResult copy =
      platform::copy_range(opened, 0, source.size(), to, buffer.span());
  if (copy.write_error) {
    refuse(archive_name, copy.write_error);
  }
  if (copy.read_error) {
    refuse(culprit, copy.read_error);
  }
  if (copy.copied < source.size()) {
    refuse(culprit, changed);
  }
}

// A carried entry's bytes, read from the base archive.
void copy_entry(const Source& source, const Archive& base, const File& to,
                const std::string& archive_name, const platform::CopyBuffer& buffer) {
  for (std::uint64_t done = 0; done < source.entry.size;) {
    const std::size_t got =
        base.read(source.entry, done, buffer.span().data(), buffer.span().size());
    if (got == 0) {
      refuse(source.culprit(), changed);
    }
    write_out(to, buffer.span().first(got), archive_name);
    done += got;
  }
}

}  // namespace

void Writer::commit() {
  const std::string archive_name = platform::display(state_->archive);
  const Place place = place_of(state_->archive);
  const bool replacing = place.existing.kind == platform::PathKind::regular;
  const auto fail_on = [&](std::error_code failure) {
    if (failure) {
      refuse(archive_name, failure);
    }
  };
  if (replacing) {
    fail_on(place.directory.check_writable(place.name));
  }
  check(state_->sources, archive_name,
        replacing ? std::optional(place.existing.status) : std::nullopt,
        state_->base ? state_->base->file_size() : 0);
  const std::vector<unsigned char> table = encode_table(state_->sources);
  std::error_code error;
  platform::NewFile temporary = platform::NewFile::temporary(place.directory, error);
  fail_on(error);
  write_out(temporary.file(), table, archive_name);
  const platform::CopyBuffer buffer;
  for (const Source& source : state_->sources) {
    if (source.file) {
      copy_file(source, temporary.file(), archive_name, buffer);
    } else if (source.bytes) {
      write_out(temporary.file(), *source.bytes, archive_name);
    } else {
      copy_entry(source, *state_->base, temporary.file(), archive_name, buffer);
    }
  }
  // Windows renames nothing over a file that is still open, so the archive
  // read from is closed once its bytes are copied.
  if (state_->base) {
    state_->base->close();
  }
  fail_on(take_over(temporary.file(), place.existing));
  fail_on(temporary.keep_as(place.name, platform::NewFile::Durability::flushed));
}

}  // namespace tovrik
