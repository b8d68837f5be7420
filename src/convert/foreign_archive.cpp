// Another archive read through libarchive over a file this process opened
// once: the headers at construction, the bytes again at commit, in order.
#include "convert/foreign_archive.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>
#include <utility>

#include "libarchive_handle.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "tovrik/error.hpp"
#include "tovrik/names.hpp"

namespace tovrik::convert {

namespace {

constexpr const char* changed = "changed while being packed";
constexpr std::size_t read_size = std::size_t{256} * 1024;

// What a link or special file in the archive is, as the message names it.
std::optional<std::string> not_a_file(struct archive_entry* entry) {
  if (const char* target = archive_entry_hardlink(entry)) {
    return std::string("a hard link to ") + target + "; left out";
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return std::nullopt;
    case AE_IFLNK: {
      const char* target = archive_entry_symlink(entry);
      return std::string("a symbolic link to ") + (target != nullptr ? target : "") + "; left out";
    }
    case AE_IFCHR:
    case AE_IFBLK:
      return std::string("a device; left out");
    case AE_IFIFO:
      return std::string("a FIFO; left out");
    default:
      return std::string("not a regular file; left out");
  }
}

// An entry's path as it is stored: its UTF-8 (what zip's and pax's names
// are, and what names here are made of), else its bytes as they are (an old
// tar's); nothing for one that has neither. (libarchive's plain pathname is
// in the current locale, which a program that sets none has as ASCII.)
std::optional<std::string> path_of(struct archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) {
    return utf8;
  }
  if (const char* bytes = archive_entry_pathname(entry)) {
    return bytes;
  }
  return std::nullopt;
}

}  // namespace

// The archive's file, and libarchive reading it from the start: one pass
// at a time, by positioned reads on the one file opened.
struct ForeignArchive::Stream {
  std::string shown;  // the archive, as messages name it
  platform::File file;
  platform::FileStatus version;  // as it was opened
  Reader reader;
  std::uint64_t position = 0;  // where libarchive reads next in the file
  // The block libarchive reads the file through, and apart from it (for
  // libarchive still reads from the block while it hands out an entry's
  // bytes) where bytes no one keeps are read to: those skipped, those counted.
  std::array<unsigned char, read_size> block{};
  std::array<unsigned char, read_size> discarded{};
  // The pass: the header it stands at (none yet: npos), and how many of that
  // entry's bytes it has read.
  std::size_t header = npos;
  std::uint64_t consumed = 0;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  [[noreturn]] void fail() const {
    const char* words = archive_error_string(reader.get());
    throw Error(shown, words != nullptr ? words : "cannot be read as an archive");
  }

  void check_version() const {
    const std::optional<platform::FileStatus> now = platform::status_of(file);
    if (!now || !platform::same_version(version, *now)) {
      throw Error(shown, changed);
    }
  }

  // A new pass from the archive's first byte.
  void start() {
    const platform::Utf8Text utf8;  // (names are read as UTF-8 in every call)
    reader.reset(archive_read_new());
    if (!reader) {
      throw Error(shown, std::make_error_code(std::errc::not_enough_memory));
    }
    archive_read_support_filter_all(reader.get());
    // Every format libarchive reads an archive's own bytes from; not mtree,
    // a list of paths whose bytes it reads from this machine's files, which
    // would pack them from a list someone sent that calls itself a tar.
    for (const auto support : {archive_read_support_format_7zip, archive_read_support_format_ar,
                               archive_read_support_format_cab, archive_read_support_format_cpio,
                               archive_read_support_format_empty,
                               archive_read_support_format_iso9660, archive_read_support_format_lha,
                               archive_read_support_format_rar, archive_read_support_format_rar5,
                               archive_read_support_format_tar, archive_read_support_format_warc,
                               archive_read_support_format_xar, archive_read_support_format_zip}) {
      support(reader.get());
    }
    position = 0;
    header = npos;
    consumed = 0;
    archive_read_set_callback_data(reader.get(), this);
    archive_read_set_read_callback(reader.get(), &Stream::read_callback);
    archive_read_set_seek_callback(reader.get(), &Stream::seek_callback);
    archive_read_set_skip_callback(reader.get(), &Stream::skip_callback);
    if (archive_read_open1(reader.get()) != ARCHIVE_OK) {
      fail();
    }
  }

