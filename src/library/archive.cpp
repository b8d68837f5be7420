// The archive as the library reads it: the table as far as it goes, and what
// unpacking in a directory would do with each entry. The rules themselves are
// the format's (layout and names) and the classification's; the file system
// is asked only through the platform layer.
#include "tovrik/archive.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "format/archive_layout.hpp"
#include "library/archive_state.hpp"
#include "library/classify.hpp"

namespace tovrik {

using namespace layout;
using platform::Path;

Archive::State::State(Path archive_path, std::size_t buffer_size)
    : path(std::move(archive_path)), buffer(buffer_size) {
  std::error_code error;
  classify::refuse_device(path);
  file = platform::open_for_reading(path, error);
  if (!file.is_open()) {
    throw Error(platform::display(path), error);
  }
  const std::optional<platform::FileStatus> status = platform::status_of(file);
  if (!status) {
    throw Error(platform::display(path), "cannot be examined");
  }
  identity = status->identity;
  size = status->size;
  rules = platform::file_name_rules();
  read_table();
}

void Archive::State::read_table() {
  std::array<unsigned char, count_size> count_bytes{};
  const platform::IoResult got_count = read_at(file, count_bytes, 0);
  if (got_count.bytes < count_size) {
    table_error = got_count.error;
    return;
  }
  const std::uint16_t count = read_entry_count(count_bytes.data());
  std::vector<unsigned char> table(data_base(count));
  const platform::IoResult got = read_at(file, std::span(table).subspan(count_size), count_size);
  const std::size_t held = count_size + got.bytes;
  for (std::uint32_t i = 0; i < count && held >= offset_field_end(i + 1); ++i) {
    const unsigned char* record = table.data() + record_position(i);
    Entry entry;
    entry.index = i;
    entry.name = std::string(read_entry_name(record).view());
    entry.offset = read_record_offset(record);
    entry.size = entry_size(entry.offset, read_record_offset(record + record_size));
    entry.start = entry_start(count, entry.offset);
    entry.present =
        entry.start >= size ? 0 : std::min<std::uint64_t>(entry.size, size - entry.start);
    entries.push_back(std::move(entry));
  }
  // Entry i needs record i + 1's offset, so a complete walk needs the whole
  // table; an empty archive needs nothing past its count.
  table_complete = entries.size() == count;
  if (!table_complete) {
    table_error = got.error;
  }
}

Archive::Archive(const std::filesystem::path& path) : Archive(path, Options{}) {}
Archive::Archive(const std::filesystem::path& path, const Options& options)
    : state_(std::make_unique<State>(path, options.buffer_size)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

const std::vector<Entry>& Archive::entries() const { return state_->entries; }
bool Archive::table_complete() const { return state_->table_complete; }
std::error_code Archive::table_error() const { return state_->table_error; }
std::string Archive::table_problem() const {
  if (state_->table_complete) {
    return {};
  }
  if (state_->table_error) {
    return state_->table_error.message();
  }
  const std::size_t held = state_->entries.size();
  return "the table is cut short after " + std::to_string(held) +
         (held == 1 ? " entry" : " entries");
}
std::uint64_t Archive::file_size() const { return state_->size; }
const std::filesystem::path& Archive::path() const { return state_->path; }
void Archive::close() { static_cast<void>(state_->file.close()); }

std::size_t Archive::read(const Entry& entry, std::uint64_t from, unsigned char* into,
                          std::size_t size) const {
  if (from >= entry.size) {
    return 0;
  }
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size - from, size));
  const platform::IoResult got = read_at(state_->file, std::span(into, wanted), entry.start + from);
  if (got.error) {
    throw Error(platform::display(state_->path), got.error);
  }
  return got.bytes;
}

std::vector<std::uint32_t> Archive::entries_of_file(const std::filesystem::path& file,
                                                    const std::filesystem::path& directory) const {
  const std::string file_name = platform::entry_name_of(file).value_or(platform::display(file));
  const std::optional<classify::FileKey> wanted =
      classify::by_file_system(file, state_->identity, file_name, state_->rules).key;
  std::vector<std::uint32_t> found;
  for (const Entry& entry : state_->entries) {
    if (classify::by_name(entry.name, state_->rules)) {
      continue;  // never unpacked, so never the same file
    }
    const std::optional<classify::FileKey> key =
        classify::by_file_system(directory / platform::entry_path(entry.name), state_->identity,
                                 entry.name, state_->rules)
            .key;
    if (wanted && key == wanted) {
      found.push_back(entry.index);
    }
  }
  return found;
}

std::vector<Classified> Archive::classify(const std::filesystem::path& directory) const {
  std::vector<Classified> result;
  std::map<classify::FileKey, std::size_t> last_opener;  // by file, the latest entry that opens it
  for (const Entry& entry : state_->entries) {
    Classified classified{.entry = entry, .fate = Fate::written, .replaced_by = {}, .reason = {}};
    std::optional<classify::Verdict> verdict = classify::by_name(entry.name, state_->rules);
    std::optional<classify::FileKey> key;
    if (!verdict) {
      classify::Landing landing =
          classify::by_file_system(directory / platform::entry_path(entry.name), state_->identity,
                                   entry.name, state_->rules);
      verdict = std::move(landing.refused);
      key = std::move(landing.key);
      if (landing.blocked_by && last_opener.contains(*landing.blocked_by) &&
          !state_->rules.is_windows()) {
        verdict = classify::through_a_file();  // an earlier entry made a file there
      }
      if (!verdict) {
        verdict = classify::by_data(entry, state_->size);
      }
    }
    if (verdict) {
      classified.fate = verdict->fate;
      classified.reason = std::move(verdict->reason);
    }
    if (classify::opens_file(classified.fate)) {
      const auto [earlier, fresh] = last_opener.try_emplace(*key, result.size());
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
    case Fate::cannot_open:
      return "cannot-open";
    case Fate::too_large:
      return "too-large";
    case Fate::beyond_end:
      return "beyond-end";
    case Fate::cut_short:
      return "cut-short";
    case Fate::write_failed:
      return "write-failed";
  }
  return "unknown";
}

}  // namespace tovrik
