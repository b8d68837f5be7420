// What unpacking does, in the words the programs say it: the fate of an
// entry ("replaced by entry 4", "lost: Permission denied"), the rows and the
// summary of `tovrik-tool list`, and what `test` says of an entry. Every
// surface that shows a listing asks these, so it reads the same everywhere.
//
// Every call here may be made from many threads at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovrik/archive.hpp"
#include "tovrik/gather.hpp"

namespace tovrik {

// What extraction that keeps existing files says of one it kept.
inline constexpr const char* kept_words = "exists; kept";

// What unpacking here does with an entry, in words: "written", "replaced by
// entry 4", "skipped: unsafe name", "lost: Permission denied", "exists;
// kept", or for a FIFO or a device what becomes of the bytes ("a FIFO:
// writing waits for a reader").
std::string describe(const Classified& classified);

// How many entries of a classification each kind of fate has.
struct FateCounts {
  std::size_t written = 0;
  std::size_t replaced = 0;
  std::size_t skipped = 0;
  std::size_t lost = 0;
  std::size_t special = 0;  // to a FIFO or a device
};
FateCounts count_fates(const std::vector<Classified>& entries);

// The listing's heading line, "INDEX      OFFSET ...  EXTRACTING\n", its
// last column named for the run the fates are of: EXTRACTING (into an empty
// directory), EXTRACTING INTO DIR, or UNPACKING HERE (tovrik's). The form
// without options is tovrik's.
std::string listing_heading(const Archive::ClassifyOptions& judged);
std::string listing_heading();
// How the listing shows sizes: as tovrik lists them (the 32 bits as a signed
// number), or for people, as ls -h shows them ("1.5K", "12M": powers of
// 1024, rounded up, one decimal below 10).
enum class Sizes { listed, human };
// A size as Sizes::human shows it: "0" to "1023", then "1.0K" to "1023K",
// "1.0M" and on.
std::string human_size(std::uint64_t bytes);
// An entry's line of the listing: index, offset and size as listed (the size
// as `sizes` says), the name as `shown` (its bytes, or as a terminal is to
// show them) padded to the widest name by the characters a terminal shows,
// then describe().
std::string listing_row(const Classified& classified, std::string_view shown,
                        Sizes sizes = Sizes::listed);
// The line that ends the listing: "3 entries, 1234 bytes: 1 written, 1
// replaced, 0 skipped, 1 lost" (the entries' sizes added up; with
// Sizes::human "1.3K"), and how many go to a FIFO or a device where any do.
std::string listing_summary(const std::vector<Classified>& entries, Sizes sizes = Sizes::listed);

// What creating says of a path it leaves out: its reason, and unless
// `skipping` (--skip-unfit) leaves it out ("; left out" then), the way out:
// for an absolute path, packing it from its root with -C; for a name too
// long, -C to drop a leading folder (or renaming one that has none); for a
// file too large, --skip-unfit. A file inside another archive is named
// first ("maps/levels.bin: name is 15 bytes; at most 12"), and its way out
// is --skip-unfit for either limit.
std::string left_out_words(const LeftOut& out, bool skipping);
// What --skip-unfit says of a file a commit leaves out (Writer's leave_out):
// "REASON; left out".
std::string left_out_words(const Error& refused);

// What `test` says of an entry: nothing for one written in full; a note
// for one a later entry replaces ("note: replaced by entry 4"), which is no
// problem; describe() for every other, which is.
struct Finding {
  std::string words;
  bool problem = false;
};
std::optional<Finding> test_finding(const Classified& classified);

// Text as a terminal is to show it: every byte that could start a control
// code shown as '?', one for one. For names and messages written to a
// terminal; text for a pipe or a file is left as it is.
std::string masked_for_terminal(std::string_view text);

}  // namespace tovrik
