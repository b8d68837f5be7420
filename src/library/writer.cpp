// The writing side: every entry checked as it is added, then the table and
// the bytes back to back through a temporary file that is renamed into place
// only when it is complete and on disk.
#include "tovrik/writer.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string_view>
#include <utility>
#include <vector>

#include "archive_state.hpp"
#include "classify.hpp"
#include "files_ahead.hpp"
#include "format/archive_layout.hpp"
#include "format/safe_name.hpp"
#include "paths.hpp"
#include "places.hpp"
#include "platform/copy.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "tovrik/gather.hpp"
#include "tovrik/names.hpp"

namespace tovrik {

using places::Place;
using places::place_of;
using places::replaceable_place;
using places::take_over;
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

using paths::not_regular;
constexpr const char* changed = "changed while being packed";

// One entry of the new archive as planned, and where its bytes come from: a file on disk
// (files[item]), bytes in memory (blobs[item]), bytes read from a caller's
// source (streams[item]), or entry `item` of the base.
struct Planned {
  enum class Kind : std::uint8_t { file, bytes, stream, carried };
  std::array<char, layout::name_size> name{};  // checked to fit when added
  std::uint8_t name_size = 0;
  Kind kind = Kind::carried;
  std::uint32_t item = 0;
  std::uint64_t size = 0;
  // A file that replaces an entry of the base: that entry, carried as it is
  // should the file be left out.
  std::optional<std::uint32_t> replaced;

  [[nodiscard]] std::string_view name_view() const { return {name.data(), name_size}; }
};

}  // namespace

struct Writer::State {
  Path archive;
  std::string archive_name;                       // as messages show it
  std::optional<platform::FileIdentity> current;  // the archive there when the writer began
  std::optional<Archive> base;
  std::vector<Planned> sources;
  std::vector<AddedFile> files;
  std::vector<std::vector<unsigned char>> blobs;
  std::vector<Writer::ByteSource> streams;
  std::uint64_t data_size = 0;  // the bytes of every source so far
  bool committed = false;
  bool leftovers_cleared = false;  // remove_abandoned_temporaries has run, so commit need not
  unsigned threads = Archive::default_threads();  // that read files ahead at commit
  Writer::LeaveOutHandler leave_out;              // when set, unpackable files are left out
  Writer::PackedHandler packed;                   // when set, hears the files' entries at the end

  // Each entry from a file, to packed.
  void tell_packed() const {
    if (!packed) {
      return;
    }
    for (const Planned& source : sources) {
      if (source.kind == Planned::Kind::file) {
        packed(source.name_view());
      }
    }
  }
  // When the base is the archive being rewritten: the base as it was when
  // its writer lock was taken. The lock is held until the base is closed.
  std::optional<FileStatus> rewritten;
  // The base's file as its entries were taken on (after the lock, when it is
  // the archive being rewritten): the version its entries are carried from.
  std::optional<FileStatus> base_version;

  explicit State(Path path) : archive(std::move(path)), archive_name(platform::display(archive)) {
    paths::refuse_unopenable(archive);
    std::error_code ignored;
    if (const std::optional<FileStatus> there = platform::status_of(archive, ignored)) {
      current = there->identity;
    }
  }

  void check_open() const {
    if (committed) {
      refuse(archive_name, "the writer has already committed");
    }
  }

  // A source made for `name`, which must be one tovrik writes as a file.
  [[nodiscard]] static Planned named(std::string_view name, const std::string& culprit) {
    if (const std::optional<Refusal> refused = name_refusal(name)) {
      refuse(culprit, paths::refusal_words(*refused));
    }
    return verbatim(name);
  }

  [[nodiscard]] static Planned verbatim(std::string_view name) {
    Planned source;
    std::copy(name.begin(), name.end(), source.name.begin());
    source.name_size = static_cast<std::uint8_t>(name.size());
    return source;
  }

  // What a file to be added is now: a regular file that is not the archive
  // (when there is one).
  [[nodiscard]] static FileStatus file_status(const Path& file, const std::string& culprit,
                                              const platform::FileIdentity* archive_now,
                                              const platform::FileIdentity* seen) {
    std::error_code error;
    const std::optional<FileStatus> status = platform::status_of(file, error);
    if (!status) {
      refuse(culprit, error);
    }
    if (seen != nullptr && status->identity != *seen) {
      refuse(culprit, changed);
    }
    if (archive_now != nullptr && status->identity == *archive_now) {
      refuse(culprit, classify::the_archive().reason);
    }
    if (!status->is_regular()) {
      refuse(culprit, not_regular);
    }
    return *status;
  }

