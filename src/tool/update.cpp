// tovrik-tool update: files put back into an archive, each in the place of
// every entry that unpacks to the same file, or appended when there is none.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "command_options.hpp"
#include "command_table.hpp"
#include "commands.hpp"
#include "program/command_line.hpp"
#include "tovrik/update_plan.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

namespace {

Run declare(CLI::App& sub, CommandLine& line) {
  auto request = std::make_shared<PackRequest>();
  add_packing(sub, *request, line);
  sub.get_option("FILE")->required();
  return [request](const Console& console) { return update(*request, console); };
}

}  // namespace

const Command& update_command() {
  static const Command command{
      "update", "Put each FILE back in the place of its entries, or append it", declare};
  return command;
}

int update(const PackRequest& request, const Console& console) {
  const std::filesystem::path path = program::path_of(request.archive);
  std::optional<Archive> base;
  try {
    base.emplace(path);
  } catch (const Error& refused) {
    if (refused.code() != std::errc::no_such_file_or_directory) {
      throw;
    }
    return create(request, console);  // as zip, 7-Zip's a and tar -u make a missing one
  }
  const auto foreign = std::find_if(request.files.begin(), request.files.end(), is_foreign);
  if (foreign != request.files.end()) {
    console.fail(*foreign,
                 "update packs files; another archive's files go in with create "
                 "(a file of this name: ./" +
                     *foreign + ")");
    return status_usage;
  }
  Writer writer(path, std::move(*base));
  std::vector<std::string> packed;
  const Writer::CommitOptions options = prepare(writer, request, console, packed);
  const Archive& archive = *writer.base();
  const std::optional<Gathered> found = gather(request, console);
  if (!found) {
    return status_problem;
  }
  // Where the entries would be unpacked, for the files found there.
  const std::filesystem::path unpacked =
      request.directory.empty() ? std::filesystem::path(".") : program::path_of(request.directory);
  // By entry, the file that replaces it (the first file found for it); the
  // files no entry unpacks to, once each.
  std::map<std::uint32_t, const FoundFile*> replacements;
  std::vector<const FoundFile*> appended;
  std::set<std::string> appended_names;
  for (const FoundFile& file : found->files) {
    const std::vector<std::uint32_t> matches = archive.entries_of_file(file.path, unpacked);
    for (const std::uint32_t index : matches) {
      replacements.try_emplace(index, &file);
    }
    if (matches.empty() && appended_names.insert(file.name).second) {
      appended.push_back(&file);
    }
  }
  check_count(request, archive.entries().size() + appended.size());
  // The files by number, as the plan names them.
  std::vector<const FoundFile*> files;
  UpdatePlan plan(archive);
  for (const Entry& entry : archive.entries()) {
    if (const auto replacing = replacements.find(entry.index); replacing != replacements.end()) {
      plan.replace(entry.index, files.size());  // the entry keeps its name
      files.push_back(replacing->second);
    } else {
      plan.carry(entry.index);
    }
  }
  for (const FoundFile* file : appended) {
    plan.add(file->name, files.size());
    files.push_back(file);
  }
  plan.write_to(writer, [&](Writer& to, const UpdatePlan::Step& step) {
    if (step.kind == UpdatePlan::Step::Kind::replace) {
      to.replace(archive.entry(step.entry), *files[step.source]);
    } else {
      to.add_file(*files[step.source]);
    }
  });
  program::ProgressLine line = console.progress_line();
  writer.commit(options, line.handler());
  list_packed(packed, request, console.showing(line));
  return status_success;
}

}  // namespace tovrik::tool
