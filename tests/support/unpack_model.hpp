// What an unpack run must do with an archive, worked out from its bytes alone,
// for a run in a directory that holds nothing but the archive. The end-to-end
// tests and the fuzz target both check the real run against it.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovrik::testing {

struct LostEntry {
  std::string name;
  std::string reason;  // empty where the reason is the system's (a name that does not open)
};

struct UnpackOutcome {
  std::string out;
  std::vector<LostEntry> lost;               // in the order the run meets them
  int status = 0;                            // as the run returns it: 0, -3 or -4
  std::map<std::string, std::string> files;  // every file by name, the archive's included
};

UnpackOutcome expected_unpack(const std::string& archive, const std::string& archive_name);

// Whether err holds exactly one line "tovrik: NAME: REASON" per lost entry,
// in order, and nothing else.
bool err_matches(std::string_view err, const std::vector<LostEntry>& lost);

}  // namespace tovrik::testing