  // A file's bytes, under name; when seen is given, the file must be that one.
  void add_file(std::string_view name, const Path& file, const platform::FileIdentity* seen) {
    check_open();
    paths::refuse_nul(file);
    const std::string culprit = platform::display(file);
    Planned source = named(name, culprit);
    AddedFile added{.path = file,
                    .status = file_status(file, culprit, current ? &*current : nullptr, seen)};
    source.kind = Planned::Kind::file;
    source.item = static_cast<std::uint32_t>(files.size());
    source.size = added.status.size;
    add(source, culprit);
    files.push_back(std::move(added));
  }

  // Takes a source in, once the archive has room for it.
  void add(Planned source, const std::string& culprit) {
    if (const std::optional<Refusal> too_many = count_refusal(sources.size() + 1)) {
      refuse(archive_name, too_many->reason);
    }
    const auto count = static_cast<std::uint32_t>(sources.size() + 1);
    if (const std::optional<Refusal> too_big = size_refusal(count, data_size, source.size)) {
      refuse(culprit, too_big->reason);
    }
    data_size += source.size;
    sources.push_back(source);
  }

  [[nodiscard]] std::string culprit_of(const Planned& source) const {
    switch (source.kind) {
      case Planned::Kind::file:
        return platform::display(files[source.item].path);
      case Planned::Kind::bytes:
      case Planned::Kind::stream:
        return std::string(source.name_view());
      case Planned::Kind::carried:
        break;
    }
    return entry_label(base->entry(source.item));
  }

  void check_carried(const Entry& entry) const;
  void check_again(const platform::FileIdentity* archive_now);
  void hold_base();
  void check_base_unwritten(const Entry& entry) const;
  void check_base_unchanged(const platform::Directory& directory, const Path& name) const;
  std::vector<std::size_t> write(const File& to, const ProgressHandler& progress);
  void drop(const std::vector<std::size_t>& left_out);
};

// At commit: no file is the archive there now, and the whole archive is
// within the format's limits. (Each file is checked again as it is copied:
// it must still be the file it was when added.)
void Writer::State::check_again(const platform::FileIdentity* archive_now) {
  const auto count = static_cast<std::uint32_t>(sources.size());
  std::uint64_t offset = 0;
  for (const Planned& source : sources) {
    if (source.kind == Planned::Kind::file && archive_now != nullptr &&
        files[source.item].status.identity == *archive_now) {
      refuse(culprit_of(source), classify::the_archive().reason);
    }
    if (const std::optional<Refusal> too_big = size_refusal(count, offset, source.size)) {
      refuse(culprit_of(source), too_big->reason);
    }
    offset += source.size;
  }
}

namespace {

void write_out(const File& to, std::span<const unsigned char> bytes,
               const std::string& archive_name) {
  if (const std::error_code error = platform::write_all(to, bytes).error; error) {
    refuse(archive_name, error);
  }
}

// The new archive's bytes, small pieces gathered into large writes. The
// system is asked to begin writing them to the device as they come, so that
// the flush at the end waits for little.
class ArchiveOut {
 public:
  ArchiveOut(const File& to, const std::string& archive_name, const ProgressHandler& progress,
             Progress total)
      : to_(to), name_(archive_name), progress_(progress), total_(total) {
    gathered_.reserve(gather_size);
  }

  void put(std::span<const unsigned char> bytes) {
    if (discarding_) {
      return;
    }
    if (gathered_.size() + bytes.size() > gather_size || bytes.size() >= gather_size / 4) {
      flush();
    }
    if (bytes.size() >= gather_size / 4) {
      write_through(bytes);
      return;
    }
    gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  }
  // What is gathered, written: before anything writes the file directly.
  void flush() {
    if (!gathered_.empty()) {
      write_through(gathered_);
      gathered_.clear();
    }
  }
  // From now on nothing more is written: this archive will not be kept.
  void discard() {
    discarding_ = true;
    gathered_.clear();
  }
  [[nodiscard]] bool discarding() const { return discarding_; }
  // Up to size bytes of a file, from position, copied within the system
  // (as platform::copy_within_system says), and counted as done when copied.
  // Not while discarding.
  platform::IoResult put_data_within_system(const File& from, std::uint64_t position,
                                            std::size_t size) {
    flush();
    const platform::IoResult copied = platform::copy_within_system(from, position, to_, size);
    if (copied.bytes != 0) {
      advance(copied.bytes);
      done_.bytes += copied.bytes;
      report();
    }
    return copied;
  }
  // An entry's bytes, counted as done.
  void put_data(std::span<const unsigned char> bytes) {
    put(bytes);
    done_.bytes += bytes.size();
    report();
  }
  void entry_done() {
    ++done_.entries;
    report();
  }

