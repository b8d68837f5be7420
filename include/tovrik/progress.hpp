// How far long work has come, for a caller that shows it.
#pragma once

#include <cstdint>
#include <functional>

namespace tovrik {

// Entries and bytes: done so far, or of the whole work.
struct Progress {
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// Called as work goes on with what is done and what the whole is; on the
// thread that does the work, often (a piece at a time), so it should be cheap.
using ProgressHandler = std::function<void(const Progress& done, const Progress& total)>;

}  // namespace tovrik
