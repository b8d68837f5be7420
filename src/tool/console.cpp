#include "console.hpp"

#include "format/terminal_text.hpp"
#include "platform/file.hpp"

namespace tovrik::tool {

std::string Console::shown(std::string_view name) const {
  if (!out_is_terminal) {
    return std::string(name);
  }
  std::string text = platform::terminal_text(name);
  format::mask_for_terminal(text);
  return text;
}

void Console::fail(std::string_view what, std::string_view reason) const {
  report(std::string(what) + ": " + std::string(reason));
}

void Console::report(std::string_view message) const {
  out.flush();  // keep messages after the output they follow when both share a file
  // Masked only: a message is text already (a path as the command line gave
  // it, a reason), whatever names it quotes.
  std::string text(message);
  if (err_is_terminal) {
    format::mask_for_terminal(text);
  }
  err << "tovrik-tool: " + text + '\n';
}

std::string describe(const Classified& classified) {
  if (classified.fate == Fate::written) {
    return "written";
  }
  if (classified.fate == Fate::replaced) {
    return "replaced by entry " + std::to_string(classified.replaced_by.value_or(0));
  }
  return (is_skipped(classified.fate) ? "skipped: " : "lost: ") + classified.reason;
}

std::string entry_label(const Entry& entry) {
  return "entry " + std::to_string(entry.index) + " (" + entry.name + ")";
}

Archive open_archive(const std::string& path) {
  Archive archive(platform::path_from_display(path));
  if (const std::error_code unreadable = archive.table_error(); unreadable) {
    throw Error(path, unreadable);  // a directory, a pipe: no table at all
  }
  return archive;
}

}  // namespace tovrik::tool
