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
#include "tovrik/words.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::tool {

// Gathers one set of files and folders, with those of the list file after them. Every path left
// out is named first; only then does an unfit one, unless skip_unfit is set, make the result
// nullopt. Paths left out for other reasons are named but do not fail the run.
std::optional<Gathered> gather(const PackRequest& request, const Console& console) {
  const auto as_path = [](const std::string& given) { return program::path_of(given); };
  std::vector<std::filesystem::path> paths(request.files.size());
  std::transform(request.files.begin(), request.files.end(), paths.begin(), as_path);
  if (!request.list.empty()) {
    const std::vector<std::string> listed =
        program::read_name_list(request.list, request.list_null_ended);
    std::transform(listed.begin(), listed.end(), std::back_inserter(paths), as_path);
    // Checked only when a list was given, and after joining: an empty list is accepted if FILEs
    // were named beside it.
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
    console.fail(out.path, left_out_words(out, request.skip_unfit));
    unfit += out.unfit ? 1 : 0;
  }
  if (unfit > 0 && !request.skip_unfit) {
    return std::nullopt;  // each is named; nothing is written
  }
  return found;
}

// "@old" is foreign; "@" alone is an ordinary file name, and so is "./@old", which begins with a
// dot.
bool is_foreign(std::string_view operand) { return operand.size() > 1 && operand[0] == '@'; }

// Splits the operands at each foreign one and keeps their order: a b @x c makes three parts, the
// files of a and b, those of x, and those of c. An unfit file does not stop the loop, so the later
// operands' problems are named as well before nullopt is returned.
std::optional<Packing> gather_packing(const PackRequest& request, const Console& console) {
  Packing packing;
  bool unfit = false;
  PackRequest run = request;  // each run of FILEs and folders, as gather takes it
  run.files.clear();
  run.list.clear();
  const auto gather_run = [&](bool last) {
    // The list joins only the last run, so it is read once and its files follow all the operands.
    if (last) {
      run.list = request.list;
    }
    if (run.files.empty() && run.list.empty()) {
      return;
    }
    std::optional<Gathered> found = gather(run, console);
    // Emptied even when gather failed, or the next run would take the same files again.
    run.files.clear();
    if (!found) {
      unfit = true;
      return;
    }
    // Counted before the next line moves the files away.
    packing.count += found->files.size();
    packing.parts.push_back({.files = std::move(found->files), .foreign = std::nullopt});
  };
  for (const std::string& operand : request.files) {
    if (!is_foreign(operand)) {
      run.files.push_back(operand);
      continue;
    }
    gather_run(false);
    ForeignFiles foreign = read_foreign(operand.substr(1), request, console);
    unfit = unfit || (foreign.unfit > 0 && !request.skip_unfit);
    packing.count += foreign.count;
    packing.parts.push_back({.files = {}, .foreign = std::move(foreign)});
  }
  gather_run(true);
  if (unfit) {
    return std::nullopt;  // each is named; nothing is written
  }
  return packing;
}

// Adds the parts in operand order. A part holds either files or a foreign archive's, so one of the
// two steps does nothing.
void Packing::add_to(Writer& writer) const {
  for (const Part& part : parts) {
    for (const FoundFile& file : part.files) {
      writer.add_file(file);
    }
    if (part.foreign) {
      part.foreign->add_to(writer);
    }
  }
}

// Clears away temporaries left by earlier runs, naming each, before giving the options for the
// commit.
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

// The callbacks hold packed and console by reference, so both must outlive the commit that uses
// these options. Without verbose, packed stays empty and list_packed prints nothing.
Writer::CommitOptions commit_options(const PackRequest& request, const Console& console,
                                     std::vector<std::string>& packed) {
  Writer::CommitOptions options{.threads = request.jobs};
  if (request.verbose) {
    options.packed = [&packed](std::string_view name) { packed.emplace_back(name); };
  }
  if (request.skip_unfit) {
    options.leave_out = [&console](const Error& refused) {
      console.fail(refused.subject(), left_out_words(refused));
    };
  }
  return options;
}

// Throws, naming the archive, when the count is refused; otherwise does nothing.
void check_count(const PackRequest& request, std::size_t count) {
  if (const std::optional<Refusal> too_many = count_refusal(count)) {
    throw Error(request.archive, too_many->reason);
  }
}

}  // namespace tovrik::tool
