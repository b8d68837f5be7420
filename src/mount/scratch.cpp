// The scratch folder: sparse files of the ranges written, and the labels that
// say what they are.
#include "mount/scratch.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>  // mkdtemp
#include <utility>

#include "platform/directory.hpp"
#include "program/command_line.hpp"
#include "tovrik/error.hpp"

namespace tovrik::mount {

// Holds what was written to changed files in one sparse file per node, while contents_ records
// which bytes of it count. RangeSet merges the written ranges, and pieces_of() lays them over the
// entry's bytes and zeros to say where each stretch is read from. change() must come before
// write(), truncate() or complete() for a node, as these look its record up with at(), which
// throws when there is none. The destructor removes the files and the folder unless kept_ is set.
void RangeSet::add(std::uint64_t start, std::uint64_t end) {
  if (start >= end) {
    return;
  }
  // Swallow every range that overlaps or touches [start, end).
  auto next = ranges_.upper_bound(start);
  // Ranges are disjoint, so just one that starts at or before `start` can reach it. With 0-10 and
  // 20-30 held, adding 10-20 takes in the first here and the second in the loop below, leaving
  // 0-30.
  if (next != ranges_.begin()) {
    const auto before = std::prev(next);
    if (before->second >= start) {
      start = before->first;
      end = std::max(end, before->second);
      next = ranges_.erase(before);
    }
  }
  while (next != ranges_.end() && next->first <= end) {
    end = std::max(end, next->second);
    next = ranges_.erase(next);
  }
  ranges_.emplace(start, end);
}

// Only the last range left can cross `size`. Of 0-10 and 20-30, a cut at 25 shortens the second to
// 20-25; a cut at 20 erases it whole, so no empty range stays behind.
void RangeSet::cut(std::uint64_t size) {
  auto first_past = ranges_.lower_bound(size);
  ranges_.erase(first_past, ranges_.end());
  if (!ranges_.empty() && ranges_.rbegin()->second > size) {
    ranges_.rbegin()->second = size;
  }
}

std::uint64_t RangeSet::bytes() const {
  std::uint64_t total = 0;
  for (const auto& [start, end] : ranges_) {
    total += end - start;
  }
  return total;
}

// With `kept` 100, 50-60 written and a file of 200 bytes, asking for 100 bytes at 40 gives entry
// 40-50, scratch 50-60, entry 60-100 and zeros 100-140. The pieces leave no gap and stop at the
// file's end; an offset at or past that end gives none.
std::vector<Piece> pieces_of(const Content& content, std::uint64_t file_size, std::uint64_t offset,
                             std::uint64_t size) {
  std::vector<Piece> pieces;
  const std::uint64_t end = offset >= file_size ? offset : std::min(file_size, offset + size);
  // What is not written: the entry's bytes below `kept`, zeros above.
  const auto fill = [&](std::uint64_t from, std::uint64_t to) {
    if (from < to && from < content.kept) {
      const std::uint64_t split = std::min(to, content.kept);
      pieces.push_back({.from = Piece::From::entry, .offset = from, .size = split - from});
      from = split;
    }
    if (from < to) {
      pieces.push_back({.from = Piece::From::zeros, .offset = from, .size = to - from});
    }
  };
  const auto& ranges = content.written.ranges();
  // upper_bound passes over a range that starts at or before `offset`, so step back to it if it
  // still reaches past `offset`. One that ends exactly there adds nothing.
  auto range = ranges.upper_bound(offset);
  if (range != ranges.begin() && std::prev(range)->second > offset) {
    --range;
  }
  std::uint64_t at = offset;
  for (; at < end && range != ranges.end() && range->first < end; ++range) {
    fill(at, std::max(at, range->first));
    const std::uint64_t from = std::max(at, range->first);
    const std::uint64_t to = std::min(end, range->second);
    pieces.push_back({.from = Piece::From::scratch, .offset = from, .size = to - from});
    at = to;
  }
  fill(at, end);
  return pieces;
}

namespace {

std::string name_of(Node node) { return std::to_string(node); }

std::error_code last_error() { return {errno, std::generic_category()}; }

}  // namespace

struct ScratchStore::Folder {
  platform::Directory directory;
  platform::File paths;  // 'paths', appended to
};

ScratchStore ScratchStore::beside(const std::filesystem::path& archive) {
  const std::filesystem::path folder = std::filesystem::absolute(archive).parent_path();
  std::string pattern = (folder / ".tovrik-mount-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so from here on `pattern` is the
  // folder's real path.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw Error(program::text_of(folder), last_error());
  }
  std::error_code error;
  platform::Directory directory = platform::Directory::open(pattern, error);
  platform::File paths;
  if (directory.is_open()) {
    paths = directory.create_file("paths", 0600, error);
  }
  if (!paths.is_open()) {
    std::filesystem::remove(pattern / std::filesystem::path("paths"), error);
    std::filesystem::remove(pattern, error);
    throw Error(pattern, error);
  }
  return {pattern, std::make_unique<Folder>(Folder{std::move(directory), std::move(paths)})};
}

ScratchStore::ScratchStore(std::filesystem::path path, std::unique_ptr<Folder> folder)
    : path_(std::move(path)), folder_(std::move(folder)) {}

ScratchStore::ScratchStore(ScratchStore&& other) noexcept
    : path_(std::move(other.path_)),
      folder_(std::move(other.folder_)),
      contents_(std::move(other.contents_)),
      kept_(std::exchange(other.kept_, true)) {}  // the moved-from store leaves all alone

ScratchStore::~ScratchStore() {
  if (kept_ || !folder_) {
    return;
  }
  // The files go before the folder, because std::filesystem::remove deletes a directory only when
  // it is empty.
  for (const auto& changed_file : contents_) {
    static_cast<void>(folder_->directory.remove(name_of(changed_file.first)));
  }
  static_cast<void>(folder_->paths.close());
  static_cast<void>(folder_->directory.remove("paths"));
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

std::filesystem::path ScratchStore::file_path(Node node) const { return path_ / name_of(node); }

std::vector<Node> ScratchStore::changed_files() const {
  std::vector<Node> nodes(contents_.size());
  std::transform(contents_.begin(), contents_.end(), nodes.begin(),
                 [](const auto& changed_file) { return changed_file.first; });
  // The map has no order of its own; sorting gives callers the same ascending order of nodes each
  // time.
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

namespace {

platform::File open(const platform::Directory& directory, Node node, std::error_code& error) {
  return directory.open_for_update(name_of(node), error);
}

}  // namespace

void ScratchStore::change(Node node, std::uint64_t kept, const std::string& path) {
  // Assigns rather than inserts, so a second call for a node forgets the ranges recorded by the
  // first.
  contents_[node] = Content{.kept = kept, .written = {}};
  note_path(node, path);
}

std::error_code ScratchStore::write(Node node, std::uint64_t offset,
                                    std::span<const unsigned char> bytes, std::size_t& put) {
  put = 0;
  std::error_code error;
  const platform::File file = open(folder_->directory, node, error);
  if (!file.is_open()) {
    return error;
  }
  const platform::IoResult written = platform::write_at(file, bytes, offset);
  put = written.bytes;
  // If 1000 of 4096 bytes land at offset 0, only 0-1000 is recorded, and the rest still reads as
  // before. When nothing landed, add() ignores the empty range.
  contents_.at(node).written.add(offset, offset + put);  // what did land counts
  return written.error;
}

std::error_code ScratchStore::read(Node node, std::uint64_t offset,
                                   std::span<unsigned char> into) const {
  std::error_code error;
  const platform::File file = open(folder_->directory, node, error);
  if (!file.is_open()) {
    return error;
  }
  const platform::IoResult got = platform::read_at(file, into, offset);
  if (got.error) {
    return got.error;
  }
  // The caller asks only for written bytes, so a scratch file that ends early is an error, not an
  // end of file.
  return got.bytes < into.size() ? std::make_error_code(std::errc::io_error) : std::error_code{};
}

std::error_code ScratchStore::truncate(Node node, std::uint64_t size) {
  Content& record = contents_.at(node);
  // Lowering `kept` is what makes cut bytes stay gone: a file cut to 10 and then grown to 100 must
  // show zeros from 10 on, not the entry's old bytes. A larger `size` changes neither `kept` nor
  // the ranges.
  record.kept = std::min(record.kept, size);
  record.written.cut(size);
  std::error_code error;
  const platform::File file = open(folder_->directory, node, error);
  return file.is_open() ? platform::set_size(file, size) : error;
}

void ScratchStore::forget(Node node) {
  // A node without a record is left alone, so forgetting twice does no harm. A reference got from
  // content() for this node is dangling after the erase.
  if (contents_.erase(node) != 0) {
    static_cast<void>(folder_->directory.remove(name_of(node)));
  }
}

// Adds a line and leaves the earlier ones, which is why a node's last line counts. A failed write
// is ignored and does not stop the change itself.
void ScratchStore::note_path(Node node, const std::string& path) {
  const std::string line = name_of(node) + "\t" + path + "\n";
  static_cast<void>(platform::write_all(
      folder_->paths, {reinterpret_cast<const unsigned char*>(line.data()), line.size()}));
}

// The record changes only after every step has worked. A failure halfway leaves `kept` and the
// ranges as they were, so the entry's bytes are still read from the entry and the call can be
// repeated.
std::error_code ScratchStore::complete(Node node, std::uint64_t size,
                                       const EntryReader& read_entry) {
  Content& record = contents_.at(node);
  std::error_code error;
  const platform::File file = open(folder_->directory, node, error);
  if (!file.is_open()) {
    return error;
  }
  std::vector<unsigned char> buffer;
  for (const Piece& piece : pieces_of(record, size, 0, size)) {
    if (piece.from != Piece::From::entry) {
      continue;  // written already, or zeros (a hole reads as zeros)
    }
    for (std::uint64_t done = 0; done < piece.size;) {
      // Copies at most 1 MiB at a time, so memory use does not grow with the file: a piece of 2.5
      // MiB takes rounds of 1, 1 and 0.5 MiB.
      buffer.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size - done, 1U << 20U)));
      if (error = read_entry(piece.offset + done, buffer); error) {
        return error;
      }
      if (error = platform::write_at(file, buffer, piece.offset + done).error; error) {
        return error;
      }
      done += buffer.size();
    }
  }
  // Zeros at the end were skipped above, so the file may still be too short. With `size` 200 and
  // `kept` 100 and nothing written, the copy stops at 100, and a later read() of the rest would
  // fail without this.
  if (error = platform::set_size(file, size); error) {
    return error;
  }
  // From here pieces_of() finds one scratch piece, 0 to `size`, and the entry is not needed again;
  // for `size` 0 the set stays empty.
  record.kept = 0;
  record.written = {};
  record.written.add(0, size);
  return {};
}

void ScratchStore::write_note(const std::string& name, const std::string& text) const {
  // The handle in folder_->paths stays with the old file, so 'paths' is to be written anew only
  // after the last note_path().
  static_cast<void>(folder_->directory.remove(name));
  std::error_code error;
  const platform::File file = folder_->directory.create_file(name, 0600, error);
  if (file.is_open()) {
    static_cast<void>(platform::write_all(
        file, {reinterpret_cast<const unsigned char*>(text.data()), text.size()}));
  }
}

std::optional<std::uint64_t> ScratchStore::available_space() const {
  return platform::available_space(folder_->directory.handle());
}

}  // namespace tovrik::mount
