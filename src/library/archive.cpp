// The archive as the library reads it: the table as far as it goes, and what
// unpacking in a directory would do with each entry. The rules themselves are
// the format's (layout and names); the file system is asked only through the
// platform layer.
#include "tovrik/archive.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "format/archive_layout.hpp"
#include "format/safe_name.hpp"
#include "library/archive_state.hpp"

namespace tovrik {

using namespace layout;
using platform::Path;

namespace {

// The count and every complete record, decoded; reading stops at a cut.
void read_table(Archive::State& state) {
  std::array<unsigned char, count_size> count_bytes{};
  if (read_at(state.file, count_bytes, 0).bytes < count_size) {
    return;
  }
  const std::uint16_t count = read_entry_count(count_bytes.data());
  std::vector<unsigned char> table(data_base(count));
  const platform::IoResult got =
      read_at(state.file, std::span(table).subspan(count_size), count_size);
  const std::size_t held = count_size + got.bytes;
  for (std::uint32_t i = 0; i < count && held >= offset_field_end(i + 1); ++i) {
    const unsigned char* record = table.data() + record_position(i);
    Entry entry;
    entry.index = i;
    entry.name = std::string(read_entry_name(record).view());
    entry.offset = read_record_offset(record);
    entry.size = entry_size(entry.offset, read_record_offset(record + record_size));
    entry.start = entry_start(count, entry.offset);
    entry.present = entry.start >= state.size
                        ? 0
                        : std::min<std::uint64_t>(entry.size, state.size - entry.start);
    state.entries.push_back(std::move(entry));
  }
  // Entry i needs record i + 1's offset, so a complete walk needs the whole
  // table; an empty archive needs nothing past its count.
  state.table_complete = state.entries.size() == count;
}

// Entries that create or empty their file; a later one of the same file
// replaces what an earlier one wrote.
bool opens_file(Fate fate) {
  return fate == Fate::written || fate == Fate::too_large || fate == Fate::beyond_end ||
         fate == Fate::cut_short;
}

}  // namespace

Archive::State::State(const Path& path) {
  std::error_code error;
  file = platform::open_for_reading(path, error);
  if (!file.is_open()) {
    throw Error(error.message(), error);
  }
  const std::optional<platform::FileStatus> status = platform::status_of(file);
  if (!status) {
    throw Error("cannot be examined");
  }
  identity = status->identity;
  size = status->size;
  rules = platform::file_name_rules();
  read_table(*this);
}

Path Archive::State::file_key(const Entry& entry) const {
  Path key = platform::entry_path(entry.name).lexically_normal();
  if (rules == format::NameRules::windows) {  // one file, whatever the case of its name
    std::string bytes = platform::entry_name_of(key).value_or(entry.name);
    std::ranges::transform(bytes, bytes.begin(), format::ascii_upper);
    key = platform::entry_path(bytes);
  }
  return key;
}

Archive::Archive(const std::filesystem::path& path) : state_(std::make_unique<State>(path)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

const std::vector<Entry>& Archive::entries() const { return state_->entries; }
bool Archive::table_complete() const { return state_->table_complete; }
std::uint64_t Archive::file_size() const { return state_->size; }
void Archive::close() { static_cast<void>(state_->file.close()); }

std::vector<Classified> Archive::classify(const std::filesystem::path& directory) const {
  std::vector<Classified> result;
  std::map<Path, std::size_t> last_opener;  // by file, the latest entry that opens it
  for (const Entry& entry : state_->entries) {
    Classified classified{.entry = entry, .fate = Fate::written, .replaced_by = {}, .reason = {}};
    classified.fate = state_->fate_in(directory, entry, classified.reason);
    if (opens_file(classified.fate)) {
      const auto [earlier, fresh] = last_opener.try_emplace(state_->file_key(entry), result.size());
      if (!fresh) {
        Classified& replaced = result[earlier->second];
        replaced.replaced_by = entry.index;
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

Fate Archive::State::fate_in(const Path& directory, const Entry& entry, std::string& reason) const {
  if (entry.name.empty()) {
    return Fate::empty_name;
  }
  if (!format::is_safe_name(entry.name, rules)) {
    return Fate::unsafe_name;
  }
  if (const std::string_view why = format::unholdable_reason(entry.name, rules); !why.empty()) {
    reason = why;
    return Fate::unholdable_name;
  }
  // As tovrik opens the file: an existing name may be the archive or a
  // directory; a new one needs its directory.
  const Path target = directory / platform::entry_path(entry.name);
  std::error_code error;
  const std::optional<platform::FileStatus> existing = platform::status_of(target, error);
  if (existing) {
    if (existing->identity == identity) {
      return Fate::the_archive;
    }
    if (existing->is_directory) {
      return Fate::is_directory;
    }
  } else if (platform::kind_of(target, error) != platform::PathKind::link) {
    const std::optional<platform::FileStatus> parent =
        platform::status_of(target.parent_path(), error);
    if (!parent || !parent->is_directory) {
      return Fate::no_directory;
    }
  }
  if (entry.size > max_entry_size) {
    return Fate::too_large;
  }
  if (entry.size > 0 && entry.start >= size) {
    return Fate::beyond_end;
  }
  return entry.present < entry.size ? Fate::cut_short : Fate::written;
}

bool is_skipped(Fate fate) {
  return fate == Fate::empty_name || fate == Fate::unsafe_name || fate == Fate::the_archive;
}

bool is_lost(Fate fate) {
  return !is_skipped(fate) && fate != Fate::written && fate != Fate::replaced;
}

std::string_view fate_word(Fate fate) {
  switch (fate) {
    case Fate::written:
      return "written";
    case Fate::replaced:
      return "replaced";
    case Fate::empty_name:
      return "empty-name";
    case Fate::unsafe_name:
      return "unsafe-name";
    case Fate::the_archive:
      return "the-archive";
    case Fate::unholdable_name:
      return "unholdable-name";
    case Fate::no_directory:
      return "no-directory";
    case Fate::is_directory:
      return "is-directory";
    case Fate::too_large:
      return "too-large";
    case Fate::beyond_end:
      return "beyond-end";
    case Fate::cut_short:
      return "cut-short";
  }
  return "unknown";
}

}  // namespace tovrik
