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

void Console::list_name(std::string_view name, bool on_error) const {
  if (on_error) {
    if (progress != nullptr) {
      progress->clear();
    }
    err << (err_is_terminal ? program::shown_on_terminal(name) : std::string(name)) << '\n';
    return;
  }
  before_output();
  out << shown(name) << '\n';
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
  const Archive::Options options{.table = Archive::Table::readable};
  if (path == "-") {
    return Archive::from_stream(path, {}, options);
  }
  // A pipe or a FIFO (/dev/stdin among them) cannot be read at positions: it
  // is kept as it comes, and read so.
  const std::filesystem::path given = program::path_of(path);
  std::error_code ignored;
  const std::filesystem::file_type type = std::filesystem::status(given, ignored).type();
  if (type == std::filesystem::file_type::fifo) {
    return Archive::from_stream(path, given, options);
  }
  return {given, options};
}

}  // namespace tovrik::tool
