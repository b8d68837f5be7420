#include "carry_over.hpp"

#include "format/archive_layout.hpp"

namespace tovrik::tool {

void require_carried_whole(const Archive& archive, const std::string& archive_path) {
  const std::string cannot = "; its entries cannot all be carried over";
  if (!archive.table_complete()) {
    throw Failure{archive_path, "the table is cut short after " +
                                    std::to_string(archive.entries().size()) + " entries" + cannot};
  }
  for (const Entry& entry : archive.entries()) {
    const std::string which = "entry " + std::to_string(entry.index) + " (" + entry.name + ") ";
    if (entry.size > layout::max_entry_size) {
      throw Failure{archive_path, which + "has a size of 2 GiB or more" + cannot};
    }
    if (entry.present < entry.size) {
      throw Failure{archive_path, which + "has only " + std::to_string(entry.present) + " of its " +
                                      std::to_string(entry.size) + " bytes" + cannot};
    }
  }
}

}  // namespace tovrik::tool
