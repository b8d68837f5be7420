// tovrik-tool delete: every entry the NAMEs pick taken out of an archive.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

#include "command_options.hpp"
#include "command_table.hpp"
#include "commands.hpp"
#include "program/command_line.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

namespace {

struct RemoveRequest {
  std::string archive;
  NameChoice choice;
  bool verbose = false;
};

Run declare(CLI::App& sub, CommandLine& line) {
  auto request = std::make_shared<RemoveRequest>();
  sub.add_option("ARCHIVE", request->archive, "the archive")->required();
  sub.add_option("NAME", request->choice.names, "the entries' names")->required();
  add_wildcards(sub, request->choice);
  sub.add_flag("-v,--verbose", request->verbose,
               "print each name taken out, once the archive is written");
  add_progress(sub, line);
  return [request](const Console& console) {
    return remove(request->archive, request->choice, request->verbose, console);
  };
}

}  // namespace

const Command& delete_command() {
  static const Command command{"delete", "Take every entry of each NAME out of ARCHIVE", declare};
  return command;
}

int remove(const std::string& archive_path, const NameChoice& choice, bool verbose,
           const Console& console) {
  const std::filesystem::path path = program::path_of(archive_path);
  Writer writer(path, Archive(path));
  const Archive& archive = *writer.base();
  // A name takes out the entries that unpack to its file: on Windows whatever
  // their case, as its file system compares names.
  const Picked picked = pick(archive, choice, console);
  if (picked.missing) {
    return status_problem;  // nothing changes
  }
  std::vector<bool> doomed(archive.entries().size());
  for (const std::uint32_t index : picked.entries) {
    doomed[index] = true;
  }
  for (const Entry& entry : archive.entries()) {
    if (!doomed[entry.index]) {
      writer.carry(entry);
    }
  }
  std::vector<std::string> taken_out;  // read before the commit closes the archive
  if (verbose) {
    std::transform(picked.entries.begin(), picked.entries.end(), std::back_inserter(taken_out),
                   [&](std::uint32_t index) { return archive.entry(index).name; });
  }
  program::ProgressLine line = console.progress_line();
  writer.commit(line.handler());
  const Console said = console.showing(line);
  for (const std::string& name : taken_out) {
    said.list_name(name);
  }
  return status_success;
}

}  // namespace tovrik::tool
