// tovrik-tool create: a new archive from files, named on the command line or
// listed one per line in a file.
#include <array>
#include <string>

#include "commands.hpp"
#include "format/name_list.hpp"
#include "platform/file.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

namespace {

// A list file's bytes ("-": standard input), or an Error naming it with why.
std::string read_whole(const std::string& list) {
  std::error_code error;
  platform::File file;
  if (list != "-") {
    file = platform::open_for_reading(platform::path_from_display(list), error);
    if (!file.is_open()) {
      throw Error(list, error);
    }
  }
  std::string text;
  std::array<unsigned char, std::size_t{64} * 1024> chunk{};
  for (;;) {
    const platform::IoResult got = file.is_open() ? platform::read_at(file, chunk, text.size())
                                                  : platform::read_standard_input(chunk);
    if (got.error) {
      throw Error(list, got.error);
    }
    if (got.bytes == 0) {
      return text;
    }
    text.append(reinterpret_cast<const char*>(chunk.data()), got.bytes);
  }
}

// The names in a list file (format::read_name_list says how it is read), as
// the command line would give them.
std::vector<std::string> read_list(const std::string& list) {
  format::NameList read =
      format::read_name_list(read_whole(list), platform::file_name_rules().is_windows());
  if (read.bad_line != 0) {
    throw Error(list, "line " + std::to_string(read.bad_line) + " " + std::string(read.problem));
  }
  return std::move(read.names);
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
