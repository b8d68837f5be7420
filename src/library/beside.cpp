/*
 * Probes numbered names from 0 up and lets the exclusive create decide, with no check beforehand,
 * so two runs cannot settle on the same name.
 */
#include "library/beside.hpp"

#include <string>

namespace tovrik {

platform::File create_beside(const platform::Path& target, std::string_view suffix,
                             platform::Path& path, std::error_code& error) {
  for (int attempt = 0;; ++attempt) {
    path = target;
    path += std::string(suffix) + std::to_string(attempt);
    platform::File file = platform::create_new(path, error);
    if (file.is_open() || error != std::errc::file_exists || attempt == 100) {
      return file;
    }
  }
}

}  // namespace tovrik
