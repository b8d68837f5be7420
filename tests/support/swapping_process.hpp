// A second process that swaps two names (say a directory and a link to a
// directory elsewhere) back and forth as fast as it can, with Linux's
// renameat2(RENAME_EXCHANGE), until the object goes. Linux only.
#pragma once

#include <filesystem>

namespace tovrik::testing {

class SwappingProcess {
 public:
  SwappingProcess(const std::filesystem::path& first, const std::filesystem::path& second);
  SwappingProcess(const SwappingProcess&) = delete;
  SwappingProcess& operator=(const SwappingProcess&) = delete;
  SwappingProcess(SwappingProcess&&) = delete;
  SwappingProcess& operator=(SwappingProcess&&) = delete;
  ~SwappingProcess();  // stops it

 private:
  int process_ = -1;
};

}  // namespace tovrik::testing
