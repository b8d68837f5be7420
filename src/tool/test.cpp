// tovrik-tool test: only the problems, and status 0 exactly when tovrik would
// write every entry in full here.
#include "commands.hpp"
#include "tovrik/listing.hpp"

namespace tovrik::tool {

int test(const std::string& archive_path, const Console& console) {
  const Archive archive = open_archive(archive_path);
  bool sound = true;
  for (const Classified& c : archive.classify(".")) {
    if (const std::optional<Finding> finding = test_finding(c)) {
      console.fail(entry_label(c.entry), finding->words);
      sound = sound && !finding->problem;
    }
  }
  if (const std::optional<Error> problem = archive.table_problem()) {
    console.report(problem->what());
    sound = false;
  }
  return sound ? status_success : status_problem;
}

}  // namespace tovrik::tool
