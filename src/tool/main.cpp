// tovrik-tool: what else people do with an archive besides unpacking it here.
//
//   tovrik-tool list ARCHIVE [--json] [NAME...]   every entry and what unpacking here does with it
//   tovrik-tool test ARCHIVE [--json] [NAME...]   only the problems; 0 when all would be written
//   tovrik-tool extract ARCHIVE [-C DIR | -O] [-k] [-v] [NAME...]
//   tovrik-tool create ARCHIVE [-C DIR] [FILE...] [-T LIST]   a new archive
//   tovrik-tool update ARCHIVE [-C DIR] FILE...   files put back in their entries' places
//   tovrik-tool delete ARCHIVE NAME...     entries taken out
//   (NAMEs are patterns with --wildcards; create, update and extract take --exclude)
//   tovrik-tool mount ARCHIVE DIR [-f] [--write] [-o nonempty]
//                                          the archive as a folder (where FUSE is)
//   tovrik-tool unmount DIR                 and back, once its changes are written
//
// The command line is parsed here with CLI11; each subcommand lives in a file
// of its own. Exit status: 0 success, 1 a problem found or a failure, 2 a
// malformed command line.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <vector>

#include "commands.hpp"
#include "program/command_line.hpp"
#include "program/streams.hpp"
#include "version.hpp"

