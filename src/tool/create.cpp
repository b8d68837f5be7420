// tovrik-tool create: a new archive from files, named on the command line or
// listed one per line in a file.
#include <fstream>
#include <iostream>
#include <string>

#include "commands.hpp"
#include "platform/file.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

namespace {

// The names in a list file, one per line ("-": standard input). A line ends
// in "\n" or "\r\n"; every other byte, spaces included, belongs to the name.
std::vector<std::string> read_list(const std::string& list) {
  std::ifstream file;
  if (list != "-") {
    file.open(platform::path_from_display(list), std::ios::binary);
    if (!file) {
      throw Failure{list, "cannot be read"};
    }
  }
  std::istream& in = list == "-" ? std::cin : file;
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    names.push_back(std::move(line));
  }
  if (in.bad()) {
    throw Failure{list, "cannot be read"};
  }
  return names;
}

}  // namespace

int create(const CreateRequest& request, const Console& /*console*/) {
  std::vector<std::string> files = request.files;
  if (!request.list.empty()) {
    const std::vector<std::string> listed = read_list(request.list);
    files.insert(files.end(), listed.begin(), listed.end());
  }
  if (files.empty()) {
    throw Failure{request.archive, "no FILE given"};
  }
  Writer writer(platform::path_from_display(request.archive));
  for (const std::string& file : files) {
    writer.add_file(platform::path_from_display(file));
  }
  writer.commit();
  return status_success;
}

}  // namespace tovrik::tool
