// What create and update pack: the files and folders given, gathered by the
// library, and every path left out named before anything is written.
#include <optional>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "program/name_list.hpp"
#include "tovrik/names.hpp"

namespace tovrik::tool {

std::optional<Gathered> gather(const PackRequest& request, const Console& console) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& file : request.files) {
    paths.push_back(program::path_of(file));
  }
  if (!request.list.empty()) {
    for (const std::string& listed : program::read_name_list(request.list)) {
      paths.push_back(program::path_of(listed));
    }
    if (paths.empty()) {
      throw Error(request.list, "names no FILE");
    }
  }
  std::vector<std::string> excludes;
  for (const std::string& pattern : request.excludes) {
    excludes.push_back(entry_name_of(program::path_of(pattern)).value_or(pattern));
  }
  if (!request.directory.empty()) {
    check_openable_path(program::path_of(request.directory));
  }
  Gathered found = gather_files(paths, {.directory = program::path_of(request.directory),
                                        .excludes = excludes,
                                        .archive = program::path_of(request.archive)});
  std::size_t unfit = 0;
  for (const LeftOut& out : found.left_out) {
    const bool skipped = out.unfit && request.skip_unfit;
    console.fail(out.path, skipped ? out.reason + "; left out" : out.reason);
    unfit += out.unfit ? 1 : 0;
  }
  if (unfit > 0 && !request.skip_unfit) {
    return std::nullopt;  // each is named; nothing is written
  }
  return found;
}

void check_count(const PackRequest& request, std::size_t count) {
  if (const std::optional<std::string> too_many = count_refusal(count)) {
    throw Error(request.archive, *too_many);
  }
}

}  // namespace tovrik::tool