 private:
  static constexpr std::size_t gather_size = std::size_t{1} << 20U;
  static constexpr std::uint64_t writeback_step = std::uint64_t{8} << 20U;

  void write_through(std::span<const unsigned char> bytes) {
    write_out(to_, bytes, name_);
    advance(bytes.size());
  }
  void advance(std::uint64_t size) {
    written_ += size;
    if (written_ - written_back_ >= writeback_step) {
      platform::begin_writeback(to_, written_back_, written_ - written_back_);
      written_back_ = written_;
    }
  }

  void report() const {
    if (progress_) {
      progress_(done_, total_);
    }
  }

  const File& to_;
  const std::string& name_;
  const ProgressHandler& progress_;
  Progress done_;
  const Progress total_;
  std::vector<unsigned char> gathered_;
  std::uint64_t written_ = 0;
  std::uint64_t written_back_ = 0;  // where the writeback asked for so far ends
  bool discarding_ = false;
};

// Why a file to be packed cannot be packed as added (it cannot be opened or
// read, or changed while being packed), apart from failures to write the
// archive: the one failure a commit may leave the file out for.
struct Unpackable {
  Error error;
};

[[noreturn]] void refuse_file(const std::string& culprit, std::string reason) {
  throw Unpackable{Error(culprit, std::move(reason))};
}

[[noreturn]] void refuse_file(const std::string& culprit, std::error_code code) {
  throw Unpackable{Error(culprit, code)};
}

// Files up to this size are read whole (ahead, on other threads), larger
// ones copied through a buffer when their turn comes.
constexpr std::uint64_t read_whole = std::uint64_t{256} << 10U;

// A file read whole, as long as it is the file that was checked.
void put_read(const ReadFile& read, const std::string& culprit, ArchiveOut& out) {
  if (read.open_error) {
    refuse_file(culprit, read.open_error);
  }
  if (read.read_error) {
    refuse_file(culprit, read.read_error);
  }
  if (read.changed) {
    refuse_file(culprit, changed);
  }
  out.put_data(read.span());
}

// A file's bytes, as long as it is the file that was checked.
void copy_file(const AddedFile& file, const std::string& culprit, ArchiveOut& out,
               const platform::CopyBuffer& buffer) {
  const OpenedFile checked = open_checked(file);
  if (!checked.file.is_open()) {
    refuse_file(culprit, checked.open_error);
  }
  if (checked.changed) {
    refuse_file(culprit, changed);
  }
  if (out.discarding()) {
    return;  // only whether it could be packed counts now
  }
  const File& opened = checked.file;
  bool within_system = true;  // until the system cannot, or a copy fails
  for (std::uint64_t done = 0; done < file.status.size;) {
    const std::span<unsigned char> piece = buffer.span().first(static_cast<std::size_t>(
        std::min<std::uint64_t>(buffer.span().size(), file.status.size - done)));
    if (within_system) {
      // One copy of the bytes, from the file's pages to the archive's, and
      // none through this process. A failure is read and written again
      // below, which tells the file's fault from the archive's.
      const platform::IoResult copied = out.put_data_within_system(opened, done, piece.size());
      if (copied.bytes != 0) {
        if (!still_as_added(opened, file)) {
          refuse_file(culprit, changed);
        }
        done += copied.bytes;
        continue;
      }
      within_system = false;
      if (!copied.error) {
        refuse_file(culprit, changed);  // shorter than it was
      }
    }
    const platform::IoResult got = platform::read_at(opened, piece, done);
    if (got.error) {
      refuse_file(culprit, got.error);
    }
    if (got.bytes == 0) {
      refuse_file(culprit, changed);  // shorter than it was
    }
    // After every piece, so that a file written to while it is copied is
    // refused before the rest of it is read.
    if (!still_as_added(opened, file)) {
      refuse_file(culprit, changed);
    }
    out.put_data(piece.first(got.bytes));
    done += got.bytes;
  }
}

// A carried entry's bytes, read from the base archive (copied within the
// system from its file, when it has one, as copy_file copies a file); after
// each piece, `check_unwritten` refuses a base that was written to meanwhile.
template <class CheckUnwritten>
void copy_entry(const Entry& entry, const Archive& base, const File& base_file, ArchiveOut& out,
                const platform::CopyBuffer& buffer, const CheckUnwritten& check_unwritten) {
  // Until the system cannot, or a copy fails; and never into an archive that
  // will not be kept, which takes no more bytes.
  bool within_system = base_file.is_open() && !out.discarding();
  for (std::uint64_t done = 0; done < entry.size;) {
    if (within_system) {
      const platform::IoResult copied =
          out.put_data_within_system(base_file, entry.start + done,
                                     static_cast<std::size_t>(std::min<std::uint64_t>(
                                         buffer.span().size(), entry.size - done)));
      if (copied.bytes != 0) {
        check_unwritten(entry);
        done += copied.bytes;
        continue;
      }
      within_system = false;  // the read below tells why
    }
    const std::size_t got = base.read(entry, done, buffer.span().data(), buffer.span().size());
    if (got == 0) {
      refuse(entry_label(entry), changed);
    }
    check_unwritten(entry);
    out.put_data(buffer.span().first(got));
    done += got;
  }
}

// A caller's source's bytes, asked for piece by piece.
void copy_stream(const Writer::ByteSource& read, std::uint64_t size, const std::string& culprit,
                 ArchiveOut& out, const platform::CopyBuffer& buffer) {
  for (std::uint64_t done = 0; done < size;) {
    const std::span<unsigned char> piece = buffer.span().first(
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.span().size(), size - done)));
    if (const std::error_code error = read(done, piece.data(), piece.size()); error) {
      refuse(culprit, error);
    }
    out.put_data(piece);
    done += piece.size();
  }
}

}  // namespace

