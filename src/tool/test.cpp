// tovrik-tool test: only the problems, and status 0 exactly when tovrik would
// write every entry in full here.
#include "commands.hpp"

namespace tovrik::tool {

int test(const std::string& archive_path, const Console& console) {
  const Archive archive = open_archive(archive_path);
  bool sound = archive.table_complete();
  for (const Classified& c : archive.classify(".")) {
    const std::string what = entry_label(c.entry);
    if (c.fate == Fate::replaced) {
      console.fail(what, "note: " + describe(c));
    } else if (c.fate != Fate::written) {
      console.fail(what, describe(c));
      sound = false;
    }
  }
  if (!archive.table_complete()) {
    console.fail(archive_path, archive.table_problem());
  }
  return sound ? status_success : status_problem;
}

}  // namespace tovrik::tool
