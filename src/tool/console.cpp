#include "console.hpp"

#include "format/terminal_text.hpp"
#include "platform/file.hpp"

namespace tovrik::tool {

std::string Console::shown(std::string_view name, bool on_err) const {
  std::string text(name);
  if (on_err ? err_is_terminal : out_is_terminal) {
    format::mask_for_terminal(text);
  }
  return text;
}

void Console::fail(std::string_view what, std::string_view reason) const {
  report(std::string(what) + ": " + std::string(reason));
}

void Console::report(std::string_view message) const {
  out.flush();  // keep messages after the output they follow when both share a file
  err << "tovrik-tool: " + shown(message, true) + '\n';
}

std::string describe(const Classified& classified) {
  const Entry& entry = classified.entry;
  switch (classified.fate) {
    case Fate::written:
      return "written";
    case Fate::replaced:
      return "replaced by entry " + std::to_string(classified.replaced_by.value_or(0));
    case Fate::empty_name:
      return "skipped: empty name";
    case Fate::unsafe_name:
      return "skipped: unsafe name";
    case Fate::the_archive:
      return "skipped: the archive itself";
    case Fate::unholdable_name:
      return "lost: " + classified.reason;
    case Fate::no_directory:
      return "lost: its directory does not exist";
    case Fate::is_directory:
      return "lost: a directory has this name";
    case Fate::too_large:
      return "lost: size of 2 GiB or more";
    case Fate::beyond_end:
      return "lost: starts beyond the end of the archive";
    case Fate::cut_short:
      return "lost: only " + std::to_string(entry.present) + " of its " +
             std::to_string(entry.size) + " bytes present";
  }
  return "unknown";
}

std::string cut_table(const Archive& archive) {
  return "the table is cut short after " + std::to_string(archive.entries().size()) + " entries";
}

Archive open_archive(const std::string& path) {
  try {
    return Archive(platform::path_from_display(path));
  } catch (const Error& error) {
    throw Failure{path, error.what()};
  }
}

}  // namespace tovrik::tool
