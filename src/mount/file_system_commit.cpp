// The commit at unmount: the plan handed to the writer, and what the scratch
// folder keeps when it fails or when files were left at paths no entry holds.
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>

#include "failures.hpp"
#include "mount/commit.hpp"
#include "mount/file_system.hpp"
#include "tovrik/error.hpp"
#include "tovrik/names.hpp"

namespace tovrik::mount {

std::optional<std::filesystem::path> FileSystem::scratch_path() const {
  return scratch_ ? std::optional(scratch_->path()) : std::nullopt;
}

void FileSystem::note(const std::string& name, const std::string& text) const {
  if (scratch_) {
    scratch_->write_note(name, text);
  }
}

// Gives a file's scratch file all of its bytes, so that it alone holds them.
std::error_code FileSystem::keep_whole(Node node) {
  make_changed(node);
  return scratch_->complete(
      node, nodes_.file(node).size, [&](std::uint64_t offset, std::span<unsigned char> into) {
        std::size_t got = 0;
        const std::error_code error = read_entry(node, offset, into, got);
        return error || got == into.size() ? error : failure(std::errc::io_error);
      });
}

namespace {

std::string listed_in(const std::filesystem::path& scratch) {
  return scratch.string() + " (listed in its file 'paths')";
}

// How many paths of a kind a message names before it counts the rest.
constexpr std::size_t named_at_most = 3;

// "a, b, c and 4 more".
std::string first_few(const std::vector<std::string>& paths) {
  std::string named;
  for (std::size_t k = 0; k < std::min(paths.size(), named_at_most); ++k) {
    named += (k == 0 ? "" : ", ") + paths[k];
  }
  if (paths.size() > named_at_most) {
    named += " and " + std::to_string(paths.size() - named_at_most) + " more";
  }
  return named;
}

// The paths no entry can hold, a line for each reason: how many, why, and
// the first few (a tree such as .git made inside has thousands).
std::string summed_up(const std::vector<std::string>& paths) {
  std::map<Problem, std::vector<std::string>> by_problem;
  std::map<Problem, std::string> why;
  for (const std::string& path : paths) {
    const Refusal refused = *name_refusal(path);
    by_problem[refused.problem].push_back(path);
    // A name too long says its own length; the kind says the limit.
    why.try_emplace(refused.problem,
                    refused.problem == Problem::too_long
                        ? "name longer than " + std::to_string(max_name_size) + " bytes"
                        : refused.reason);
  }
  std::string lines;
  for (const auto& [problem, of_it] : by_problem) {
    lines += "\n  " + std::to_string(of_it.size()) + (of_it.size() == 1 ? " path" : " paths") +
             ": " + why[problem] + ": " + first_few(of_it);
  }
  return lines;
}

}  // namespace

std::vector<std::string> FileSystem::empty_folders() const {
  const Tree& tree = nodes_.tree();
  std::vector<std::string> empty;
  // Whether a folder holds a file somewhere below; the topmost that hold
  // none are named.
  const std::function<bool(Node, bool)> holds_file = [&](Node folder, bool named_above) {
    bool any = false;
    std::vector<Node> bare;
    for (const Node child : tree.children(folder)) {
      if (!tree.is_directory(child) || holds_file(child, true)) {
        any = true;
      } else {
        bare.push_back(child);
      }
    }
    if (any || !named_above) {
      std::transform(bare.begin(), bare.end(), std::back_inserter(empty),
                     [&](Node child) { return tree.path(child); });
    }
    return any;
  };
  static_cast<void>(holds_file(Tree::root, false));
  std::sort(empty.begin(), empty.end());
  return empty;
}

// Writes the new archive; names the files left out, which are then kept in
// the scratch folder.
std::string FileSystem::commit_and_keep_left(const ProgressHandler& progress) {
  const CommitPlan plan = plan_commit(nodes_, [&](Node node) { return scratch_->changed(node); });
  std::vector<std::string> left_paths;
  for (const Node node : plan.left) {
    if (const std::error_code error = keep_whole(node); error) {
      throw Error(nodes_.tree().path(node), error);
    }
    left_paths.push_back(nodes_.tree().path(node));
  }
  std::string left = left_paths.empty() ? std::string() : summed_up(left_paths);
  add_to(*writer_, plan, nodes_, [&](Node node) -> Writer::ByteSource {
    return [this, node](std::uint64_t offset, unsigned char* into, std::size_t size) {
      std::size_t got = 0;
      const std::error_code error = read_changed(node, offset, {into, size}, got);
      return error || got == size ? error : failure(std::errc::io_error);
    };
  });
  writer_->commit(progress);
  // Only the files left out stay.
  for (const Node node : scratch_->changed_files()) {
    if (std::find(plan.left.begin(), plan.left.end(), node) == plan.left.end()) {
      scratch_->forget(node);
    }
  }
  return left;
}

// Says in 'paths' anew which path each scratch file of a live file holds.
void FileSystem::describe_scratch() const {
  std::string paths;
  for (const Node node : scratch_->changed_files()) {
    if (nodes_.is_live(node)) {
      paths += std::to_string(node) + "\t" + nodes_.tree().path(node) + "\n";
    }
  }
  scratch_->write_note("paths", paths);
}

std::string FileSystem::settle(const ProgressHandler& progress) {
  if (!writable()) {
    return {};
  }
  const std::unique_lock changing(lock_);
  // An archive holds files only: a folder with none below goes, and is said.
  const std::vector<std::string> empty = dirty_ ? empty_folders() : std::vector<std::string>{};
  std::string gone = empty.empty()
                         ? std::string()
                         : "an archive keeps no empty folder; " +
                               std::string(empty.size() == 1 ? "this one is" : "these are") +
                               " gone: " + first_few(empty);
  std::string left;
  if (dirty_) {
    try {
      left = commit_and_keep_left(progress);
    } catch (const Error& failed) {
      // Every changed file whole, for the user to recover.
      describe_scratch();
      for (const Node node : scratch_->changed_files()) {
        if (nodes_.is_live(node)) {
          static_cast<void>(keep_whole(node));  // what cannot be read stays as written
        }
      }
      scratch_->keep();
      throw Error(
          failed.subject(),
          failed.reason() + "; the changed files are kept in " + listed_in(scratch_->path()),
          failed.code());
    }
  }
  if (left.empty()) {
    scratch_.reset();  // removes the folder
    return gone;
  }
  describe_scratch();
  scratch_->keep();
  throw Error(archive().path().string(),
              "written without the files at paths no entry can hold, kept in " +
                  listed_in(scratch_->path()) + ":" + left + (gone.empty() ? "" : "\n  " + gone));
}

}  // namespace tovrik::mount
