/*
 * Checks the table first and then each entry in order, throwing at the first obstacle.
 */
#include "carry_over.hpp"

#include <utility>

#include "format/archive_layout.hpp"

namespace tovrik::tool {

void require_carried_whole(const Archive& archive, const std::string& archive_path) {
  const auto stop = [&](std::string why) {
    why += "; its entries cannot all be carried over";
    throw Failure{archive_path, std::move(why)};
  };
  if (!archive.table_complete()) {
    stop(cut_table(archive));
  }
  for (const Entry& entry : archive.entries()) {
    const std::string which = "entry " + std::to_string(entry.index) + " (" + entry.name + ") ";
    // Tested before missing bytes, so an oversized entry that is also cut short is reported for
    // its size.
    if (entry.size > layout::max_entry_size) {
      stop(which + "has a size of 2 GiB or more");
    }
    // An entry with 10 of 12 bytes present stops here; an empty one passes.
    if (entry.present < entry.size) {
      stop(which + "has only " + std::to_string(entry.present) + " of its " +
           std::to_string(entry.size) + " bytes");
    }
  }
}

}  // namespace tovrik::tool
