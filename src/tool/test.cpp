// tovrik-tool test: only the problems, and status 0 exactly when tovrik would
// write every entry in full here.
#include "commands.hpp"

namespace tovrik::tool {

int test(const std::string& archive_path, const Console& console) {
  const Archive archive = open_archive(archive_path);
  bool sound = true;
  for (const Classified& c : archive.classify(".")) {
    const std::string what = entry_label(c.entry);
    if (c.fate == Fate::replaced) {
      console.fail(what, "note: " + describe(c));
    } else if (c.fate != Fate::written) {
      console.fail(what, describe(c));  // a FIFO or a device too: nothing says what it does
      sound = false;
    }
  }
  if (const std::optional<Error> problem = archive.table_problem()) {
    console.report(problem->what());
    sound = false;
  }
  return sound ? status_success : status_problem;
}

}  // namespace tovrik::tool
