// What create and update pack: the files and folders given, gathered by the
// library, and every path left out named before anything is written.
#include <algorithm>
#include <iterator>
#include <optional>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "program/leftovers.hpp"
#include "program/name_list.hpp"
#include "tovrik/names.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

namespace {

// The words for a path --skip-unfit leaves out.
std::string left_out(const std::string& reason) { return reason + "; left out"; }

// Why a path is left out, and for an absolute one, which no entry can be
// named, the way to pack it: from its root, as -C takes it.
std::string reason_for(const LeftOut& out) {
  const std::filesystem::path given = program::path_of(out.path);
  if (!given.has_root_directory() || !out.unfit) {
    return out.reason;
  }
  return out.reason + " (an absolute path: use -C " + program::text_of(given.root_path()) + " " +
         program::text_of(given.relative_path()) + ")";
}

}  // namespace

std::optional<Gathered> gather(const PackRequest& request, const Console& console) {
  const auto as_path = [](const std::string& given) { return program::path_of(given); };
  std::vector<std::filesystem::path> paths(request.files.size());
  std::transform(request.files.begin(), request.files.end(), paths.begin(), as_path);
  if (!request.list.empty()) {
    const std::vector<std::string> listed =
        program::read_name_list(request.list, request.list_null_ended);
    std::transform(listed.begin(), listed.end(), std::back_inserter(paths), as_path);
    if (paths.empty()) {
      throw Error(request.list, "names no FILE");
    }
  }
  if (!request.directory.empty()) {
    check_openable_path(program::path_of(request.directory));
  }
  Gathered found = gather_files(paths, {.directory = program::path_of(request.directory),
                                        .excludes = request.excludes.all(),
                                        .archive = program::path_of(request.archive)});
  std::size_t unfit = 0;
  for (const LeftOut& out : found.left_out) {
    const bool skipped = out.unfit && request.skip_unfit;
    const std::string reason = reason_for(out);
    console.fail(out.path, skipped ? left_out(reason) : reason);
    unfit += out.unfit ? 1 : 0;
  }
  if (unfit > 0 && !request.skip_unfit) {
    return std::nullopt;  // each is named; nothing is written
  }
  return found;
}

Writer::CommitOptions prepare(const Writer& writer, const PackRequest& request,
                              const Console& console, std::vector<std::string>& packed) {
  for (const std::filesystem::path& removed : writer.remove_abandoned_temporaries()) {
    console.report(program::removed_leftover(removed));
  }
  return commit_options(request, console, packed);
}

void list_packed(const std::vector<std::string>& packed, const PackRequest& request,
                 const Console& console) {
  for (const std::string& name : packed) {
    console.list_name(name, request.archive == "-");
  }
}

Writer::CommitOptions commit_options(const PackRequest& request, const Console& console,
                                     std::vector<std::string>& packed) {
  Writer::CommitOptions options{.threads = request.jobs};
  if (request.verbose) {
    options.packed = [&packed](std::string_view name) { packed.emplace_back(name); };
  }
  if (request.skip_unfit) {
    options.leave_out = [&console](const Error& refused) {
      console.fail(refused.subject(), left_out(refused.reason()));
    };
  }
  return options;
}

void check_count(const PackRequest& request, std::size_t count) {
  if (const std::optional<Refusal> too_many = count_refusal(count)) {
    throw Error(request.archive, too_many->reason);
  }
}

}  // namespace tovrik::tool
