// tovrik-tool: what else people do with an archive besides unpacking it here.
//
//   tovrik-tool list ARCHIVE [--json] [NAME...]   every entry and what extracting does with it
//   tovrik-tool test ARCHIVE [--json] [NAME...]   only the problems; 0 when all would be written
//   tovrik-tool extract ARCHIVE [-C DIR | -O] [-k] [-v] [NAME...]
//   tovrik-tool create ARCHIVE [-C DIR] [FILE...] [-T LIST]   a new archive
//   tovrik-tool update ARCHIVE [-C DIR] FILE...   files put back in their entries' places
//   tovrik-tool delete ARCHIVE NAME...     entries taken out
//   (NAMEs are patterns with --wildcards; create, update and extract take --exclude)
//   tovrik-tool mount ARCHIVE DIR [-f] [--write] [-o nonempty]
//                                          the archive as a folder (where FUSE is)
//   tovrik-tool unmount DIR                 and back, once its changes are written
//   tovrik-tool completion bash|zsh         the shell's completion script
//
// The command line is built here with CLI11 from the command table
// (command_table.hpp); each command lives in a file of its own. Exit status: 0 success, 1 a problem
// found or a failure, 2 a malformed command line.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "command_options.hpp"
#include "command_table.hpp"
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
  CLI::App app{"Lists, tests, extracts, creates, updates, deletes and exports tovrik archives.",
               "tovrik-tool"};
  app.allow_windows_style_options(false);  // a path that begins with '/' is a path everywhere
  app.set_version_flag("-V,--version", "tovrik-tool " + std::string(tovrik::version));
  app.require_subcommand(1);
  tool::CommandLine line;
  std::vector<std::pair<CLI::App*, tool::Run>> runs;
  for (const tool::Command* command : tool::commands()) {
    CLI::App* sub = app.add_subcommand(std::string(command->name), std::string(command->summary));
    for (const std::string_view alias : tool::aliases_of(*command)) {
      sub->alias(std::string(alias));
    }
    runs.emplace_back(sub, command->declare(*sub, line));
  }

  const auto names_subcommand = [&](const std::string& word) {
    return !app.get_subcommands([&](CLI::App* sub) { return sub->check_name(word); }).empty();
  };
  if (!args.empty() && args.front() == "help") {  // help CMD is CMD --help
    args.erase(args.begin());
    args.emplace_back("--help");
  }
  if (!args.empty() && !args.front().starts_with('-') && !names_subcommand(args.front())) {
    console.fail("command line", "unknown subcommand '" + args.front() + "' (" +
                                     tool::command_names() + "; see tovrik-tool --help)");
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
  chosen.progress_choice = line.progress;
  const auto parsed =
      std::find_if(runs.begin(), runs.end(), [](const auto& run) { return run.first->parsed(); });
  try {
    return parsed->second(chosen);  // one was: a command is required
  } catch (const Error& failure) {
    console.report(failure.what());
    return tool::status_problem;
  }
}

}  // namespace

int main(int argc, char** argv) {
  program::report_size_limit_as_error();
  program::settle_time_zone();
  program::OutputStream out(program::Stream::output);
  program::OutputStream err(program::Stream::error);
  const tool::Console console{.out = out,
                              .err = err,
                              .out_is_terminal = program::is_terminal(program::Stream::output),
                              .err_is_terminal = program::is_terminal(program::Stream::error)};
  return finish(run(program::arguments(argc, argv), console), console);
}
