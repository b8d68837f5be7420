// tovrik-tool mount and unmount as the command line takes them; where the
// system has no FUSE (mount_available() is false) neither is there.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command_options.hpp"
#include "command_table.hpp"
#include "commands.hpp"

namespace tovrik::tool {

namespace {

// The values -o takes, alone or joined by commas.
constexpr std::string_view cover_option = "nonempty";
constexpr std::string_view strict_option = "strict";

// Declares mount's operands and options over one shared request, which the returned function holds
// until mount runs.
Run declare_mount(CLI::App& sub, CommandLine& line) {
  auto request = std::make_shared<MountRequest>();
  sub.add_option("ARCHIVE", request->archive, "the archive")->required();
  sub.add_option("DIR", request->directory, "an empty directory to mount it on")->required();
  sub.add_flag("-f,--foreground", request->foreground, "stay in the foreground until unmounted");
  sub.add_flag("--write", request->writable,
               "allow changes, written to the archive when unmounted");
  add_progress(sub, line);  // of the commit at unmount, in the foreground
  // The value is parsed here rather than stored, as one -o may carry several options. Extra
  // arguments are turned off so that each -o takes a single word; a vector option would otherwise
  // go on to swallow the ARCHIVE or DIR after it.
  sub.add_option_function<std::vector<std::string>>(
         "-o",
         [request](const std::vector<std::string>& given) {
           for (const std::string& options : given) {  // -o a,b and -o a -o b alike
             std::size_t from = 0;
             // For "nonempty,strict", 15 characters long, the first pass takes 0 to 8 and sets
             // from to 9, the second takes "strict" and sets from to 16, which ends the loop.
             // Since from may equal the size, an empty value or the empty piece after a last comma
             // is looked at too, and refused as unknown.
             while (from <= options.size()) {
               // find gives npos when no comma is left. Cut to the size, it ends the last piece;
               // left as npos, adding one below would wrap to 0 and start over without end.
               const std::size_t comma = std::min(options.find(',', from), options.size());
               const std::string option = options.substr(from, comma - from);
               if (option == cover_option) {
                 request->cover = true;
               } else if (option == strict_option) {
                 request->strict = true;
               } else {
                 throw CLI::ValidationError("-o", "unknown mount option '" + option + "'");
               }
               from = comma + 1;
             }
           }
         },
         std::string(cover_option) + ": mount on DIR even if it holds files or is a mount point; " +
             std::string(strict_option) +
             ": refuse modes, and keep no times, rather than keep them until unmounted")
      ->type_name("OPTION:{" + std::string(cover_option) + "," + std::string(strict_option) + "}")
      ->allow_extra_args(false);
  return [request](const Console& console) { return mount(*request, console); };
}

Run declare_unmount(CLI::App& sub, CommandLine& /*line*/) {
  // Shared for the same reason as the mount request: parsing writes to it after this function
  // returns.
  auto directory = std::make_shared<std::string>();
  sub.add_option("DIR", *directory, "where it is mounted")->required();
  return [directory](const Console& console) { return unmount(*directory, console); };
}

}  // namespace

const Command& mount_command() {
  static const Command command{"mount", "Show ARCHIVE as a folder at DIR until it is unmounted",
                               declare_mount, mount_available};
  return command;
}

const Command& unmount_command() {
  static const Command command{
      "unmount", "Unmount DIR and end as its mount does, once its changes are written",
      declare_unmount, mount_available};
  return command;
}

}  // namespace tovrik::tool
