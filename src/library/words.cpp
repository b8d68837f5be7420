// The listing's words and layout, which tovrik-tool and the Python module
// both show.
#include "tovrik/words.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

#include "format/text_masking.hpp"
#include "platform/file.hpp"
#include "tovrik/names.hpp"

namespace tovrik {

// Words for one entry's fate, used by both the listing and test_finding. A kept entry or special
// file gives its reason bare; the default adds "skipped: " or "lost: " as is_skipped decides, so a
// fate added later without its own case reads as one of those two.
std::string describe(const Classified& classified) {
  switch (classified.fate) {
    case Fate::written:
      return "written";
    case Fate::replaced:
      return "replaced by entry " + std::to_string(classified.replaced_by.value_or(0));
    case Fate::special_file:
    case Fate::kept:
      return classified.reason;
    default:
      return (is_skipped(classified.fate) ? "skipped: " : "lost: ") + classified.reason;
  }
}

// Each entry raises exactly one counter, so the five add up to entries.size(). A fate that no
// earlier test claims falls through to lost.
FateCounts count_fates(const std::vector<Classified>& entries) {
  FateCounts counts;
  for (const Classified& c : entries) {
    if (c.fate == Fate::written) {
      ++counts.written;
    } else if (c.fate == Fate::replaced) {
      ++counts.replaced;
    } else if (c.fate == Fate::special_file) {
      ++counts.special;
    } else if (is_skipped(c.fate)) {
      ++counts.skipped;
    } else {
      ++counts.lost;
    }
  }
  return counts;
}

namespace {

// What ends the words for a path or file --skip-unfit leaves out.
constexpr std::string_view left_out_mark = "; left out";

// A line of the listing holds at most this much before the name.
constexpr std::size_t line_size = 96;

}  // namespace

// The last column's title follows the run first: the directory is looked at only when the run is
// not an unpack.
std::string listing_heading(const Archive::ClassifyOptions& judged) {
  const char* column = judged.run == Archive::ClassifyOptions::Run::unpack ? "UNPACKING HERE"
                       : judged.directory.empty()                          ? "EXTRACTING"
                                                                           : "EXTRACTING INTO DIR";
  std::array<char, line_size> line{};
  // The widths match those in listing_row, which keeps titles above their columns. The longest
  // heading takes 65 characters, so it fits line_size and the returned length can be ignored.
  static_cast<void>(std::snprintf(line.data(), line.size(), "%5s %11s %11s  %-12s  %s\n", "INDEX",
                                  "OFFSET", "SIZE", "NAME", column));
  return line.data();
}

std::string listing_heading() {
  return listing_heading({.run = Archive::ClassifyOptions::Run::unpack});
}

// Sizes round up, never down: 1025 gives "1.1K", not "1.0K". Below 1024 the plain number is
// returned without a unit.
std::string human_size(std::uint64_t bytes) {
  constexpr std::uint64_t step = 1024;
  if (bytes < step) {
    return std::to_string(bytes);
  }
  std::uint64_t scale = 1;
  for (const char unit : std::string_view("KMGTPE")) {
    scale *= step;
    // With scale at 1024, 10239 makes 9 * 10 + 10 = 100 tenths, which is written "10K" rather than
    // "10.0K". The sums cannot overflow: at the largest scale, 2^60, they stay below 11 * 2^60.
    if (bytes / scale < 10) {  // tenths, rounded up
      const std::uint64_t tenths =
          (bytes / scale) * 10 + ((bytes % scale) * 10 + scale - 1) / scale;
      return tenths < 100 ? std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + unit
                          : "10" + std::string(1, unit);
    }
    // Rounding up can reach 1024 of a unit, which is left to the next one: 1047553 bytes would be
    // 1024K, so the loop goes on and gives "1.0M".
    if (const std::uint64_t whole = bytes / scale + (bytes % scale != 0 ? 1 : 0); whole < step) {
      return std::to_string(whole) + unit;
    }
  }
  return std::to_string(bytes);  // past what 64 bits hold in the last unit: none
}

std::string listing_row(const Classified& classified, std::string_view shown, Sizes sizes) {
  std::array<char, line_size> line{};
  if (sizes == Sizes::human) {
    static_cast<void>(std::snprintf(line.data(), line.size(), "%5u %11d %11s  ",
                                    classified.entry.index, as_listed(classified.entry.offset),
                                    human_size(classified.entry.size).c_str()));
  } else {
    static_cast<void>(std::snprintf(line.data(), line.size(), "%5u %11d %11d  ",
                                    classified.entry.index, as_listed(classified.entry.offset),
                                    as_listed(classified.entry.size)));
  }
  // Only the numbers pass through the fixed buffer; the name and the fate's words are appended to
  // the string, so their length is not bound by line_size.
  std::string row = line.data();
  row += shown;
  // Padded by the characters a terminal shows, not by bytes, to the widest name.
  row.append(max_name_size - std::min(max_name_size, format::character_count(shown)), ' ');
  row += "  " + describe(classified) + '\n';
  return row;
}

std::string listing_summary(const std::vector<Classified>& entries, Sizes sizes) {
  const FateCounts counts = count_fates(entries);
  // Every entry's size counts, whatever its fate, so skipped and lost entries are in the total
  // too. The typed zero makes the sum 64 bits wide; a plain 0 would add up in an int.
  const std::uint64_t total =
      std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                      [](std::uint64_t sum, const Classified& c) { return sum + c.entry.size; });
  std::string line =
      std::to_string(entries.size()) + (entries.size() == 1 ? " entry, " : " entries, ") +
      (sizes == Sizes::human ? human_size(total)
                             : std::to_string(total) + (total == 1 ? " byte" : " bytes")) +
      ": " + std::to_string(counts.written) + " written, " + std::to_string(counts.replaced) +
      " replaced, " + std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.lost) +
      " lost";
  // Named only when there are some; without this the counts shown would not add up to the number
  // of entries.
  if (counts.special > 0) {
    line += ", " + std::to_string(counts.special) + " to a FIFO or a device";
  }
  return line + '\n';
}

