// The JSON document list --json and test --json write: the archive, whether
// its table is complete, the entries, and a summary of their fates.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "commands.hpp"
#include "tovrik/archive.hpp"

namespace tovrik::tool {

// One entry's facts: index, name (as text and as hex bytes), offset, size,
// start, bytes present, outcome and the entry that replaces it.
nlohmann::ordered_json entry_document(const Classified& classified);

// The document for an archive: the run it tells of (`run`: "extract" or
// "unpack", the `directory` given and `keep`), its entries' facts (`shown`)
// and the summary of `counted`.
nlohmann::ordered_json archive_document(const LookRequest& request, const Archive& archive,
                                        const std::vector<nlohmann::ordered_json>& shown,
                                        const std::vector<Classified>& counted);

// Written with two spaces of indent and a final newline; a name that is not
// UTF-8 shows U+FFFD where its bytes are not.
void write_document(const nlohmann::ordered_json& document, std::ostream& out);

}  // namespace tovrik::tool
