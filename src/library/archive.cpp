// The archive as the library reads it: the table as far as it goes, entries
// decoded from it as they are asked for, lookups by name, and what unpacking
// in a directory would do with each entry. The rules themselves are the
// format's (layout and names) and the classification's; the file system is
// asked only through the platform layer.
#include "tovrik/archive.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <numeric>
#include <utility>

#include "archive_state.hpp"
#include "classify.hpp"
#include "format/archive_layout.hpp"
#include "format/pattern.hpp"
#include "paths.hpp"
#include "tovrik/names.hpp"

namespace tovrik {

using namespace layout;
using platform::Path;

namespace {

// Both constructors of State learn the archive's size, read the table once and then hold it
// against the options; after that the table stays unchanged and names, offsets and sizes are
// decoded from its bytes in memory. Lookups by name search a list of entry indexes ordered by name
// key, built at the first call that needs it, and hand their results back in table order. Entry
// data stays where it is until asked for, and read_bytes hides whether it comes from a file or a
// Source. The counter here gives each State a serial of its own, by which a read-ahead buffer
// knows whose bytes it holds; being atomic, it allows archives to be constructed on several
// threads at once.
std::atomic<std::uint64_t> next_serial{1};  // NOLINT(*-avoid-non-const-global-variables)

// The table's first read; each one after it is twice the one before.
constexpr std::size_t first_table_read = 4096;

}  // namespace

// The subject is made from the member path, as the parameter has been moved from by then. Members
// are initialised in the order of their declaration, so path must stay declared before subject.
Archive::State::State(Path archive_path, const Options& options)
    : path(std::move(archive_path)),
      subject(platform::display(path)),
      rules(platform::file_name_rules()),
      serial(next_serial++) {
  paths::refuse_unopenable(path);
  std::error_code error;
  file = platform::open_for_reading(path, error);
  if (!file.is_open()) {
    throw Error(subject, error);
  }
  // Asked of the open file rather than of the path, so that identity and size belong to the very
  // file whose bytes are read, even if the path comes to name another one meanwhile.
  const std::optional<platform::FileStatus> status = platform::status_of(file);
  if (!status) {
    throw Error(subject, "cannot be examined");
  }
  identity = status->identity;
  size = status->size;
  read_table();
  check_table(options);
}

// With a Source there is no file: path stays empty, and read_bytes takes its bytes from source
// because that pointer is set.
Archive::State::State(std::string name, std::unique_ptr<Source> given, const Options& options)
    : subject(std::move(name)),
      source(std::move(given)),
      rules(platform::file_name_rules()),
      serial(next_serial++) {
  if (!source) {
    throw Error(subject, "no source to read the archive from");
  }
  std::error_code error;
  size = source->size(error);
  if (error) {
    throw Error(subject, error);
  }
  read_table();
  check_table(options);
}

// Table::whole refuses an incomplete table whatever the cause, Table::readable only one that a
// read error stopped, so that a file that merely ends early still passes; with any other value
// nothing is refused.
void Archive::State::check_table(const Options& options) const {
  const bool refused = options.table == Table::whole      ? !complete()
                       : options.table == Table::readable ? !complete() && table_error
                                                          : false;
  if (refused) {
    // The dereference holds because a refusal implies an incomplete table, and problem() is empty
    // only for a complete one.
    throw *problem();
  }
}

// Fills into from its front and may return fewer bytes than asked, with or without an error;
// callers must compare result.bytes with what they wanted.
platform::IoResult Archive::State::read_bytes(std::span<unsigned char> into,
                                              std::uint64_t position) const {
  if (!source) {
    return platform::read_at(file, into, position);
  }
  platform::IoResult result;
  // A source gives fewer bytes only at its end or when it fails: ask again
  // until one of those.
  while (result.bytes < into.size()) {
    const std::size_t got = source->read(position + result.bytes, into.data() + result.bytes,
                                         into.size() - result.bytes, result.error);
    // The count is capped at the room that was left, so a Source that reports more than it was
    // asked for cannot make the next subtraction wrap. Bytes that arrive together with an error
    // are counted before the loop stops.
    result.bytes += std::min(got, into.size() - result.bytes);
    if (got == 0 || result.error) {
      break;
    }
  }
  return result;
}

// A short or failing read does not throw here: it leaves count below declared, or nothing read at
// all, and check_table decides whether that is acceptable.
void Archive::State::read_table() {
  std::array<unsigned char, count_size> count_bytes{};
  const platform::IoResult got_count = read_bytes(count_bytes, 0);
  if (got_count.bytes < count_size) {
    table_error = got_count.error;
    return;
  }
  declared = read_entry_count(count_bytes.data());
  // Read in growing steps, not all at once: a short file that declares many
  // entries holds only a few of their records, and should cost no more.
  const std::size_t wanted = data_base(declared);
  // The count's own bytes are not copied into table, where they stay zero; reading goes on behind
  // them, so that from there on a position in table equals the position in the archive.
  std::size_t held = count_size;
  std::error_code stopped;
  // With 20000 bytes still wanted, the steps are 4096, 8192 and the remaining 7712. A file that
  // ends within the first step costs a buffer of about 4096 bytes, however many entries it
  // declares.
  for (std::size_t step = first_table_read; held < wanted; step *= 2) {
    const std::size_t asked = std::min(step, wanted - held);
    table.resize(held + asked);
    const platform::IoResult got = read_bytes(std::span(table).subspan(held, asked), held);
    held += got.bytes;
    if (got.bytes < asked) {
      // At a plain end of file this error is clear, which is how a table cut short is later told
      // from one that could not be read.
      stopped = got.error;
      break;
    }
  }
  // Entry i needs record i + 1's offset, so a complete walk needs the whole
  // table; an empty archive needs nothing past its count.
  while (count < declared && held >= offset_field_end(count + 1)) {
    // If record 2's offset is held whole but record 3's is not, count stops at 2: entries 0 and 1
    // can be decoded, entry 2 has no known end. The last entry likewise needs the offset that
    // follows its own record.
    ++count;
  }
  // The table was enlarged before each read, so after a short one its tail is zeros that never
  // came from the archive; cutting at held removes them.
  table.resize(declared == 0 ? count_size : std::min(held, wanted));
  table.shrink_to_fit();
  // A read error matters only if it cost an entry. One met while reading for an empty archive is
  // dropped.
  if (count < declared) {
    table_error = stopped;
  }
}

// The index is not checked and must be below count: the size is worked out from the next record's
// offset too, which is known to be held only for those entries.
Entry Archive::State::entry(std::uint32_t index) const {
  const unsigned char* record = table.data() + record_position(index);
  Entry entry;
  entry.index = index;
  entry.name = std::string(name_of(index));
  entry.offset = read_record_offset(record);
  entry.size = entry_size(entry.offset, read_record_offset(record + record_size));
  entry.start = entry_start(declared, entry.offset);
  // The part of the entry that the archive really contains: with a start of 900, a size of 200 and
  // an archive of 1000 bytes, 100 are present. The comparison comes first because the unsigned
  // subtraction would wrap for a start beyond the end.
  entry.present = entry.start >= size ? 0 : std::min<std::uint64_t>(entry.size, size - entry.start);
  return entry;
}

std::string_view Archive::State::name_of(std::uint32_t index) const {
  const char* field = reinterpret_cast<const char*>(table.data() + record_position(index));
  // A name that fills its field has no terminating NUL, hence the bound. The view points into
  // table and lives as long as this State; moving the Archive leaves the State in place.
  return {field, ::strnlen(field, name_size)};
}

const std::vector<std::uint32_t>& Archive::State::by_name() const {
  // Const callers on several threads may arrive here together: one builds the list and the others
  // wait. If building throws, the next call starts again from the resize.
  std::call_once(indexed, [&] {
    names_in_order.resize(count);
    std::iota(names_in_order.begin(), names_in_order.end(), 0U);
    if (!rules.is_windows()) {  // a name is its own key: no copies
      std::stable_sort(names_in_order.begin(), names_in_order.end(),
                       [&](std::uint32_t a, std::uint32_t b) { return name_of(a) < name_of(b); });
      return;
    }
    // Keys are made once per entry rather than twice per comparison. They are indexed by entry
    // number, not by sorted position, so they stay put while the sort moves the numbers.
    std::vector<std::string> keys(count);
    for (std::uint32_t i = 0; i < count; ++i) {
      keys[i] = name_key(name_of(i));
    }
    // Stability keeps entries of equal key in table order; entries_named, last_named and
    // last_of_each_name all depend on it.
    std::stable_sort(names_in_order.begin(), names_in_order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  });
  return names_in_order;
}

platform::CopyResult Archive::State::copy_through(ReadAhead::State& buffer, const Entry& entry,
                                                  const platform::File& output) const {
  // One buffer may serve several archives in turn, and the same position means other bytes in
  // each. The serial is compared rather than an address, which a later State could be given again.
  if (buffer.serving != serial) {
    buffer.data.forget();  // it holds another archive's bytes
    buffer.serving = serial;
  }
  return buffer.data.copy(*this, entry.start, entry.size, output);
}

ReadAhead::ReadAhead(std::size_t size) : state_(std::make_unique<State>(size)) {}
ReadAhead::ReadAhead(ReadAhead&&) noexcept = default;
ReadAhead& ReadAhead::operator=(ReadAhead&&) noexcept = default;
// The moves and the destructor are defaulted here, where State is a complete type, because
// unique_ptr needs that to delete it.
ReadAhead::~ReadAhead() = default;

// A read error takes precedence over the message about a short table, since it is the cause of the
// shortness.
std::optional<Error> Archive::State::problem() const {
  if (complete()) {
    return std::nullopt;
  }
  if (table_error) {
    return Error(subject, table_error);
  }
  return Error(subject, "the table is cut short after " + std::to_string(count) +
                            (count == 1 ? " entry" : " entries"));
}

Archive::Archive(const std::filesystem::path& path) : Archive(path, Options{}) {}
Archive::Archive(const std::filesystem::path& path, const Options& options)
    : state_(std::make_unique<State>(path, options)) {}
Archive::Archive(std::string name, std::unique_ptr<Source> source)
    : Archive(std::move(name), std::move(source), Options{}) {}
Archive::Archive(std::string name, std::unique_ptr<Source> source, const Options& options)
    : state_(std::make_unique<State>(std::move(name), std::move(source), options)) {}
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;
Archive::~Archive() = default;

// Lists count entries, not the declared number, so a cut table yields only those that can be
// decoded.
Archive::EntryList Archive::entries() const { return {this, state_->count}; }
Entry Archive::entry(std::uint32_t index) const { return state_->entry(index); }
std::string_view Archive::name_of(std::uint32_t index) const { return state_->name_of(index); }
bool Archive::table_complete() const { return state_->complete(); }
std::optional<Error> Archive::table_problem() const { return state_->problem(); }
std::uint64_t Archive::file_size() const { return state_->size; }
const std::filesystem::path& Archive::path() const { return state_->path; }
const std::string& Archive::name() const { return state_->subject; }
// The table and the name order stay in memory, so lookups go on working, while entry data has
// nothing left to be read from. The result of closing can be ignored because the file was opened
// only for reading.
void Archive::close() {
  static_cast<void>(state_->file.close());
  state_->source.reset();
}

// Finds the run of equal keys by two binary searches. For a table of the names b, a, b the order
// is 1, 0, 2, and asking for b gives 0 and 2; an unknown name gives an empty list.
std::vector<std::uint32_t> Archive::entries_named(std::string_view name) const {
  const State& state = *state_;
  const std::vector<std::uint32_t>& by_name = state.by_name();
  const std::string wanted = state.name_key(name);
  const auto key_below = [&](std::uint32_t index, const std::string& key) {
    return state.name_key(state.name_of(index)) < key;
  };
  // The same comparison with its arguments swapped, as upper_bound passes the wanted value first
  // and lower_bound passes it second.
  const auto key_above = [&](const std::string& key, std::uint32_t index) {
    return key < state.name_key(state.name_of(index));
  };
  const auto first = std::lower_bound(by_name.begin(), by_name.end(), wanted, key_below);
  const auto last = std::upper_bound(first, by_name.end(), wanted, key_above);
  return {first, last};  // in table order: the sort was stable
}

std::optional<std::uint32_t> Archive::last_named(std::string_view name) const {
  const std::vector<std::uint32_t> named = entries_named(name);
  return named.empty() ? std::nullopt : std::optional(named.back());
}

// A pattern is tried on every name. Otherwise the name is taken literally and picks the entries
// called exactly that, together with everything below it as a folder.
std::vector<std::uint32_t> Archive::entries_picked(std::string_view name, Pick pick) const {
  const State& state = *state_;
  const format::Separators separators = state.rules.is_windows()
                                            ? format::Separators::slash_and_backslash
                                            : format::Separators::slash;
  std::vector<std::uint32_t> found;
  if (pick == Pick::pattern) {
    for (std::uint32_t index = 0; index < state.count; ++index) {
      if (format::picks(name, state.name_of(index), separators)) {
        found.push_back(index);
      }
    }
    return found;
  }
  found = entries_named(name);
  // Below the folder of that name: the names whose key begins with the
  // folder's and a separator, which lie together in the names' order.
  std::string_view folder = name;
  while (!folder.empty() &&
         format::is_separator(static_cast<unsigned char>(folder.back()), separators)) {
    // Trailing separators go, so that "docs//" and "docs" lead to the same prefix; the exact
    // lookup above has used the name as given.
    folder.remove_suffix(1);
  }
  // A name that is empty or made of separators alone designates no folder, so only exact matches
  // count.
  if (folder.empty()) {
    return found;
  }
  std::string below(folder);
  // The separator keeps "docs" from picking "docs2/a". It is '/' under Windows rules too, so names
  // written with '\' are found only as far as name_key gives both separators one form.
  below += '/';
  const std::string prefix = state.name_key(below);
  const std::vector<std::uint32_t>& by_name = state.by_name();
  const auto first = std::lower_bound(by_name.begin(), by_name.end(), prefix,
                                      [&](std::uint32_t index, const std::string& key) {
                                        return state.name_key(state.name_of(index)) < key;
                                      });
  for (auto at = first;
       at != by_name.end() && state.name_key(state.name_of(*at)).starts_with(prefix); ++at) {
    found.push_back(*at);
  }
  std::sort(found.begin(), found.end());
  // An entry can be found both ways: one named "docs/" matches the name "docs/" exactly and also
  // begins with the prefix. Sorting first restores table order and brings such duplicates together
  // for unique.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

std::vector<std::uint32_t> Archive::entries_matching(std::string_view pattern) const {
  const State& state = *state_;
  std::vector<std::uint32_t> found;
  for (std::uint32_t index = 0; index < state.count; ++index) {
    if (tovrik::matches_pattern(pattern, state.name_of(index))) {
      found.push_back(index);
    }
  }
  return found;
}

// In the name order, an entry is the last of its name when its right-hand neighbour has another
// key. For the names b, a, b the order 1, 0, 2 keeps 1 and 2.
std::vector<std::uint32_t> Archive::last_of_each_name() const {
  const State& state = *state_;
  const std::vector<std::uint32_t>& by_name = state.by_name();
  std::vector<std::uint32_t> last;
  for (std::size_t k = 0; k < by_name.size(); ++k) {
    // The end of the list is tested first, as there is no neighbour to compare with. Outside
    // Windows the views are compared directly, which spares building key strings.
    const bool ends_its_name =
        k + 1 == by_name.size() ||
        (state.rules.is_windows() ? state.name_key(state.name_of(by_name[k])) !=
                                        state.name_key(state.name_of(by_name[k + 1]))
                                  : state.name_of(by_name[k]) != state.name_of(by_name[k + 1]));
    if (ends_its_name) {
      last.push_back(by_name[k]);
    }
  }
  std::sort(last.begin(), last.end());
  return last;
}

std::size_t Archive::path_length(const Entry& entry) const {
  return format::path_parts(entry.name, state_->rules).size();
}

// Reads within the entry only: with a size of 100 and from at 90, a request for 64 bytes is cut to
// 10, so the next entry's bytes are not touched. Fewer come back if the archive itself ends
// earlier. An error throws even when some bytes arrived.
std::size_t Archive::read(const Entry& entry, std::uint64_t from, unsigned char* into,
                          std::size_t size) const {
  if (from >= entry.size) {
    return 0;
  }
  // The minimum is taken in 64 bits before the cast, so a large entry is not truncated where
  // size_t is narrower.
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size - from, size));
  const platform::IoResult got = state_->read_bytes(std::span(into, wanted), entry.start + from);
  if (got.error) {
    throw Error(state_->subject, got.error);
  }
  return got.bytes;
}

// Compares file keys rather than spellings: the given file and each entry's path under directory
// go through the same classification, and equal keys mean the same file.
std::vector<std::uint32_t> Archive::entries_of_file(const std::filesystem::path& file,
                                                    const std::filesystem::path& directory) const {
  paths::refuse_nul(file);
  paths::refuse_nul(directory);
  const State& state = *state_;
  const std::string file_name = platform::entry_name_of(file).value_or(platform::display(file));
  classify::CreatableDirectories directories;
  // A path, which may go up or be absolute, not an entry's name: only
  // whether a file can have it matters here.
  const std::optional<classify::FileKey> wanted =
      classify::by_file_system(file, state.identity, !format::names_a_file(file_name, state.rules),
                               state.rules, directories)
          .key;
  std::vector<std::uint32_t> found;
  // Leaving here is needed for correctness as well: two empty optionals compare equal, so every
  // entry without a key would otherwise match.
  if (!wanted) {
    return found;
  }
  for (std::uint32_t index = 0; index < state.count; ++index) {
    const std::string_view entry_name = state.name_of(index);
    const classify::NameVerdict named = classify::by_name(entry_name);
    if (named.refused) {
      continue;  // never unpacked, so never the same file
    }
    const std::optional<classify::FileKey> key =
        classify::by_file_system(directory / platform::entry_path(entry_name), state.identity,
                                 named.directory_only, state.rules, directories)
            .key;
    if (key == wanted) {
      found.push_back(index);
    }
  }
  return found;
}

bool is_skipped(Fate fate) {
  return fate == Fate::empty_name || fate == Fate::unsafe_name || fate == Fate::the_archive ||
         fate == Fate::kept;
}

// Defined by exclusion: whatever is neither skipped nor listed here counts as lost, and so would a
// Fate added later until it is named in one of these two functions.
bool is_lost(Fate fate) {
  return !is_skipped(fate) && fate != Fate::written && fate != Fate::replaced &&
         fate != Fate::special_file;
}

std::string entry_label(const Entry& entry) {
  return "entry " + std::to_string(entry.index) + " (" + entry.name + ")";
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
    case Fate::special_file:
      return "special-file";
    case Fate::kept:
      return "kept";
  }
  // Reached only by a value outside the enumerators above. The switch has no default, which lets
  // compilers warn when a new Fate lacks its word.
  return "unknown";
}

}  // namespace tovrik
