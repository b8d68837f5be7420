// tovrik-tool list: a table of the entries and their fates, or one JSON
// document with the same facts.
#include <algorithm>
#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "program/terminal_text.hpp"
#include "tovrik/names.hpp"

namespace tovrik::tool {

namespace {

struct Counts {
  std::size_t written = 0;
  std::size_t replaced = 0;
  std::size_t skipped = 0;
  std::size_t lost = 0;
  std::size_t special = 0;  // to a FIFO or a device
};

Counts count(const std::vector<Classified>& entries) {
  Counts counts;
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

std::string as_hex(std::string_view bytes) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex += digits[byte >> 4U];
    hex += digits[byte & 0x0FU];
  }
  return hex;
}

void write_json(const std::string& archive_path, const Archive& archive,
                const std::vector<Classified>& entries, std::ostream& out) {
  nlohmann::ordered_json document;
  document["archive"] = archive_path;
  document["table_complete"] = archive.table_complete();
  document["entries"] = nlohmann::ordered_json::array();
  for (const Classified& c : entries) {
    const Entry& e = c.entry;
    document["entries"].push_back({
        {"index", e.index},
        {"name", name_text(e.name)},
        {"name_hex", as_hex(e.name)},
        {"offset", as_listed(e.offset)},
        {"size", as_listed(e.size)},
        {"start", e.start},
        {"present", e.present},
        {"outcome", fate_word(c.fate)},
        {"replaced_by", c.replaced_by ? nlohmann::ordered_json(*c.replaced_by) : nullptr},
    });
  }
  const Counts counts = count(entries);
  document["summary"] = {{"entries", entries.size()},   {"written", counts.written},
                         {"replaced", counts.replaced}, {"skipped", counts.skipped},
                         {"lost", counts.lost},         {"special", counts.special}};
  // A path that is not valid UTF-8 shows U+FFFD where its bytes are not.
  out << program::escape_json_controls(
             document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
      << '\n';
}

void write_table(const std::vector<Classified>& entries, const Console& console) {
  std::array<char, 96> line{};
  static_cast<void>(std::snprintf(line.data(), line.size(), "%5s %11s %11s  %-12s  %s\n", "INDEX",
                                  "OFFSET", "SIZE", "NAME", "UNPACKING HERE"));
  console.out << line.data();
  for (const Classified& c : entries) {
    static_cast<void>(std::snprintf(line.data(), line.size(), "%5u %11d %11d  ", c.entry.index,
                                    as_listed(c.entry.offset), as_listed(c.entry.size)));
    std::string name = console.shown(c.entry.name);
    const std::size_t name_column = max_name_size;  // as wide as the longest name
    name.resize(name.size() + name_column - std::min(name_column, program::characters_shown(name)),
                ' ');  // padded by the characters a terminal shows, not by bytes
    console.out << line.data() << name << "  " << describe(c) << '\n';
  }
  const Counts counts = count(entries);
  console.out << entries.size() << (entries.size() == 1 ? " entry: " : " entries: ")
              << counts.written << " written, " << counts.replaced << " replaced, "
              << counts.skipped << " skipped, " << counts.lost << " lost";
  if (counts.special > 0) {
    console.out << ", " << counts.special << " to a FIFO or a device";
  }
  console.out << '\n';
}

}  // namespace

int list(const std::string& archive_path, bool json, const Console& console) {
  const Archive archive = open_archive(archive_path);
  const std::vector<Classified> entries = archive.classify(".");
  if (json) {
    write_json(archive_path, archive, entries, console.out);
  } else {
    write_table(entries, console);
  }
  if (const std::optional<Error> problem = archive.table_problem()) {
    console.report(problem->what());
    return status_problem;
  }
  return status_success;
}

}  // namespace tovrik::tool
