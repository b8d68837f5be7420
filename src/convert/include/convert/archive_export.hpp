// An archive's entries written out as another format (tovrik-tool export):
// tar (pax), zip (deflated or stored), 7z or cpio, each optionally
// compressed, through libarchive.
//
//   const tovrik::Archive archive("game.arc");
//   tovrik::ReplacingFile out("game.zip");
//   convert::export_entries(archive, picked, *convert::kind_of_path("game.zip"),
//                           {}, [&](auto bytes) { out.write(bytes.data(), bytes.size()); });
//   out.commit();
//
// Every call here may be made from many threads at once, each on its own
// output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovrik/archive.hpp"
#include "tovrik/progress.hpp"

namespace tovrik::convert {

enum class Format : std::uint8_t { tar, zip, seven_zip, cpio };
enum class Compression : std::uint8_t { none, gzip, bzip2, xz, zstd };

struct OutputKind {
  Format format = Format::tar;
  Compression compression = Compression::none;
  friend bool operator==(const OutputKind&, const OutputKind&) = default;
};

// The kind a word names, as --format takes it ("tar", "tar.gz", "tgz",
// "zip", "7z", "cpio", ...), or a path's suffix ("out.tar.xz"), compared
// without case; nothing for another.
std::optional<OutputKind> kind_named(std::string_view word);
std::optional<OutputKind> kind_of_path(std::string_view path);
// The words kind_named takes, for help and messages: "tar, tar.gz, ...".
std::string kind_words();

struct ExportOptions {
  // Zip only: entries stored as they are rather than deflated.
  bool store = false;
  // Each entry's modification time, in seconds since 1970 (the archive's).
  std::int64_t time = 0;
};

// Receives the output's bytes in order; throws tovrik::Error to stop.
using Sink = std::function<void(std::span<const unsigned char> bytes)>;

// Writes `entries` of the archive (indexes, in the order given) to `sink` as
// `kind`: each a regular file under its name, mode 0644, owned by user and
// group 0, at options.time. Throws Error naming the entry when its bytes
// cannot be read whole, and what the sink throws; what went to the sink
// before is then no whole archive. progress hears of entries and bytes
// written.
void export_entries(const Archive& archive, const std::vector<std::uint32_t>& entries,
                    OutputKind kind, const ExportOptions& options, const Sink& sink,
                    const ProgressHandler& progress = {});

}  // namespace tovrik::convert
