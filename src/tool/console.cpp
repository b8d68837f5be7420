#include "console.hpp"

#include "program/command_line.hpp"
#include "program/terminal_text.hpp"
#include "tovrik/words.hpp"

namespace tovrik::tool {

std::string Console::shown(std::string_view name) const {
  return out_is_terminal ? program::shown_on_terminal(name) : std::string(name);
}

Console Console::showing(program::ProgressLine& line) const {
  Console with_line = *this;
  with_line.progress = &line;
  return with_line;
}

void Console::before_output() const {
  if (progress != nullptr && out_is_terminal) {
    progress->clear();
  }
}

void Console::fail(std::string_view what, std::string_view reason) const {
  report(std::string(what) + ": " + std::string(reason));
}

void Console::report(std::string_view message) const {
  out.flush();  // keep messages after the output they follow when both share a file
  if (progress != nullptr) {
    progress->clear();
  }
  // Masked only: a message is text already (a path as the command line gave
  // it, a reason), whatever names it quotes.
  err << "tovrik-tool: " + (err_is_terminal ? masked_for_terminal(message) : std::string(message)) +
             '\n';
}

Archive open_archive(const std::string& path) {
  return Archive(program::path_of(path), {.table = Archive::Table::readable});
}

}  // namespace tovrik::tool