// The table, then every source's bytes, in order. With a leave_out handler,
// the files that cannot be packed are named to it and their places returned
// (the bytes written are then not an archive to keep); otherwise the first
// is thrown.
std::vector<std::size_t> Writer::State::write(const File& to, const ProgressHandler& progress) {
  const auto count = static_cast<std::uint16_t>(sources.size());
  std::vector<unsigned char> table(layout::data_base(count));
  layout::write_entry_count(table.data(), count);
  std::uint32_t offset = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    layout::write_record(table.data() + layout::record_position(k), sources[k].name_view(), offset);
    offset += static_cast<std::uint32_t>(sources[k].size);
  }
  // The end record: where the last entry ends.
  layout::write_record(table.data() + layout::record_position(count), "", offset);
  ArchiveOut out(to, archive_name, progress, {.entries = count, .bytes = data_size});
  out.put(table);
  const platform::CopyBuffer buffer;
  std::vector<const AddedFile*> whole;  // the files read whole, in order
  for (const Planned& source : sources) {
    if (source.kind == Planned::Kind::file && source.size <= read_whole) {
      whole.push_back(&files[source.item]);
    }
  }
  std::optional<FilesAhead> ahead;
  if (threads > 1 && whole.size() > 1) {
    ahead.emplace(std::move(whole), threads);
  }
  std::vector<std::size_t> left_out;
  for (std::size_t k = 0; k < sources.size(); ++k) {
    const Planned& source = sources[k];
    switch (source.kind) {
      case Planned::Kind::file:
        try {
          if (source.size > read_whole) {
            copy_file(files[source.item], culprit_of(source), out, buffer);
          } else {
            put_read(ahead ? ahead->take() : read_checked(files[source.item]), culprit_of(source),
                     out);
          }
        } catch (const Unpackable& unpackable) {
          if (!leave_out) {
            refuse(unpackable.error.subject(), unpackable.error.reason(), unpackable.error.code());
          }
          // The rest is only looked at, so that every file to leave out is
          // known before the archive is written again without them.
          leave_out(unpackable.error);
          left_out.push_back(k);
          out.discard();
        }
        break;
      case Planned::Kind::bytes:
        out.put_data(blobs[source.item]);
        break;
      case Planned::Kind::stream:
        copy_stream(streams[source.item], source.size, culprit_of(source), out, buffer);
        break;
      case Planned::Kind::carried:
        copy_entry(base->entry(source.item), *base, base->state_->file, out, buffer,
                   [this](const Entry& entry) { check_base_unwritten(entry); });
        break;
    }
    out.entry_done();
  }
  out.flush();
  return left_out;
}

