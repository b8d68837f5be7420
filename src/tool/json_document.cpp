/*
 * Turns classified entries and an archive's state into JSON whose keys keep the order they are set
 * in, and prints the result as text. A caller first makes one object per entry it wants shown,
 * then passes those with the classified entries to be counted to get the archive's object. It may
 * add keys of its own to either before handing the whole to write_document, the one step that
 * writes anything.
 */
#include "json_document.hpp"

#include "program/terminal_text.hpp"
#include "tovrik/names.hpp"
#include "tovrik/words.hpp"

namespace tovrik::tool {

namespace {

// Two digits a byte, high half first: 0xE9 gives "e9". The cast comes before the shift because a
// plain char may be signed, and a negative value would index outside digits.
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

}  // namespace

nlohmann::ordered_json entry_document(const Classified& c) {
  const Entry& e = c.entry;
  // A list of key and value pairs becomes a JSON object. replaced_by is always there, null when no
  // entry replaces this one, so a reader need not test for the key.
  return {
      {"index", e.index},
      {"name", name_text(e.name)},
      {"name_hex", as_hex(e.name)},
      {"offset", as_listed(e.offset)},
      {"size", as_listed(e.size)},
      {"start", e.start},
      {"present", e.present},
      {"outcome", fate_word(c.fate)},
      {"replaced_by", c.replaced_by ? nlohmann::ordered_json(*c.replaced_by) : nullptr},
  };
}

nlohmann::ordered_json archive_document(const LookRequest& request, const Archive& archive,
                                        const std::vector<nlohmann::ordered_json>& shown,
                                        const std::vector<Classified>& counted) {
  nlohmann::ordered_json document;
  document["archive"] = request.archive;
  document["run"] = request.unpacker ? "unpack" : "extract";
  // Null for an unpack run even if the request holds a directory, and for an extract run that was
  // given none.
  document["directory"] = request.unpacker || request.directory.empty()
                              ? nlohmann::ordered_json(nullptr)
                              : nlohmann::ordered_json(request.directory);
  document["keep"] = request.keep;
  document["table_complete"] = archive.table_complete();
  document["entries"] = shown;
  const FateCounts counts = count_fates(counted);
  // Counts come from counted, not shown, so the summary can cover more entries than the document
  // lists.
  document["summary"] = {{"entries", counted.size()},   {"written", counts.written},
                         {"replaced", counts.replaced}, {"skipped", counts.skipped},
                         {"lost", counts.lost},         {"special", counts.special}};
  return document;
}

void write_document(const nlohmann::ordered_json& document, std::ostream& out) {
  // Without the replace handler, dump throws on a string that is not UTF-8.
  out << program::escape_json_controls(
             document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace))
      << '\n';
}

}  // namespace tovrik::tool
