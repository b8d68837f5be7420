// The archive to be written's counts, kept as the folder changes, and the
// library's limits asked of them.
#include "mount/capacity.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "tovrik/names.hpp"
#include "tovrik/update_plan.hpp"

namespace tovrik::mount {

namespace {

std::error_code too_large() { return std::make_error_code(std::errc::file_too_large); }

// The character after `top` must be a slash, so "a/b" is below "a" but "ab" is not; equal lengths
// are settled first, before that character is looked at.
bool is_at_or_below(const std::string& path, const std::string& top) {
  return path.size() >= top.size() && path.compare(0, top.size(), top) == 0 &&
         (path.size() == top.size() || path[top.size()] == '/');
}

}  // namespace

// `data` includes `last`, so the difference is what precedes the last entry: 100 bytes with a last
// entry of 30 are asked about as 70 and 30. `data` must not be less than `last`, or the
// subtraction wraps. The count is clamped before it is narrowed to 32 bits, so a count above
// max_entries is not reported here and callers test it themselves. No entries at all is never past
// the limits.
bool past_limits(std::uint64_t count, std::uint64_t data, std::uint64_t last) {
  return count > 0 &&
         size_refusal(static_cast<std::uint32_t>(std::min<std::uint64_t>(count, max_entries)),
                      data - last, last)
             .has_value();
}

Capacity::Capacity(NodeTable& nodes)
    : nodes_(&nodes),
      entries_(nodes.archive().entries().size()),
      data_size_(std::accumulate(
          nodes.archive().entries().begin(), nodes.archive().entries().end(), std::uint64_t{0},
          [](std::uint64_t sum, const Entry& entry) { return sum + entry.size; })) {
  for (const Entry& entry : nodes.archive().entries()) {
    if (const std::optional<Node> file = nodes.file_of_entry(entry.index)) {
      own_bytes_[*file] += entry.size;
    }
  }
  counted_.insert(own_bytes_.begin(), own_bytes_.end());
}

std::uint64_t Capacity::bytes_at(Node file, std::uint32_t places, const std::string& path) const {
  if (const auto own = own_bytes_.find(file);
      own != own_bytes_.end() && !changed_.contains(file) && path == nodes_->origin_path(file)) {
    return own->second;
  }
  return std::uint64_t{places} * nodes_->file(file).size;
}

std::uint64_t Capacity::counted(Node file) const {
  const auto found = counted_.find(file);
  return found == counted_.end() ? 0 : found->second;
}

// Whether a file at `path` is appended at commit: written (an entry can hold
// its path), and not in the place of the entries of an archive's file.
bool Capacity::appended_at(const std::string& path) const {
  return !nodes_->is_origin_path(path) && !name_refusal(path);
}

// Reads the file's path from the tree, so it must run after the tree has the file where it now
// belongs. The cached last entry is dropped because any placing may change which one comes last.
void Capacity::place(Node file) {
  last_.reset();
  if (nodes_->is_live(file) && appended_at(nodes_->tree().path(file))) {
    appended_.insert(file);
  } else {
    appended_.erase(file);
  }
}

// The commit's order decides, as the plan tells it: the last file appended
// (they are appended in the order they were made), else the entry in the
// last place of the archive's that stays: one the folder does not show,
// carried as it is, or the file now at its file's path.
Capacity::LastEntry Capacity::find_last(const std::set<Node>& appended,
                                        const FileAt& file_at) const {
  const Archive& archive = nodes_->archive();
  const auto there = [&](std::uint32_t at) -> std::optional<Node> {
    const std::optional<Node> origin = nodes_->file_of_entry(at);
    return origin ? file_at(nodes_->origin_path(*origin)) : std::nullopt;
  };
  const std::optional<UpdatePlan::Last> found = UpdatePlan::last_entry(
      !appended.empty(), static_cast<std::uint32_t>(archive.entries().size()),
      [&](std::uint32_t at) { return !nodes_->file_of_entry(at) || there(at); });
  LastEntry last;
  if (!found) {
    return last;  // nothing is written
  }
  if (found->added) {
    last.file = *appended.rbegin();
  } else if (const std::optional<Node> file = there(found->at)) {
    last.file = *file;
  } else {
    last.size = archive.entry(found->at).size;  // carried as it is
  }
  return last;
}

// Found on demand and kept until place, removed or moved resets it. A resize need not reset it,
// because a live file is remembered by node and size_of reads its size afresh.
const Capacity::LastEntry& Capacity::last_entry() {
  if (!last_) {
    last_ = find_last(appended_, [&](const std::string& path) -> std::optional<Node> {
      const std::optional<Node> there = nodes_->node_at(path);
      return there && !nodes_->tree().is_directory(*there) ? there : std::nullopt;
    });
  }
  return *last_;
}

std::uint64_t Capacity::size_of(const LastEntry& last) const {
  return last.file ? nodes_->file(*last.file).size : last.size;
}

// Only asks; created does the counting. The new file has no bytes yet, so data_size_ is passed
// unchanged.
std::error_code Capacity::may_create(const std::string& path) const {
  const std::uint32_t places = nodes_->places_at(path);
  if (entries_ + places > max_entries) {
    return std::make_error_code(std::errc::no_space_on_device);
  }
  // An empty file appended last starts where the data ends.
  if (appended_at(path) && past_limits(entries_ + places, data_size_, 0)) {
    return too_large();
  }
  return {};
}

// The number of places is stored with the file so that removal or a move later takes off exactly
// what was added here. The data size stays, as the file starts empty.
void Capacity::created(Node file, const std::string& path) {
  nodes_->file(file).places = nodes_->places_at(path);
  entries_ += nodes_->file(file).places;
  place(file);
}

std::error_code Capacity::may_resize(Node file, std::uint64_t size) {
  const FileState& state = nodes_->file(file);
  if (size > max_entry_size) {
    return too_large();
  }
  // Changed, it puts its bytes in each of its places, which may be more
  // than its entries held even where it does not grow.
  const std::uint64_t now = counted(file);
  const std::uint64_t then = std::uint64_t{state.places} * size;
  if ((size <= state.size && then <= now) || !nodes_->is_live(file)) {
    return {};
  }
  const std::uint64_t data = data_size_ - now + then;
  const LastEntry& last = last_entry();
  return past_limits(entries_, data, last.file == file ? size : size_of(last)) ? too_large()
                                                                               : std::error_code{};
}

void Capacity::resize(Node file, std::uint64_t size) {
  FileState& state = nodes_->file(file);
  changed_.insert(file);
  state.size = size;
  if (nodes_->is_live(file)) {
    const std::uint64_t then = std::uint64_t{state.places} * size;
    data_size_ = data_size_ - counted(file) + then;
    counted_[file] = then;
  }
}

void Capacity::removed(Node file) {
  if (nodes_->tree().is_directory(file)) {
    return;
  }
  const FileState& gone = nodes_->file(file);
  entries_ -= gone.places;
  data_size_ -= counted(file);
  counted_.erase(file);
  last_.reset();
  appended_.erase(file);
}

// Must run before the node moves, as it cuts the old prefix off the present paths: moving "a" to
// "b" turns "a/x" into "b" plus "/x". For a file the rest is empty and the new path stands alone.
std::vector<Capacity::Move> Capacity::moves_of(Node node, const std::string& new_path) const {
  const std::size_t old_length = nodes_->tree().path(node).size();
  std::vector<Move> moves;
  for (const Node file : nodes_->files_below(node)) {
    std::string path = new_path + nodes_->tree().path(file).substr(old_length);
    const std::uint32_t places = nodes_->places_at(path);
    moves.push_back({.file = file, .places = places, .new_path = std::move(path)});
  }
  return moves;
}

std::error_code Capacity::may_move(Node node, const std::string& new_path,
                                   std::optional<Node> replaced, const std::vector<Move>& moves) {
  const Tree& tree = nodes_->tree();
  const bool replaces_file = replaced && !tree.is_directory(*replaced);
  std::uint64_t count = entries_;
  std::uint64_t data = data_size_;
  std::set<Node> appended = appended_;
  if (replaces_file) {
    const FileState& gone = nodes_->file(*replaced);
    count -= gone.places;
    data -= counted(*replaced);
    appended.erase(*replaced);
  }
  for (const Move& move : moves) {
    const FileState& file = nodes_->file(move.file);
    count = count - file.places + move.places;
    data = data - counted(move.file) + bytes_at(move.file, move.places, move.new_path);
    if (appended_at(move.new_path)) {
      appended.insert(move.file);
    } else {
      appended.erase(move.file);
    }
  }
  if (count > max_entries && count > entries_) {
    return std::make_error_code(std::errc::no_space_on_device);
  }
  // Which file each archive's file's path holds after the rename: below the
  // new path, the moved file from the same place below the old one; below the
  // old path, none; elsewhere, what is there now.
  std::unordered_map<std::string_view, Node> moved_to;
  for (const Move& move : moves) {
    moved_to.emplace(move.new_path, move.file);
  }
  const std::string old_path = tree.path(node);
  const LastEntry last = find_last(appended, [&](const std::string& path) -> std::optional<Node> {
    if (is_at_or_below(path, new_path)) {
      const auto moved = moved_to.find(path);
      return moved == moved_to.end() ? std::nullopt : std::optional<Node>(moved->second);
    }
    if (is_at_or_below(path, old_path)) {
      return std::nullopt;
    }
    const std::optional<Node> there = nodes_->node_at(path);
    return there && !tree.is_directory(*there) ? there : std::nullopt;
  });
  return past_limits(count, data, size_of(last)) ? too_large() : std::error_code{};
}

void Capacity::moved(const std::vector<Move>& moves) {
  for (const Move& move : moves) {
    FileState& file = nodes_->file(move.file);
    entries_ = entries_ - file.places + move.places;
    const std::uint64_t then = bytes_at(move.file, move.places, move.new_path);
    data_size_ = data_size_ - counted(move.file) + then;
    counted_[move.file] = then;
    file.places = move.places;
    place(move.file);
  }
  last_.reset();
}

}  // namespace tovrik::mount