namespace {

using namespace tovrik;

// Help and version text that cannot be written fails the run, as any output does.
int finish(int status, const tool::Console& console) {
  if (const std::error_code error = program::flush_and_check(console.out); error) {
    console.fail("standard output", error.message());
    return tool::status_problem;
  }
  return status;
}

int run(std::vector<std::string> args, const tool::Console& console) {
  CLI::App app{"Lists, tests, extracts, creates, updates and deletes from tovrik archives.",
               "tovrik-tool"};
  app.allow_windows_style_options(false);  // a path that begins with '/' is a path everywhere
  app.set_version_flag("--version", "tovrik-tool " + std::string(tovrik::version));
  app.require_subcommand(1);

  // Options that several subcommands take, each with the same words.
  const auto add_wildcards = [](CLI::App* sub, tool::NameChoice& choice) {
    sub->add_flag("--wildcards", choice.wildcards,
                  "NAMEs are shell patterns (*, ?, [...]; / only by itself)");
  };
  const auto add_excludes = [](CLI::App* sub, std::vector<std::string>& excludes) {
    sub->add_option("--exclude", excludes, "leave out names PATTERN matches (repeatable)")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
  };
  const auto add_jobs = [](CLI::App* sub, unsigned& jobs, const std::string& what) {
    sub->add_option("-j,--jobs", jobs,
                    what + " (default, or 0: the processors here, at most 8; 1: one)")
        ->type_name("N")
        ->check(CLI::Range(0U, Archive::most_threads));
  };
  program::ProgressChoice progress = program::ProgressChoice::automatic;
  const auto add_progress = [&progress](CLI::App* sub) {
    CLI::Option* shown = sub->add_flag_callback(
        "--progress", [&progress] { progress = program::ProgressChoice::shown; },
        "show how far it has come on standard error, wherever that goes");
    CLI::Option* hidden = sub->add_flag_callback(
        "--no-progress", [&progress] { progress = program::ProgressChoice::hidden; },
        "show no progress, also on a terminal");
    shown->excludes(hidden);
  };
  const auto add_packing = [&](CLI::App* sub, tool::PackRequest& pack) {
    sub->add_option("ARCHIVE", pack.archive, "the archive")->required();
    sub->add_option("FILE", pack.files,
                    "the files, in order, named as given; a folder: every file below it");
    sub->add_option("-C,--directory", pack.directory, "take the FILEs relative to DIR")
        ->type_name("DIR");
    add_excludes(sub, pack.excludes);
    sub->add_flag("--skip-unfit", pack.skip_unfit,
                  "pack the rest when a path cannot become an entry, naming it");
    add_jobs(sub, pack.jobs, "read the files on N threads");
    add_progress(sub);
  };

  tool::LookRequest look;
  CLI::App* list =
      app.add_subcommand("list", "List every entry and what unpacking here does with it");
  list->add_option("ARCHIVE", look.archive, "the archive")->required();
  list->add_option("NAME", look.choice.names, "only these entries");
  list->add_flag("--json", look.json, "one JSON document with the same facts");
  CLI::Option* names =
      list->add_flag("--names", look.names_only, "only the names, one per line, in table order")
          ->excludes("--json");
  list->add_flag("-0,--null", look.null_ended,
                 "with --names: each name as it is, ended by a NUL byte, not a line feed")
      ->needs(names);
  add_wildcards(list, look.choice);

  CLI::App* test =
      app.add_subcommand("test", "Say only the problems; exit 0 when all would be written");
  test->add_option("ARCHIVE", look.archive, "the archive")->required();
  test->add_option("NAME", look.choice.names, "only these entries");
  test->add_flag("--json", look.json, "one JSON document of the problems and the verdict");
  add_wildcards(test, look.choice);

  tool::ExtractRequest request;
  CLI::App* extract = app.add_subcommand("extract", "Extract every entry, or the NAMEs, into DIR");
  extract->add_option("ARCHIVE", request.archive, "the archive")->required();
  extract->add_option("NAME", request.choice.names, "only these entries (the last of each name)");
  CLI::Option* into =
      extract->add_option("-C,--directory", request.directory, "extract into DIR (made if missing)")
          ->type_name("DIR");
  CLI::Option* keep =
      extract->add_flag("-k,--keep", request.keep, "leave every existing file alone");
  CLI::Option* verbose =
      extract->add_flag("-v,--verbose", request.verbose, "print each name as it is written");
  // Names printed among the bytes would corrupt them; no file is written.
  extract
      ->add_flag("-O,--to-stdout", request.to_output,
                 "write the entries' bytes to standard output, nothing to disk")
      ->excludes(into, keep, verbose);
  add_wildcards(extract, request.choice);
  add_excludes(extract, request.choice.excludes);
  add_jobs(extract, request.jobs, "extract on up to N threads");
  add_progress(extract);

  tool::PackRequest creation;
  CLI::App* create = app.add_subcommand("create", "Write ARCHIVE anew, one entry per FILE");
  add_packing(create, creation);
  create
      ->add_option("-T,--files-from", creation.list,
                   "also the files named in LIST, one per line (- for standard input)")
      ->type_name("LIST");

  tool::PackRequest updating;
  CLI::App* update =
      app.add_subcommand("update", "Put each FILE back in the place of its entries, or append it");
  add_packing(update, updating);
  update->get_option("FILE")->required();

  std::string archive;
  tool::NameChoice removal;
  CLI::App* remove = app.add_subcommand("delete", "Take every entry of each NAME out of ARCHIVE");
  remove->add_option("ARCHIVE", archive, "the archive")->required();
  remove->add_option("NAME", removal.names, "the entries' names")->required();
  add_wildcards(remove, removal);
  add_progress(remove);

  tool::MountRequest mounting;
  CLI::App* mount = nullptr;
  CLI::App* unmount = nullptr;
  std::string unmounted;
  if (tool::mount_available()) {
    mount = app.add_subcommand("mount", "Show ARCHIVE as a folder at DIR until it is unmounted");
    mount->add_option("ARCHIVE", mounting.archive, "the archive")->required();
    mount->add_option("DIR", mounting.directory, "an empty directory to mount it on")->required();
    mount->add_flag("-f,--foreground", mounting.foreground,
                    "stay in the foreground until unmounted");
    mount->add_flag("--write", mounting.writable,
                    "allow changes, written to the archive when unmounted");
    add_progress(mount);  // of the commit at unmount, in the foreground
    mount
        ->add_option_function<std::string>(
            "-o",
            [&](const std::string& option) {
              if (option != "nonempty") {
                throw CLI::ValidationError("-o", "unknown mount option '" + option + "'");
              }
              mounting.cover = true;
            },
            "nonempty: mount on DIR even if it holds files or is a mount point")
        ->type_name("OPTION");
    unmount = app.add_subcommand(
        "unmount", "Unmount DIR and end as its mount does, once its changes are written");
    unmount->add_option("DIR", unmounted, "where it is mounted")->required();
  }

  const auto names_subcommand = [&](const std::string& word) {
    return !app.get_subcommands([&](CLI::App* sub) { return sub->check_name(word); }).empty();
  };
  if (!args.empty() && !args.front().starts_with('-') && !names_subcommand(args.front())) {
    console.fail("command line",
                 "unknown subcommand '" + args.front() + "' (list, test, extract, create, update" +
                     (mount != nullptr ? ", delete, mount or unmount" : " or delete") +
                     "; see tovrik-tool --help)");
    return tool::status_usage;
  }
  std::reverse(args.begin(), args.end());  // CLI11 takes them last first
  try {
    app.parse(args);
  } catch (const CLI::CallForHelp&) {
    console.out << app.help();
    return tool::status_success;
  } catch (const CLI::CallForVersion& version) {
    console.out << version.what() << '\n';
    return tool::status_success;
  } catch (const CLI::ParseError& malformed) {
    console.fail("command line", std::string(malformed.what()) + " (see tovrik-tool --help)");
    return tool::status_usage;
  }
  tool::Console chosen = console;
  chosen.progress_choice = progress;
  try {
    if (list->parsed()) {
      return tool::list(look, console);
    }
    if (test->parsed()) {
      return tool::test(look, console);
    }
    if (extract->parsed()) {
      return tool::extract(request, chosen);
    }
    if (create->parsed()) {
      return tool::create(creation, chosen);
    }
    if (update->parsed()) {
      return tool::update(updating, chosen);
    }
    if (mount != nullptr && mount->parsed()) {
      return tool::mount(mounting, chosen);
    }
    if (unmount != nullptr && unmount->parsed()) {
      return tool::unmount(unmounted, console);
    }
    return tool::remove(archive, removal, chosen);
  } catch (const Error& failure) {
    console.report(failure.what());
    return tool::status_problem;
  }
}

}  // namespace

int main(int argc, char** argv) {
  program::report_size_limit_as_error();
  program::OutputStream out(program::Stream::output);
  program::OutputStream err(program::Stream::error);
  const tool::Console console{.out = out,
                              .err = err,
                              .out_is_terminal = program::is_terminal(program::Stream::output),
                              .err_is_terminal = program::is_terminal(program::Stream::error)};
  return finish(run(program::arguments(argc, argv), console), console);
}