Writer::Writer(const std::filesystem::path& archive) : state_(std::make_unique<State>(archive)) {}

Writer::Writer(const std::filesystem::path& archive, Archive base)
    : state_(std::make_unique<State>(archive)) {
  check_base(archive, base);
  state_->base.emplace(std::move(base));
  state_->hold_base();
}

namespace {

constexpr const char* changed_since_read = "changed since it was read; it is left as it is now";

bool same_path(const Path& a, const Path& b) {
  std::error_code ignored;
  return std::filesystem::absolute(a, ignored).lexically_normal() ==
         std::filesystem::absolute(b, ignored).lexically_normal();
}

}  // namespace

// A base read from the archive's own path is the archive being rewritten:
// it takes the archive's writer lock, so that no other writer that takes it
// (update, delete, a writable mount) rewrites the archive meanwhile, and is
// refused when the archive there is no longer the file that was read.
void Writer::State::hold_base() {
  if (base->state_->source) {
    return;  // no file is that archive: its entries are only carried over
  }
  const platform::File& file = base->state_->file;
  const std::optional<FileStatus> opened = platform::status_of(file);
  base_version = opened;
  const bool is_there = opened && current && opened->identity == *current;
  if (!is_there) {
    if (same_path(base->path(), archive)) {
      refuse(archive_name, changed_since_read);  // replaced after it was read
    }
    return;  // another file: its entries are only carried over
  }
  if (const std::error_code error = platform::lock_for_writing(file); error) {
    if (error == std::errc::resource_unavailable_try_again) {
      refuse(archive_name, "in use by another writer");
    }
    refuse(archive_name, error);
  }
  std::error_code ignored;
  const std::optional<FileStatus> there = platform::status_of(archive, ignored);
  rewritten = platform::status_of(file);
  base_version = rewritten;
  if (!there || !rewritten || there->identity != rewritten->identity ||
      rewritten->size != base->file_size()) {
    refuse(archive_name, changed_since_read);  // replaced, or grown, before the lock was held
  }
}

// Carried entries are copied from one version of the base, the one their
// entries were taken on from: the archive being rewritten is refused as
// changed since it was read, another base's entry as changed while packed.
void Writer::State::check_base_unwritten(const Entry& entry) const {
  if (!base_version) {
    return;
  }
  const std::optional<FileStatus> now = platform::status_of(base->state_->file);
  if (now && platform::same_version(*base_version, *now)) {
    return;
  }
  if (rewritten) {
    refuse(archive_name, changed_since_read);
  }
  refuse(entry_label(entry), changed);
}

// The last look before the new archive takes the old one's name: the name
// still leads to the base, which nothing has written to since it was read.
void Writer::State::check_base_unchanged(const platform::Directory& directory,
                                         const Path& name) const {
  if (!rewritten) {
    return;
  }
  std::error_code error;
  const std::optional<platform::NameStatus> there = directory.status_of(name, error);
  const std::optional<FileStatus> now = platform::status_of(base->state_->file);
  if (!there || there->kind != platform::PathKind::regular ||
      there->status.identity != rewritten->identity || !now ||
      !platform::same_version(*rewritten, *now)) {
    refuse(archive_name, changed_since_read);
  }
}

void Writer::check_base(const std::filesystem::path& archive, const Archive& base) {
  paths::refuse_unopenable(archive);
  const auto refuse_base = [&](const std::string& why) {
    refuse(platform::display(archive), why + "; its entries cannot all be carried over");
  };
  if (const std::optional<Error> problem = base.table_problem()) {
    if (problem->code()) {  // no table at all: a directory, a pipe
      refuse(platform::display(archive), problem->code());
    }
    refuse_base(problem->reason());
  }
  for (const Entry& entry : base.entries()) {
    if (const std::optional<classify::Verdict> refused =
            classify::by_data(entry, base.file_size())) {
      refuse_base(entry_label(entry) + ": " + refused->reason);
    }
  }
}

