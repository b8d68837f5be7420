// tovrik-tool create: a new archive from files, named on the command line or
// listed one per line in a file.
#include <algorithm>
#include <array>
#include <iostream>
#include <string>
#include <string_view>

#include "commands.hpp"
#include "platform/file.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

namespace {

// A list file's bytes ("-": standard input), or an Error naming it with why.
std::string read_whole(const std::string& list) {
  if (list == "-") {
    std::string text;
    for (std::string line; std::getline(std::cin, line);) {
      text += line + '\n';
    }
    if (std::cin.bad()) {
      throw Error(list, "standard input cannot be read");
    }
    return text;
  }
  std::error_code error;
  const platform::File file = platform::open_for_reading(platform::path_from_display(list), error);
  if (!file.is_open()) {
    throw Error(list, error);
  }
  std::string text;
  std::array<unsigned char, std::size_t{64} * 1024> chunk{};
  for (;;) {
    const platform::IoResult got = platform::read_at(file, chunk, text.size());
    if (got.error) {
      throw Error(list, got.error);
    }
    if (got.bytes == 0) {
      return text;
    }
    text.append(reinterpret_cast<const char*>(chunk.data()), got.bytes);
  }
}

// The names in a list file, one per line. A line ends in "\n" or "\r\n";
// every other byte, spaces included, belongs to the name; empty lines are
// skipped.
std::vector<std::string> read_list(const std::string& list) {
  const std::string text = read_whole(list);
  std::vector<std::string> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) {
      names.emplace_back(line);
    }
  }
  return names;
}

}  // namespace

int create(const CreateRequest& request, const Console& console) {
  if (request.files.empty() && request.list.empty()) {
    console.fail("command line", "create needs a FILE or -T LIST (see tovrik-tool --help)");
    return status_usage;
  }
  std::vector<std::string> files = request.files;
  if (!request.list.empty()) {
    const std::vector<std::string> listed = read_list(request.list);
    files.insert(files.end(), listed.begin(), listed.end());
  }
  if (files.empty()) {
    throw Error(request.list, "names no FILE");
  }
  Writer writer(platform::path_from_display(request.archive));
  for (const std::string& file : files) {
    writer.add_file(platform::path_from_display(file));
  }
  writer.commit();
  return status_success;
}

}  // namespace tovrik::tool
