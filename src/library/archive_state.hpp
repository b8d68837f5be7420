// What an Archive holds: the open file, its identity and size, the decoded
// table, and the buffer its extractions copy through. Private to the library.
#pragma once

#include <string>
#include <vector>

#include "format/safe_name.hpp"
#include "platform/copy.hpp"
#include "platform/file.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

struct Archive::State {
  explicit State(const platform::Path& path);

  // The fate of one entry in directory, apart from being replaced later.
  Fate fate_in(const platform::Path& directory, const Entry& entry, std::string& reason) const;
  // The file an entry's name designates, the same for every spelling of it.
  [[nodiscard]] platform::Path file_key(const Entry& entry) const;

  platform::File file;
  platform::FileIdentity identity;
  std::uint64_t size = 0;
  format::NameRules rules = format::NameRules::posix;
  std::vector<Entry> entries;
  bool table_complete = false;
  platform::CopyBuffer buffer;
  platform::ReadAhead data{file, buffer.span()};
};

}  // namespace tovrik