Writer::Writer(Writer&&) noexcept = default;
Writer& Writer::operator=(Writer&&) noexcept = default;
Writer::~Writer() = default;

const Archive* Writer::base() const { return state_->base ? &*state_->base : nullptr; }
Archive* Writer::base() { return state_->base ? &*state_->base : nullptr; }

void Writer::add_file(const std::filesystem::path& file) {
  state_->check_open();
  const std::optional<std::string> spelled = entry_name_of(file);
  if (!spelled) {
    refuse(platform::display(file), paths::unspellable);
  }
  add_file(format::stored_name(*spelled), file);
}

void Writer::add_file(std::string_view name, const std::filesystem::path& file) {
  state_->add_file(name, file, nullptr);
}

void Writer::add_file(const FoundFile& file) {
  const platform::FileIdentity seen{.device = file.device, .inode = file.inode};
  state_->add_file(file.name, file.path, &seen);
}

void Writer::replace(const Entry& entry, const FoundFile& file) {
  State& state = *state_;
  state.check_carried(entry);
  const platform::FileIdentity seen{.device = file.device, .inode = file.inode};
  state.add_file(entry.name, file.path, &seen);
  state.sources.back().replaced = entry.index;
}

void Writer::add_bytes(std::string_view name, std::vector<unsigned char> bytes) {
  State& state = *state_;
  state.check_open();
  const std::string culprit(name);
  Planned source = State::named(name, culprit);
  source.kind = Planned::Kind::bytes;
  source.item = static_cast<std::uint32_t>(state.blobs.size());
  source.size = bytes.size();
  state.add(source, culprit);
  state.blobs.push_back(std::move(bytes));
}

void Writer::add_source(std::string_view name, std::uint64_t size, ByteSource read) {
  State& state = *state_;
  state.check_open();
  const std::string culprit(name);
  Planned source = State::named(name, culprit);
  source.kind = Planned::Kind::stream;
  source.item = static_cast<std::uint32_t>(state.streams.size());
  source.size = size;
  state.add(source, culprit);
  state.streams.push_back(std::move(read));
}

void Writer::carry(const Entry& entry) { carry(entry, entry.name); }

// The entry must be one of the base's.
void Writer::State::check_carried(const Entry& entry) const {
  check_open();
  if (!base) {
    refuse(entry.name, "no archive to carry entries over from");
  }
  if (entry.index >= base->entries().size() || base->name_of(entry.index) != entry.name ||
      base->entry(entry.index).offset != entry.offset) {
    refuse(entry_label(entry), "not an entry of the archive carried over from");
  }
}

void Writer::carry(const Entry& entry, std::string_view name) {
  State& state = *state_;
  state.check_carried(entry);
  const std::string culprit = entry_label(entry);
  // An entry that keeps its name keeps it as it is, whatever it is.
  Planned source = name == entry.name ? State::verbatim(name) : State::named(name, culprit);
  source.kind = Planned::Kind::carried;
  source.item = entry.index;
  source.size = entry.size;
  state.add(source, culprit);
}

void Writer::check_replaceable() const {
  state_->check_open();
  static_cast<void>(replaceable_place(state_->archive));
}

namespace {

std::vector<std::filesystem::path> remove_abandoned_from(const Place& place) {
  std::error_code ignored;  // a directory that cannot be listed has nothing to clear
  const std::vector<Path> names = platform::remove_abandoned_temporaries(place.directory, ignored);
  std::vector<std::filesystem::path> removed(names.size());
  std::transform(names.begin(), names.end(), removed.begin(), [&](const Path& name) {
    return (place.directory_path / name).lexically_normal();
  });
  return removed;
}

}  // namespace

std::vector<std::filesystem::path> Writer::remove_abandoned_temporaries() const {
  state_->check_open();
  state_->leftovers_cleared = true;
  return remove_abandoned_from(place_of(state_->archive));
}

void Writer::set_leave_out(LeaveOutHandler handler) {
  state_->check_open();
  state_->leave_out = std::move(handler);
}

// The files at these places (in order) are left out of the archive; one
// that replaced an entry gives the entry back its place.
void Writer::State::drop(const std::vector<std::size_t>& left_out) {
  std::vector<Planned> kept;
  kept.reserve(sources.size());
  auto next = left_out.begin();
  for (std::size_t k = 0; k < sources.size(); ++k) {
    Planned source = sources[k];
    if (next != left_out.end() && *next == k) {
      ++next;
      data_size -= source.size;
      if (!source.replaced) {
        continue;
      }
      source.kind = Planned::Kind::carried;
      source.item = *source.replaced;
      source.size = base->entry(source.item).size;
      data_size += source.size;
    }
    kept.push_back(source);
  }
  sources = std::move(kept);
}