  // The next header, or nothing at the archive's end.
  struct archive_entry* next() {
    const platform::Utf8Text utf8;
    struct archive_entry* entry = nullptr;
    const int result = archive_read_next_header(reader.get(), &entry);
    if (result == ARCHIVE_EOF) {
      return nullptr;
    }
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN) {
      fail();  // ARCHIVE_RETRY too: a damaged header, which libarchive would step over
    }
    header = header == npos ? 0 : header + 1;
    consumed = 0;
    return entry;
  }

  // Up to `size` bytes of the current entry; 0 at its end.
  std::size_t data(unsigned char* into, std::size_t size) {
    const platform::Utf8Text utf8;
    const la_ssize_t got = archive_read_data(reader.get(), into, size);
    if (got < 0) {
      fail();
    }
    consumed += static_cast<std::uint64_t>(got);
    return static_cast<std::size_t>(got);
  }

  // The pass standing at byte `at` of header `wanted`'s entry, named `name`:
  // from the start again when it is past that.
  void reach(std::size_t wanted, std::uint64_t at, const std::string& name) {
    if (header != npos && (wanted < header || (wanted == header && at < consumed))) {
      start();
    }
    if (header == npos && !reader) {
      start();
    }
    while (header == npos || header < wanted) {
      struct archive_entry* entry = next();
      if (entry == nullptr) {
        throw Error(shown, changed);  // fewer headers than the first pass met
      }
      if (header == wanted) {
        const std::optional<std::string> path = path_of(entry);
        if (!path || judge_packed(*path, 0).name != name) {
          throw Error(shown, changed);
        }
      }
    }
    while (consumed < at) {
      const std::size_t skip =
          static_cast<std::size_t>(std::min<std::uint64_t>(discarded.size(), at - consumed));
      if (data(discarded.data(), skip) == 0) {
        throw Error(shown, changed);
      }
    }
  }

  static la_ssize_t read_callback(struct archive* reader, void* self, const void** handed) {
    auto& stream = *static_cast<Stream*>(self);
    const platform::IoResult got = platform::read_at(stream.file, stream.block, stream.position);
    if (got.error && got.bytes == 0) {
      archive_set_error(reader, got.error.value(), "%s", got.error.message().c_str());
      return -1;
    }
    stream.position += got.bytes;
    *handed = stream.block.data();
    return static_cast<la_ssize_t>(got.bytes);
  }

  static la_int64_t seek_callback(struct archive* /*reader*/, void* self, la_int64_t offset,
                                  int whence) {
    auto& stream = *static_cast<Stream*>(self);
    const auto size = static_cast<la_int64_t>(stream.version.size);
    la_int64_t to = offset;
    if (whence == SEEK_CUR) {
      to += static_cast<la_int64_t>(stream.position);
    } else if (whence == SEEK_END) {
      to += size;
    }
    if (to < 0) {
      return ARCHIVE_FATAL;
    }
    stream.position = static_cast<std::uint64_t>(to);
    return to;
  }

  static la_int64_t skip_callback(struct archive* /*reader*/, void* self, la_int64_t request) {
    auto& stream = *static_cast<Stream*>(self);
    const auto size = static_cast<la_int64_t>(stream.version.size);
    const auto at = static_cast<la_int64_t>(stream.position);
    const la_int64_t skipped = std::max<la_int64_t>(0, std::min(request, size - at));
    stream.position += static_cast<std::uint64_t>(skipped);
    return skipped;
  }

  // Opens the archive's file once, for both passes: a regular file, and the
  // version of it that was opened.
  void open(const std::filesystem::path& path) {
    shown = platform::display(path);
    check_openable_path(path);
    std::error_code error;
    const std::optional<platform::FileStatus> looked = platform::status_of(path, error);
    if (!looked) {
      throw Error(shown, error);
    }
    if (!looked->is_regular()) {  // read twice: a pipe's bytes are gone after once
      throw Error(shown, looked->is_directory()
                             ? "Is a directory; an archive to pack from is a file"
                             : "not a regular file; an archive to pack from is read twice");
    }
    file = platform::open_for_reading(path, error);
    if (!file.is_open()) {
      throw Error(shown, error);
    }
    const std::optional<platform::FileStatus> opened = platform::status_of(file);
    if (!opened || !opened->is_regular()) {
      throw Error(shown, changed);
    }
    version = *opened;
  }

  // The size of the entry at the current header: as the header says, or
  // counted through its bytes where it says none (a zip written to a pipe
  // says it only after them).
  std::uint64_t size_of(struct archive_entry* entry) {
    if (archive_entry_size_is_set(entry) != 0 && archive_entry_size(entry) >= 0) {
      return static_cast<std::uint64_t>(archive_entry_size(entry));
    }
    while (data(discarded.data(), discarded.size()) != 0) {
    }
    return consumed;
  }
};

