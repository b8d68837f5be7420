// What the process runner's system-specific half gives the common half.
#pragma once

#include <filesystem>
#include <stdexcept>

namespace tovrik::testing {

// The run cannot be set up as asked on this system (a pseudo-terminal on
// Windows, an unprivileged user who cannot reach the build): the test skips.
struct SetupUnavailable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where the running test program lies: the programs under test are beside it.
std::filesystem::path test_program_directory();

}  // namespace tovrik::testing
