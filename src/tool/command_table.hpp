// tovrik-tool's commands: one entry each, in the order --help lists them.
// main builds the command line from this table and runs what it chose; the
// "unknown subcommand" words and `completion`'s scripts read it too. Each
// command's file holds its entry: its name, its summary, and a declare
// function that adds its operands and options (with the words in
// command_options.hpp where several commands share one) and returns what runs
// it once the command line is parsed.
//
// Adding a command: a file with its entry and its run function, and its line
// in command_table.cpp.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "console.hpp"

namespace CLI {
class App;
}

namespace tovrik::tool {

struct CommandLine;

// What runs a command, with the values its parse left; the console carries
// the progress its options chose.
using Run = std::function<int(const Console& console)>;

struct Command {
  std::string_view name;
  std::string_view summary;  // one line in --help
  // Adds the operands and options to `sub`, binding them to values the
  // returned Run reads. Called once per command line, before the parse.
  Run (*declare)(CLI::App& sub, CommandLine& line);
  // Whether the command is there on this system (mount needs FUSE).
  bool (*available)() = [] { return true; };
};

// The commands this system has, in order.
std::span<const Command* const> commands();

// The other words a command answers to: 7-Zip's one letter (x, l, t, a and
// u, d), for hands that know them.
std::span<const std::string_view> aliases_of(const Command& command);

// The commands' names as the "unknown subcommand" message lists them:
// "list, test, ... or completion".
std::string command_names();

}  // namespace tovrik::tool
