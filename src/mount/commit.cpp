// Plans the commit from the folder's nodes, and hands the plan to the writer.
#include "mount/commit.hpp"

#include <map>

#include "tovrik/names.hpp"

namespace tovrik::mount {

CommitPlan plan_commit(const NodeTable& nodes, const std::function<bool(Node)>& changed) {
  const Tree& tree = nodes.tree();
  const Archive& archive = nodes.archive();
  std::map<std::string, Node> file_at;  // the live files, by their paths now
  for (Node node = 0; node < tree.size(); ++node) {
    if (nodes.is_live_file(node)) {
      file_at.emplace(tree.path(node), node);
    }
  }
  CommitPlan plan{UpdatePlan(archive), {}};
  std::vector<bool> placed(tree.size());
  for (const Entry& entry : archive.entries()) {
    const std::optional<Node> origin = nodes.file_of_entry(entry.index);
    if (!origin) {
      plan.update.carry(entry.index);  // an entry the folder does not show
      continue;
    }
    const auto now_there = file_at.find(nodes.origin_path(*origin));
    if (now_there == file_at.end()) {
      continue;  // removed, or moved away
    }
    const Node node = now_there->second;
    if (changed(node)) {
      plan.update.replace(entry.index, node);
    } else if (node == *origin) {
      plan.update.carry(entry.index);
    } else {
      plan.update.carry_as(entry.index, *tree.entry(node));  // moved here as it was
    }
    placed[node] = true;
  }
  for (Node node = 0; node < tree.size(); ++node) {
    if (!nodes.is_live_file(node) || placed[node]) {
      continue;
    }
    if (name_refusal(tree.path(node))) {
      plan.left.push_back(node);
    } else if (changed(node)) {
      plan.update.add(tree.path(node), node);
    } else {
      plan.update.add_carried(tree.path(node), *tree.entry(node));
    }
  }
  return plan;
}

void add_to(Writer& writer, const CommitPlan& plan, const NodeTable& nodes,
            const std::function<Writer::ByteSource(Node)>& source) {
  plan.update.write_to(writer, [&](Writer& to, const UpdatePlan::Step& step) {
    const auto node = static_cast<Node>(step.source);
    to.add_source(step.name, nodes.file(node).size, source(node));
  });
}

}  // namespace tovrik::mount