ForeignArchive::ForeignArchive(const std::filesystem::path& path, const ForeignOptions& options)
    : stream_(std::make_shared<Stream>()) {
  Stream& stream = *stream_;
  stream.open(path);
  stream.start();
  const auto excluded = [&](const std::string& name) {
    return std::any_of(options.excludes.begin(), options.excludes.end(),
                       [&](const std::string& pattern) { return excluded_by(pattern, name); });
  };
  while (struct archive_entry* entry = stream.next()) {
    const std::optional<std::string> spelled = path_of(entry);
    if (!spelled) {
      left_out_.push_back({.path = stream.shown,
                           .reason = "entry " + std::to_string(stream.header + 1) +
                                     ": its name cannot be read; left out",
                           .unfit = true,
                           .problem = std::nullopt,
                           .member = {}});
      continue;
    }
    const std::string& path_there = *spelled;
    if (archive_entry_filetype(entry) == AE_IFDIR && archive_entry_hardlink(entry) == nullptr) {
      continue;
    }
    const std::optional<std::string> other = not_a_file(entry);
    const std::uint64_t size = other ? 0 : stream.size_of(entry);
    PackedName judged = judge_packed(path_there, size);
    if (excluded(judged.name)) {
      continue;
    }
    if (other || judged.refusal) {
      left_out_.push_back({.path = stream.shown,
                           .reason = other ? *other : judged.refusal->reason,
                           .unfit = !other,
                           .problem = other ? std::nullopt : std::optional(judged.refusal->problem),
                           .member = path_there});
    } else {
      files_.push_back({.name = std::move(judged.name), .size = size, .header = stream.header});
    }
  }
  stream.check_version();
  stream.reader.reset();  // the next pass starts when commit first reads
  stream.header = Stream::npos;
}

ForeignArchive::ForeignArchive(ForeignArchive&&) noexcept = default;
ForeignArchive& ForeignArchive::operator=(ForeignArchive&&) noexcept = default;
ForeignArchive::~ForeignArchive() = default;

const std::vector<LeftOut>& ForeignArchive::left_out() const { return left_out_; }

std::size_t ForeignArchive::file_count() const { return files_.size(); }

void ForeignArchive::add_to(Writer& writer) const {
  for (const Member& member : files_) {
    writer.add_source(member.name, member.size,
                      [stream = stream_, member](std::uint64_t position, unsigned char* into,
                                                 std::size_t size) -> std::error_code {
                        stream->reach(member.header, position, member.name);
                        for (std::size_t done = 0; done < size;) {
                          const std::size_t got = stream->data(into + done, size - done);
                          if (got == 0) {
                            throw Error(stream->shown, changed);  // shorter than its header said
                          }
                          done += got;
                        }
                        if (position + size == member.size) {
                          stream->check_version();
                        }
                        return {};
                      });
  }
}

}  // namespace tovrik::convert
