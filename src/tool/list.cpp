// tovrik-tool list: a table of the entries and their fates, or one JSON
// document with the same facts.
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "program/terminal_text.hpp"
#include "tovrik/listing.hpp"
#include "tovrik/names.hpp"

namespace tovrik::tool {

namespace {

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
  const FateCounts counts = count_fates(entries);
  document["summary"] = {{"entries", entries.size()},   {"written", counts.written},
                         {"replaced", counts.replaced}, {"skipped", counts.skipped},
                         {"lost", counts.lost},         {"special", counts.special}};
  // A path that is not valid UTF-8 shows U+FFFD where its bytes are not.
  out << program::escape_json_controls(
             document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
      << '\n';
}

void write_table(const std::vector<Classified>& entries, const Console& console) {
  console.out << listing_heading();
  for (const Classified& c : entries) {
    console.out << listing_row(c, console.shown(c.entry.name));
  }
  console.out << listing_summary(entries);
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
