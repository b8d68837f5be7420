// The options that several of tovrik-tool's commands take, each declared here
// once, with the same words wherever it is taken, and what the command line
// chose for them all.
#pragma once

#include <string>
#include <vector>

#include "commands.hpp"
#include "program/progress_line.hpp"
#include "selection.hpp"

namespace CLI {
class App;
}

namespace tovrik::tool {

// What one command line chose beyond a command's own request.
struct CommandLine {
  program::ProgressChoice progress = program::ProgressChoice::automatic;
};

// --wildcards: NAMEs are shell patterns.
void add_wildcards(CLI::App& sub, NameChoice& choice);
// --exclude PATTERN and -X, --exclude-from FILE, each repeatable.
void add_excludes(CLI::App& sub, Excludes& excludes);
// -j, --jobs N: `what` says what the threads do.
void add_jobs(CLI::App& sub, unsigned& jobs, const std::string& what);
// --progress and --no-progress, which set line.progress.
void add_progress(CLI::App& sub, CommandLine& line);
// ARCHIVE, NAMEs, --wildcards and the run they tell of (-C, -k,
// --unpacker): what list and test share.
void add_looking(CLI::App& sub, LookRequest& request);
// ARCHIVE, FILEs, -C, --exclude, --skip-unfit, -j and the progress: what
// create and update share.
void add_packing(CLI::App& sub, PackRequest& pack, CommandLine& line);

}  // namespace tovrik::tool
