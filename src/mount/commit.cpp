// Plans the commit from the folder's nodes, and hands the plan to the writer.
#include "mount/commit.hpp"

#include <map>

#include "tovrik/names.hpp"

namespace tovrik::mount {

// Two passes: the archive's entries in table order, each place filled by whatever file is at its
// path now, then the live files not yet placed, by node id. Capacity::find_last relies on this
// same order. `changed` must hold for any live file without an entry, because an unchanged one is
// carried from its entry.
CommitPlan plan_commit(const NodeTable& nodes, const std::function<bool(Node)>& changed) {
  using Kind = CommitPlan::Step::Kind;
  const Tree& tree = nodes.tree();
  const Archive& archive = nodes.archive();
  std::map<std::string, Node> file_at;  // the live files, by their paths now
  for (Node node = 0; node < tree.size(); ++node) {
    if (nodes.is_live_file(node)) {
      file_at.emplace(tree.path(node), node);
    }
  }
  CommitPlan plan;
  std::vector<bool> placed(tree.size());
  // A file's bytes under a name: its own, or its entry's.
  const auto put = [&](Node node, std::string_view name) {
    if (changed(node)) {
      plan.steps.push_back(
          {.kind = Kind::file, .entry = 0, .node = node, .name = std::string(name)});
    } else {
      plan.steps.push_back({.kind = Kind::carry_as,
                            .entry = *tree.entry(node),
                            .node = node,
                            .name = std::string(name)});
    }
    placed[node] = true;
  };
  for (const Entry& entry : archive.entries()) {
    const std::optional<Node> origin = nodes.file_of_entry(entry.index);
    if (!origin) {
      plan.steps.push_back({.kind = Kind::carry, .entry = entry.index, .node = 0, .name = {}});
      continue;  // an entry the folder does not show
    }
    // With entries "a" and "b" and "b" renamed to "a", the place of "a" gets the bytes of "b"
    // under the name "a", and the place of "b" finds no file and is dropped.
    const auto now_there = file_at.find(nodes.origin_path(*origin));
    if (now_there == file_at.end()) {
      continue;  // removed, or moved away
    }
    // Only the original file with its original bytes lets the entry go over as it is; a changed or
    // different file takes the place under the entry's name.
    if (now_there->second == *origin && !changed(*origin)) {
      plan.steps.push_back(
          {.kind = Kind::carry, .entry = entry.index, .node = *origin, .name = {}});
      placed[*origin] = true;
    } else {
      put(now_there->second, entry.name);
    }
  }
  for (Node node = 0; node < tree.size(); ++node) {
    if (!nodes.is_live_file(node) || placed[node]) {
      continue;
    }
    // A path no entry can hold does not stop the commit: the node is reported in `left` and the
    // rest is still planned.
    if (name_refusal(tree.path(node))) {
      plan.left.push_back(node);
    } else {
      put(node, tree.path(node));
    }
  }
  return plan;
}

// The writer must have a base, and it must be the archive the plan was made from, because steps
// name entries by index. `source` is asked only for files whose bytes are not carried.
void add_to(Writer& writer, const CommitPlan& plan, const NodeTable& nodes,
            const std::function<Writer::ByteSource(Node)>& source) {
  const Archive& base = *writer.base();
  for (const CommitPlan::Step& step : plan.steps) {
    switch (step.kind) {
      case CommitPlan::Step::Kind::carry:
        writer.carry(base.entry(step.entry));
        break;
      case CommitPlan::Step::Kind::carry_as:
        writer.carry(base.entry(step.entry), step.name);
        break;
      case CommitPlan::Step::Kind::file:
        writer.add_source(step.name, nodes.file(step.node).size, source(step.node));
        break;
    }
  }
}

}  // namespace tovrik::mount
