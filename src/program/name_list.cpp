/*
 * Reads the whole list into memory before splitting it, so a failed read yields no names at all.
 * NUL-ended lists are split here at each NUL; line-based ones go to the format decoder, which
 * hands back either names or a bad line's number. Read failures and bad lines leave as Error
 * carrying the list's name.
 */
#include "program/name_list.hpp"

#include <algorithm>
#include <array>

#include "format/name_list_decoding.hpp"
#include "platform/file.hpp"
#include "tovrik/error.hpp"
#include "tovrik/names.hpp"

namespace tovrik::program {

namespace {

// A list file's bytes, read from its start to its end ("-": standard input),
// whatever it is: a file, a FIFO, a pipe.
std::string read_whole(const std::string& list) {
  std::error_code error;
  platform::File file;
  if (list != "-") {
    const platform::Path path = platform::path_from_display(list);
    check_openable_path(path);
    file = platform::open_for_reading(path, error);
    if (!file.is_open()) {
      throw Error(list, error);
    }
  }
  std::string text;
  std::array<unsigned char, std::size_t{64} * 1024> chunk{};
  for (;;) {
    // A file that is not open can only mean "-" here, since a failed open has already thrown.
    const platform::IoResult got =
        file.is_open() ? platform::read_next(file, chunk) : platform::read_standard_input(chunk);
    if (got.error) {
      throw Error(list, got.error);
    }
    // Only zero bytes ends the loop; a short read, common on pipes, does not.
    if (got.bytes == 0) {
      return text;
    }
    text.append(reinterpret_cast<const char*>(chunk.data()), got.bytes);
  }
}

}  // namespace

std::vector<std::string> read_name_list(const std::string& list, bool null_ended) {
  if (null_ended) {
    const std::string text = read_whole(list);
    std::vector<std::string> names;
    for (std::size_t from = 0; from < text.size();) {
      // A last name without its NUL still counts: in "a\0bc" the second find gives npos, so end
      // becomes 4 and from 5, which ends the loop.
      const std::size_t end = std::min(text.find('\0', from), text.size());
      if (end > from) {  // empty names are skipped, as empty lines are
        names.push_back(platform::display(platform::entry_path(text.substr(from, end - from))));
      }
      from = end + 1;
    }
    return names;
  }
  const std::optional<format::ListCodePage> code_page = platform::list_code_page(list == "-");
  format::NameList read =
      format::read_name_list(read_whole(list), platform::file_name_rules().is_windows(),
                             code_page ? &*code_page : nullptr);
  if (read.bad_line != 0) {
    throw Error(list, "line " + std::to_string(read.bad_line) + " " + read.problem);
  }
  return std::move(read.names);
}

}  // namespace tovrik::program
