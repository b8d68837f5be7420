// Entries out through libarchive's writer, whose output a sink takes.
#include "convert/archive_export.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <exception>
#include <utility>
#include <vector>

#include "libarchive_handle.hpp"
#include "platform/directory.hpp"
#include "tovrik/error.hpp"
#include "tovrik/names.hpp"

namespace tovrik::convert {

namespace {

// Turns chosen entries of an archive into one tar, zip, 7z or cpio and streams it to the caller's
// sink. The word table answers which output a name or a path's suffix asks for, and
// export_entries() does the writing. That function totals the sizes, builds an Export, passes it
// the entries in the order given and closes it. Bytes go from Archive::read through one shared
// buffer into libarchive, come back through the callbacks of Output, and leave for the sink in
// large pieces.
struct KindWord {
  std::string_view word;
  OutputKind kind;
};

// Every word for a kind; the first of each is its name in kind_words().
constexpr std::array<KindWord, 16> kinds = {{
    {"tar", {Format::tar, Compression::none}},
    {"tar.gz", {Format::tar, Compression::gzip}},
    {"tgz", {Format::tar, Compression::gzip}},
    {"tar.bz2", {Format::tar, Compression::bzip2}},
    {"tbz2", {Format::tar, Compression::bzip2}},
    {"tbz", {Format::tar, Compression::bzip2}},
    {"tar.xz", {Format::tar, Compression::xz}},
    {"txz", {Format::tar, Compression::xz}},
    {"tar.zst", {Format::tar, Compression::zstd}},
    {"tzst", {Format::tar, Compression::zstd}},
    {"zip", {Format::zip, Compression::none}},
    {"7z", {Format::seven_zip, Compression::none}},
    {"cpio", {Format::cpio, Compression::none}},
    {"cpio.gz", {Format::cpio, Compression::gzip}},
    {"cpio.xz", {Format::cpio, Compression::xz}},
    {"pax", {Format::tar, Compression::none}},
}};

std::string lowered(std::string_view text) {
  std::string low(text);
  // The parameter is an unsigned char because std::tolower is undefined for a negative value,
  // which a plain char holding a non-ASCII byte can be.
  std::transform(low.begin(), low.end(), low.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return low;
}

// The writer's output, gathered into pieces of a mebibyte (libarchive hands
// over blocks of 10 KiB), and what the sink threw (which may not cross
// libarchive's C frames: it is kept, and thrown once the call returns).
struct Output {
  static constexpr std::size_t piece_size = std::size_t{1} << 20;
  const Sink* sink = nullptr;
  std::vector<unsigned char> piece;
  std::exception_ptr failure;

  static la_ssize_t write_callback(struct archive* /*writer*/, void* self, const void* bytes,
                                   std::size_t size) {
    auto& output = *static_cast<Output*>(self);
    if (output.failure) {
      return -1;  // the output failed: nothing more goes to it
    }
    try {
      const auto* from = static_cast<const unsigned char*>(bytes);
      output.piece.insert(output.piece.end(), from, from + size);
      // With blocks of 10 KiB, 102 make 1,044,480 bytes and wait; the 103rd makes 1,054,720, and
      // the whole piece goes out, a little over piece_size.
      if (output.piece.size() >= piece_size) {
        output.hand_over();
      }
    } catch (...) {
      output.failure = std::current_exception();
      return -1;
    }
    // The whole block counts as taken, even while it only waits in the piece; a smaller count
    // would make libarchive offer the rest again.
    return static_cast<la_ssize_t>(size);
  }

  // Sends the last piece, which is usually short of piece_size and so was never sent by
  // write_callback.
  static int close_callback(struct archive* /*writer*/, void* self) {
    auto& output = *static_cast<Output*>(self);
    if (output.failure) {
      return ARCHIVE_FATAL;
    }
    try {
      output.hand_over();
    } catch (...) {
      output.failure = std::current_exception();
      return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
  }

  void hand_over() {
    // The sink is never called with an empty piece. Clearing keeps the vector's capacity, so the
    // next piece needs no new allocation.
    if (!piece.empty()) {
      (*sink)(piece);
      piece.clear();
    }
  }
};

// One archive being written: construct it, call entry() for each file, then close() once.
// libarchive holds the address of output_, so the object must stay where it was built, and the
// caller's sink must outlive it.
class Export {
 public:
  Export(OutputKind kind, const ExportOptions& options, const Sink& sink)
      : options_(options), writer_(archive_write_new()) {
    output_.sink = &sink;
    if (!writer_) {
      throw Error("export", std::make_error_code(std::errc::not_enough_memory));
    }
    // Format, filter and option have to be set before the open below; the zip option also needs
    // its format chosen first.
    check(set_format(kind));
    check(add_compression(kind.compression));
    // Zip compresses inside each entry, not around the whole archive, so its kind says
    // Compression::none and the choice is made here.
    if (kind.format == Format::zip) {
      check(archive_write_set_format_option(writer_.get(), "zip", "compression",
                                            options.store ? "store" : "deflate"));
    }
    // A piece can stand one byte short of a mebibyte when a block arrives; the extra 64 KiB lets
    // that block fit without reallocating.
    output_.piece.reserve(Output::piece_size + std::size_t{64} * 1024);
    check(archive_write_open2(writer_.get(), &output_, nullptr, &Output::write_callback,
                              &Output::close_callback, nullptr));
  }

  void entry(const Archive& archive, const Entry& entry, std::span<unsigned char> buffer) {
    const ArchiveEntry header(archive_entry_new());
    // A name of UTF-8 (one its text is the same bytes as) is said to be so:
    // zip flags it, pax says it. Any other is stored as its bytes, unflagged.
    const bool utf8 = name_text(entry.name) == entry.name;
    // An optional, so that it lasts through the header's writing and can still end before the
    // entry's bytes are read.
    std::optional<platform::Utf8Text> as_utf8;
    if (utf8) {
      as_utf8.emplace();
      archive_entry_set_pathname_utf8(header.get(), entry.name.c_str());
    } else {
      archive_entry_set_pathname(header.get(), entry.name.c_str());
    }
    archive_entry_set_filetype(header.get(), AE_IFREG);
    archive_entry_set_perm(header.get(), 0644);
    // Needed before the header is written: tar and cpio store the size ahead of the bytes.
    archive_entry_set_size(header.get(), entry.size);
    archive_entry_set_mtime(header.get(), options_.time, 0);
    archive_entry_set_uid(header.get(), 0);
    archive_entry_set_gid(header.get(), 0);
    check(archive_write_header(writer_.get(), header.get()));
    as_utf8.reset();
    // An empty entry skips the loop and is a header alone. Each read starts where the last one
    // ended, so a short read is fine, but one of 0 bytes before the size is reached throws.
    for (std::uint64_t done = 0; done < entry.size;) {
      const std::size_t got = archive.read(entry, done, buffer.data(), buffer.size());
      if (got == 0) {
        throw Error(entry.name, "cut short: the archive ends inside its bytes");
      }
      // This returns a byte count, not a status, so it is tested for a negative here instead of
      // through check().
      if (archive_write_data(writer_.get(), buffer.data(), got) < 0) {
        fail();
      }
      done += got;
    }
    check(archive_write_finish_entry(writer_.get()));
  }

  // libarchive's close does not always pass on its client's failure: the
  // last piece's is looked at here.
  void close() {
    check(archive_write_close(writer_.get()));
    if (output_.failure) {
      std::rethrow_exception(output_.failure);  // kept: later calls write nothing
    }
  }

 private:
  int set_format(OutputKind kind) {
    switch (kind.format) {
      case Format::tar:
        return archive_write_set_format_pax_restricted(writer_.get());
      case Format::zip:
        return archive_write_set_format_zip(writer_.get());
      case Format::seven_zip:
        return archive_write_set_format_7zip(writer_.get());
      case Format::cpio:
        return archive_write_set_format_cpio_newc(writer_.get());
    }
    return ARCHIVE_FATAL;
  }

  int add_compression(Compression compression) {
    switch (compression) {
      case Compression::none:
        return ARCHIVE_OK;
      case Compression::gzip:
        return archive_write_add_filter_gzip(writer_.get());
      case Compression::bzip2:
        return archive_write_add_filter_bzip2(writer_.get());
      case Compression::xz:
        return archive_write_add_filter_xz(writer_.get());
      case Compression::zstd:
        return archive_write_add_filter_zstd(writer_.get());
    }
    return ARCHIVE_FATAL;
  }

  // libarchive's failures are the more negative codes: ARCHIVE_WARN (-20) passes, ARCHIVE_FAILED
  // (-25) and ARCHIVE_FATAL (-30) throw.
  void check(int result) {
    if (result < ARCHIVE_WARN) {
      fail();
    }
  }

  // The sink's own exception goes first, with its type intact; libarchive's words would only say
  // that the write failed.
  [[noreturn]] void fail() {
    if (output_.failure) {
      std::rethrow_exception(output_.failure);  // kept: later calls write nothing
    }
    const char* words = archive_error_string(writer_.get());
    throw Error("export", words != nullptr ? words : "libarchive could not write it");
  }

  // (The output outlives the writer, whose release still writes to it.)
  Output output_;
  ExportOptions options_;
  ArchiveWriter writer_;
};

}  // namespace

// Matches the whole word in any case: "TGZ" gives tar with gzip, while ".tgz" with its dot gives
// nothing.
std::optional<OutputKind> kind_named(std::string_view word) {
  const std::string low = lowered(word);
  const auto* found = std::find_if(kinds.begin(), kinds.end(),
                                   [&](const KindWord& kind) { return kind.word == low; });
  return found == kinds.end() ? std::nullopt : std::optional(found->kind);
}

std::optional<OutputKind> kind_of_path(std::string_view path) {
  const std::string low = lowered(path);
  // The longest suffix first: "x.tar.gz" is tar.gz, not gz.
  std::optional<OutputKind> found;
  std::size_t longest = 0;
  for (const KindWord& kind : kinds) {
    const std::size_t size = kind.word.size() + 1;  // with its dot
    // Something must stand before the dot: "a.zip" has 5 characters against a size of 4 and
    // matches, ".zip" has 4 and does not. The dot itself is checked so that "myzip" is no zip.
    if (low.size() > size && low.ends_with(kind.word) && low[low.size() - size] == '.' &&
        size > longest) {
      found = kind.kind;
      longest = size;
    }
  }
  return found;
}

std::string kind_words() {
  std::string words;
  std::vector<OutputKind> named;
  for (const KindWord& kind : kinds) {
    // Later words for a kind already named are passed over, so "tgz" and "pax" do not appear. The
    // table's order is the list's order: "tar, tar.gz, tar.bz2" and so on.
    if (std::find(named.begin(), named.end(), kind.kind) != named.end()) {
      continue;
    }
    named.push_back(kind.kind);
    words += (words.empty() ? "" : ", ") + std::string(kind.word);
  }
  return words;
}

// An index listed twice is written and counted twice. An empty list reports no progress but still
// closes a valid archive without entries.
void export_entries(const Archive& archive, const std::vector<std::uint32_t>& entries,
                    OutputKind kind, const ExportOptions& options, const Sink& sink,
                    const ProgressHandler& progress) {
  Progress total{.entries = entries.size()};
  for (const std::uint32_t index : entries) {
    total.bytes += archive.entry(index).size;
  }
  Export out(kind, options, sink);
  std::vector<unsigned char> buffer(std::size_t{256} * 1024);
  Progress done;
  for (const std::uint32_t index : entries) {
    const Entry entry = archive.entry(index);
    out.entry(archive, entry, buffer);
    // Counts the entries' own sizes, not the output's; some of those bytes may still wait in
    // libarchive or in the piece.
    done = {done.entries + 1, done.bytes + entry.size};
    if (progress) {
      progress(done, total);
    }
  }
  // Called explicitly because the archive's end and the last piece are written here, and a failure
  // in them has to reach the caller.
  out.close();
}

}  // namespace tovrik::convert
