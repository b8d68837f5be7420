// The archive a writable mount commits at unmount, written as update would:
// every entry where it was; the entries of each file of the archive take the
// bytes of the file now at its path (changed in place, or put there by a
// rename, as editors save), and go when there is none; files at other paths
// are appended in the order they were made. A file left at a path no entry
// can hold is not written (a save's temporary name, say): the plan names it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mount/node_table.hpp"
#include "tovrik/update_plan.hpp"
#include "tovrik/writer.hpp"

namespace tovrik::mount {

// What the commit writes, in the archive's one order of changes (the
// changed files' bytes numbered by their nodes), and the live files at paths
// no entry can hold.
struct CommitPlan {
  UpdatePlan update;
  std::vector<Node> left;
};

// The plan for the folder as it is; `changed` says whether a file's bytes
// are no longer its entry's.
CommitPlan plan_commit(const NodeTable& nodes, const std::function<bool(Node)>& changed);

// Adds the plan's entries to the writer (whose base is the table's archive);
// a changed file's bytes are asked of `source` at commit. Throws as the
// writer does.
void add_to(Writer& writer, const CommitPlan& plan, const NodeTable& nodes,
            const std::function<Writer::ByteSource(Node)>& source);

}  // namespace tovrik::mount
