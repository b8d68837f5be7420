// create's @IN and export, through the convert library (libarchive).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "commands.hpp"
#include "convert/archive_export.hpp"
#include "convert/foreign_archive.hpp"
#include "program/command_line.hpp"
#include "program/streams.hpp"
#include "tovrik/replacing_file.hpp"
#include "tovrik/words.hpp"

namespace tovrik::tool {

namespace {

// The archive's last write, in seconds since 1970: each exported entry's
// time (an archive read from standard input has none; now, then).
std::int64_t time_of(const std::string& archive) {
  std::error_code error;
  const auto written = std::filesystem::last_write_time(program::path_of(archive), error);
  // A failed lookup sets the error code instead of throwing, so a path with no readable time falls
  // to the clock. to_sys is needed because file_clock may count from another epoch than 1970.
  const auto when =
      error ? std::chrono::system_clock::now() : std::chrono::file_clock::to_sys(written);
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

// OUT's kind: --format's, else its suffix's; standard output is tar.
std::optional<convert::OutputKind> kind_of(const ExportRequest& request, const Console& console) {
  if (!request.format.empty()) {
    // The message for an unknown name is printed here, so the caller has only to turn the empty
    // result into status_usage.
    const std::optional<convert::OutputKind> named = convert::kind_named(request.format);
    if (!named) {
      console.fail("--format",
                   "no format " + request.format + " (one of " + convert::kind_words() + ")");
    }
    return named;
  }
  if (request.out == "-") {
    return convert::OutputKind{};
  }
  const std::optional<convert::OutputKind> by_suffix = convert::kind_of_path(request.out);
  if (!by_suffix) {
    console.fail(request.out,
                 "its suffix names no format (name it .tar, .zip, .7z, .cpio, ... "
                 "or use --format)");
  }
  return by_suffix;
}

// Standard output failed: main names it, once.
struct OutputFailed {};

}  // namespace

std::string export_format_words() { return convert::kind_words(); }

ForeignFiles read_foreign(const std::string& in, const PackRequest& request,
                          const Console& console) {
  // Shared, since the add_to closure below outlives this call: create runs it later, once its
  // Writer exists, and the closure's copy keeps the archive alive until then.
  auto foreign = std::make_shared<convert::ForeignArchive>(
      program::path_of(in), convert::ForeignOptions{.excludes = request.excludes.all()});
  ForeignFiles found{.count = foreign->file_count(), .unfit = 0, .add_to = {}};
  for (const LeftOut& out : foreign->left_out()) {
    console.fail(out.path, left_out_words(out, request.skip_unfit));
    // Each file left out is named, but only those marked unfit are counted.
    found.unfit += out.unfit ? 1 : 0;
  }
  found.add_to = [foreign](Writer& writer) { foreign->add_to(writer); };
  return found;
}

int export_archive(const ExportRequest& request, const Console& console) {
  const std::optional<convert::OutputKind> kind = kind_of(request, console);
  if (!kind) {
    return status_usage;
  }
  // Decided before OUT is opened: --store with an OUT of x.tar ends in status_usage with nothing
  // read or written.
  if (request.store && kind->format != convert::Format::zip) {
    console.fail("--store", "only a zip stores its entries: OUT is no zip");
    return status_usage;
  }
  const bool to_output = request.out == "-";
  // Stays empty for standard output; the sink and the final commit both go by that.
  std::optional<ReplacingFile> file;
  if (!to_output) {  // refused before the archive is read
    file.emplace(program::path_of(request.out));
  }
  const Archive archive = open_archive(request.archive);
  bool failed = false;
  std::vector<std::uint32_t> written;
  // Entries a, b, a at indexes 0, 1, 2 give written = {1, 2}: the first a is replaced and passed
  // over in silence. An entry with any other fate is reported and makes the exit status 1, yet the
  // rest are still exported.
  for (const Classified& c : archive.classify(Archive::ClassifyOptions{})) {
    if (c.fate == Fate::written) {
      written.push_back(c.entry.index);
    } else if (c.fate != Fate::replaced) {  // a later entry of its name is exported
      console.fail(c.entry.name, c.reason);
      failed = true;
    }
  }
  if (const std::optional<Error> problem = archive.table_problem()) {
    console.report(problem->what());
    failed = true;
  }
  // Must outlive said, which keeps a pointer to it.
  program::ProgressLine line = console.progress_line();
  const Console said = console.showing(line);
  const convert::Sink sink = [&](std::span<const unsigned char> bytes) {
    if (file) {
      file->write(bytes.data(), bytes.size());
      return;
    }
    said.before_output();
    said.out.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    // A stream records a failed write without throwing by default, so it is checked after each
    // block; the throw ends the export at the first failure.
    if (!said.out) {
      throw OutputFailed{};
    }
  };
  try {
    convert::export_entries(archive, written, *kind,
                            {.store = request.store, .time = time_of(request.archive)}, sink,
                            line.handler());
  } catch (const OutputFailed&) {
    return status_problem;  // main names the failed output once
  }
  // Reached only when export_entries returned normally, so an export cut short by an exception is
  // never committed. On standard output, bytes still buffered can fail as late as this flush.
  if (file) {
    file->commit();
  } else if (program::flush_and_check(console.out)) {
    return status_problem;  // main names the failed output once
  }
  if (request.verbose) {
    for (const std::uint32_t index : written) {
      said.list_name(archive.name_of(index), to_output);
    }
  }
  // Status 1 may therefore come with a complete OUT that lacks just the entries reported above.
  return failed ? status_problem : status_success;
}

}  // namespace tovrik::tool
