/*
 * Declares the options that several commands share on a CLI11 subcommand. Each function binds its
 * options to fields of the request it is given, and CLI11 writes those fields during the parse, so
 * the request must stay in place until the parse is over. A field whose option is not given keeps
 * its default. add_looking and add_packing are built from the smaller functions here.
 */
#include "command_options.hpp"

#include <CLI/CLI.hpp>

namespace tovrik::tool {

void add_wildcards(CLI::App& sub, NameChoice& choice) {
  sub.add_flag("--wildcards", choice.wildcards,
               "NAMEs are shell patterns (*, ?, [...]; / too, as tar takes them)");
}

void add_looking(CLI::App& sub, LookRequest& request) {
  sub.add_option("ARCHIVE", request.archive, "the archive")->required();
  sub.add_option("NAME", request.choice.names, "only these entries");
  add_wildcards(sub, request.choice);
  CLI::Option* into =
      sub.add_option("-C,--directory", request.directory,
                     "tell what extract -C DIR does there (default: into an empty folder)")
          ->type_name("DIR");
  CLI::Option* keep =
      sub.add_flag("-k,--keep", request.keep, "tell what extract -k does (existing files kept)");
  // CLI11 refuses --unpacker together with -C or -k. Those two are declared first because their
  // pointers are needed here.
  sub.add_flag("--unpacker", request.unpacker,
               "tell what tovrik ARCHIVE does in the current folder instead")
      ->excludes(into, keep);
}

void add_excludes(CLI::App& sub, Excludes& excludes) {
  // An option bound to a vector would take every word that follows. With one value per use, in
  // "--exclude P a b" only P is a pattern, and a and b remain operands.
  sub.add_option("--exclude", excludes.patterns, "leave out names PATTERN matches (repeatable)")
      ->type_name("PATTERN")
      ->allow_extra_args(false);
  sub.add_option("-X,--exclude-from", excludes.from_files,
                 "leave out names the patterns in FILE match, one per line (- for standard input)")
      ->type_name("FILE")
      ->allow_extra_args(false);
}

void add_jobs(CLI::App& sub, unsigned& jobs, const std::string& what) {
  sub.add_option("-j,--jobs", jobs,
                 what + " (default, or 0: the processors here, at most 8; 1: one)")
      ->type_name("N")
      ->check(CLI::Range(0U, Archive::most_threads));
}

void add_progress(CLI::App& sub, CommandLine& line) {
  CLI::Option* shown = sub.add_flag_callback(
      "--progress", [&line] { line.progress = program::ProgressChoice::shown; },
      "show how far it has come on standard error, wherever that goes");
  CLI::Option* hidden = sub.add_flag_callback(
      "--no-progress", [&line] { line.progress = program::ProgressChoice::hidden; },
      "show no progress, also on a terminal");
  // One call is enough, since CLI11 makes an exclusion hold both ways. With neither flag,
  // line.progress keeps its automatic choice.
  shown->excludes(hidden);
}

void add_packing(CLI::App& sub, PackRequest& pack, CommandLine& line) {
  // CLI11 fills operands in the order they are declared, so ARCHIVE has to come before the list of
  // FILEs.
  sub.add_option("ARCHIVE", pack.archive, "the archive")->required();
  sub.add_option("FILE", pack.files,
                 "the files, in order, named as given; a folder: every file below it");
  sub.add_option("-C,--directory", pack.directory, "take the FILEs relative to DIR")
      ->type_name("DIR");
  add_excludes(sub, pack.excludes);
  sub.add_flag("--skip-unfit", pack.skip_unfit,
               "pack the rest when a path cannot become an entry, naming it");
  sub.add_flag("-v,--verbose", pack.verbose, "print each file's entry name once it is packed");
  add_jobs(sub, pack.jobs, "read the files on N threads");
  add_progress(sub, line);
}

}  // namespace tovrik::tool
