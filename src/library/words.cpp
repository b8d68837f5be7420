// The listing's words and layout, which tovrik-tool and the Python module
// both show.
#include "tovrik/words.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "format/text_masking.hpp"
#include "tovrik/names.hpp"

namespace tovrik {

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

// A line of the listing holds at most this much before the name.
constexpr std::size_t line_size = 96;

}  // namespace

std::string listing_heading(const Archive::ClassifyOptions& judged) {
  const char* column = judged.run == Archive::ClassifyOptions::Run::unpack ? "UNPACKING HERE"
                       : judged.directory.empty()                          ? "EXTRACTING"
                                                                           : "EXTRACTING INTO DIR";
  std::array<char, line_size> line{};
  static_cast<void>(std::snprintf(line.data(), line.size(), "%5s %11s %11s  %-12s  %s\n", "INDEX",
                                  "OFFSET", "SIZE", "NAME", column));
  return line.data();
}

std::string listing_heading() {
  return listing_heading({.run = Archive::ClassifyOptions::Run::unpack});
}

std::string listing_row(const Classified& classified, std::string_view shown) {
  std::array<char, line_size> line{};
  static_cast<void>(std::snprintf(line.data(), line.size(), "%5u %11d %11d  ",
                                  classified.entry.index, as_listed(classified.entry.offset),
                                  as_listed(classified.entry.size)));
  std::string row = line.data();
  row += shown;
  // Padded by the characters a terminal shows, not by bytes, to the widest name.
  row.append(max_name_size - std::min(max_name_size, format::character_count(shown)), ' ');
  row += "  " + describe(classified) + '\n';
  return row;
}

std::string listing_summary(const std::vector<Classified>& entries) {
  const FateCounts counts = count_fates(entries);
  std::string line =
      std::to_string(entries.size()) + (entries.size() == 1 ? " entry: " : " entries: ") +
      std::to_string(counts.written) + " written, " + std::to_string(counts.replaced) +
      " replaced, " + std::to_string(counts.skipped) + " skipped, " + std::to_string(counts.lost) +
      " lost";
  if (counts.special > 0) {
    line += ", " + std::to_string(counts.special) + " to a FIFO or a device";
  }
  return line + '\n';
}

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
  std::string shown(text);
  format::mask_for_terminal(shown);
  return shown;
}

}  // namespace tovrik