// The reason, after the member's name if there is one, then a hint at a way out, then the mark
// when skipping. Something not unfit gets neither hint nor mark.
std::string left_out_words(const LeftOut& out, bool skipping) {
  const std::string member = out.member.empty() ? "" : out.member + ": ";
  if (!out.unfit) {
    return member + out.reason;
  }
  const std::string way_out = [&]() -> std::string {
    if (!out.member.empty()) {  // neither -C nor a new name reaches inside another archive
      const bool limit =
          out.problem == Problem::too_long || out.problem == Problem::entry_too_large;
      return limit && !skipping ? " (use --skip-unfit to pack the rest)" : "";
    }
    const std::filesystem::path given = platform::path_from_display(out.path);
    if (given.has_root_directory()) {
      return " (an absolute path: use -C " + platform::display(given.root_path()) + " " +
             platform::display(given.relative_path()) + ")";
    }
    if (skipping) {
      return "";
    }
    if (out.problem == Problem::too_long) {
      // For dir/name, -C can shorten what is stored by dropping dir; a bare name has no folder to
      // drop, so renaming is offered instead.
      return given.has_parent_path() ? " (use -C to drop a leading folder, or --skip-unfit)"
                                     : " (rename it, or use --skip-unfit)";
    }
    if (out.problem == Problem::entry_too_large) {
      return " (use --skip-unfit to pack the rest)";
    }
    return "";
  }();
  return member + out.reason + way_out + (skipping ? std::string(left_out_mark) : "");
}

std::string left_out_words(const Error& refused) {
  return refused.reason() + std::string(left_out_mark);
}

// Nothing for a written entry, a note for a replaced or kept one, and a problem for any other
// fate, skipped ones included.
std::optional<Finding> test_finding(const Classified& classified) {
  if (classified.fate == Fate::written) {
    return std::nullopt;
  }
  if (classified.fate == Fate::replaced || classified.fate == Fate::kept) {
    return Finding{.words = "note: " + describe(classified), .problem = false};
  }
  // A FIFO or a device too: nothing says what becomes of the bytes.
  return Finding{.words = describe(classified), .problem = true};
}

std::string masked_for_terminal(std::string_view text) {
  // Masking works in place, so it is done on a copy and the caller's text stays as it was.
  std::string shown(text);
  format::mask_for_terminal(shown);
  return shown;
}

}  // namespace tovrik