void Writer::set_threads(unsigned threads) {
  state_->check_open();
  state_->threads = Archive::threads_for(threads);
}

void Writer::commit(const CommitOptions& options, const ProgressHandler& progress) {
  state_->check_open();
  state_->threads = Archive::threads_for(options.threads);
  state_->leave_out = options.leave_out;
  state_->packed = options.packed;
  commit(progress);
}

void Writer::commit(const ProgressHandler& progress) {
  State& state = *state_;
  state.check_open();
  state.committed = true;  // once, whatever happens now
  const std::string& archive_name = state.archive_name;
  const Place place = replaceable_place(state.archive);
  const bool replacing = place.existing.kind == platform::PathKind::regular;
  const auto fail_on = [&](std::error_code failure) {
    if (failure) {
      refuse(archive_name, failure);
    }
  };
  state.check_again(replacing ? &place.existing.status.identity : nullptr);
  if (!state.leftovers_cleared) {
    static_cast<void>(remove_abandoned_from(place));
  }
  std::error_code error;
  std::optional<platform::NewFile> temporary;
  for (;;) {
    // (emplace first removes what a pass with files left out wrote)
    temporary.emplace(platform::NewFile::temporary(place.directory, error));
    fail_on(error);
    const std::vector<std::size_t> left_out = state.write(temporary->file(), progress);
    if (left_out.empty()) {
      break;
    }
    state.drop(left_out);  // and written again without them
    state.check_again(replacing ? &place.existing.status.identity : nullptr);
  }
  fail_on(take_over(temporary->file(), place.existing));
  fail_on(temporary->flush());  // the long wait, before the last look
  state.check_base_unchanged(place.directory, place.name);
  // Windows renames nothing over a file that is still open, so the archive
  // read from is closed once its bytes are copied; that lets its lock go.
  if (state.base) {
    state.base->close();
  }
  fail_on(temporary->keep_as(place.name, platform::NewFile::Durability::flushed));
  state.tell_packed();
}

void Writer::commit_to(std::ostream& out, const CommitOptions& options,
                       const ProgressHandler& progress) {
  State& state = *state_;
  state.check_open();
  state.committed = true;  // once, whatever happens now
  state.threads = Archive::threads_for(options.threads);
  state.leave_out = options.leave_out;
  state.packed = options.packed;
  std::error_code error;
  const std::filesystem::path folder_path = std::filesystem::temp_directory_path(error);
  if (error) {
    refuse(state.archive_name, "no temporary folder to make it in: " + error.message());
  }
  const platform::Directory folder = platform::Directory::open(folder_path, error);
  if (!folder.is_open()) {
    refuse(platform::display(folder_path), error);
  }
  std::optional<platform::NewFile> temporary;
  for (;;) {
    temporary.emplace(platform::NewFile::temporary(folder, error));
    if (error) {
      refuse(platform::display(folder_path), error);
    }
    const std::vector<std::size_t> left_out = state.write(temporary->file(), progress);
    if (left_out.empty()) {
      break;
    }
    state.drop(left_out);
    state.check_again(nullptr);
  }
  // An unnamed file is open to read too; a named one is opened again for it.
  platform::File reading;
  if (!temporary->name().empty()) {
    reading = folder.open_file(temporary->name(), error);
    if (!reading.is_open()) {
      refuse(platform::display(folder_path / temporary->name()), error);
    }
  }
  const platform::File& from = reading.is_open() ? reading : temporary->file();
  state.tell_packed();
  std::vector<unsigned char> buffer(std::size_t{256} * 1024);
  for (std::uint64_t at = 0; out;) {
    const platform::IoResult got = platform::read_at(from, buffer, at);
    if (got.error) {
      refuse(platform::display(folder_path), got.error);
    }
    if (got.bytes == 0) {
      break;
    }
    out.write(reinterpret_cast<const char*>(buffer.data()),
              static_cast<std::streamsize>(got.bytes));
    at += got.bytes;
  }
  out.flush();
}

}  // namespace tovrik
