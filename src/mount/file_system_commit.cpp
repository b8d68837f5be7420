// The commit at unmount: the plan handed to the writer, and what the scratch
// folder keeps when it fails or when files were left at paths no entry holds.
#include <algorithm>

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

}  // namespace

// Writes the new archive; names the files left out, which are then kept in
// the scratch folder.
std::string FileSystem::commit_and_keep_left(const ProgressHandler& progress) {
  const CommitPlan plan = plan_commit(nodes_, [&](Node node) { return scratch_->changed(node); });
  std::string left;
  for (const Node node : plan.left) {
    if (const std::error_code error = keep_whole(node); error) {
      throw Error(nodes_.tree().path(node), error);
    }
    const std::string path = nodes_.tree().path(node);
    left += "; " + path + ": " + name_refusal(path)->reason;
  }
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

void FileSystem::settle(const ProgressHandler& progress) {
  if (!writable()) {
    return;
  }
  const std::unique_lock changing(lock_);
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
    return;
  }
  describe_scratch();
  scratch_->keep();
  throw Error(archive().path().string(),
              "written without the files at paths no entry can hold, kept in " +
                  listed_in(scratch_->path()) + left);
}

}  // namespace tovrik::mount
