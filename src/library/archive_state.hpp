// What an Archive holds: the open file, its identity and size, the decoded
// table, and the buffer its unpacking and extraction copy through. Private to
// the library.
#pragma once

#include <cstddef>
#include <system_error>
#include <vector>

#include "format/safe_name.hpp"
#include "platform/copy.hpp"
#include "platform/file.hpp"
#include "tovrik/archive.hpp"

namespace tovrik {

struct Archive::State {
  State(platform::Path path, std::size_t buffer_size);
  // The count and every complete record, decoded; reading stops at a cut, and
  // at a failed read, whose reason is kept.
  void read_table();

  platform::Path path;
  platform::File file;
  platform::FileIdentity identity;
  std::uint64_t size = 0;
  format::NameRules rules;
  std::vector<Entry> entries;
  bool table_complete = false;
  std::error_code table_error;
  platform::CopyBuffer buffer;
  platform::ReadAhead data{file, buffer.span()};
};

}  // namespace tovrik
