// The scratch folder: sparse files of the ranges written, and the labels that
// say what they are.
#include "mount/scratch.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <utility>

#include "program/command_line.hpp"
#include "tovrik/error.hpp"
#include "tovrik/private_folder.hpp"

namespace tovrik::mount {

// Keeps the changes of a writable mount in a folder beside the archive: a sparse file per written
// node, and labels for the archive's name and the nodes' paths. A node's record says how much of
// its entry still shows (`kept`) and which ranges were written; pieces_of lays one over the other
// to tell where the bytes of a read come from. change must come first, as write, truncate and
// complete look the record up and throw without one. The destructor removes the folder unless the
// store is marked as kept.
void RangeSet::add(std::uint64_t start, std::uint64_t end) {
  if (start >= end) {
    return;
  }
  // Swallow every range that overlaps or touches [start, end).
  auto next = ranges_.upper_bound(start);
  if (next != ranges_.begin()) {
    const auto before = std::prev(next);
    // `>=` also joins ranges that only touch. With [0, 4) and [8, 12) held, adding [4, 8) takes in
    // the first here and the second in the loop below, leaving [0, 12).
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

void RangeSet::cut(std::uint64_t size) {
  auto first_past = ranges_.lower_bound(size);
  ranges_.erase(first_past, ranges_.end());
  // Ranges never overlap, so only the last one left can cross `size`: a cut at 8 turns [6, 10)
  // into [6, 8).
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

// Splits a read into consecutive pieces, clipped to the file's size; one starting at or past the
// end gets none. With `kept` 10, [4, 6) written and a file of 12 bytes, reading 20 from 0 gives
// entry 0-4, scratch 4-6, entry 6-10 and zeros 10-12.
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
  auto range = ranges.upper_bound(offset);
  // upper_bound skips a range that began at or before `offset`, so step back when that range still
  // reaches past it.
  if (range != ranges.begin() && std::prev(range)->second > offset) {
    --range;
  }
  std::uint64_t at = offset;
  for (; at < end && range != ranges.end() && range->first < end; ++range) {
    // A range that began before `at` leaves no gap; the max makes the fill empty instead of
    // running backwards.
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

// Only digits, so a changed file cannot take the name of a label such as "paths".
std::string name_of(Node node) { return std::to_string(node); }

constexpr const char* scratch_prefix = ".tovrik-mount-";
// The note that names the archive a folder's changes are for.
constexpr const char* archive_note = "archive";

}  // namespace

// Called before `beside` when a mount starts, so the new mount's own folder is not among the
// results. An error while listing ends the search with what was found so far.
std::vector<std::filesystem::path> ScratchStore::left_beside(const std::filesystem::path& archive) {
  const std::filesystem::path directory = std::filesystem::absolute(archive).parent_path();
  const std::string name = program::text_of(archive.filename()) + "\n";
  std::vector<std::filesystem::path> left;
  std::error_code error;
  for (std::filesystem::directory_iterator at(directory, error), end; !error && at != end;
       at.increment(error)) {
    const std::filesystem::path& folder = at->path();
    std::error_code unknown;
    if (!folder.filename().string().starts_with(scratch_prefix) || !at->is_directory(unknown)) {
      continue;
    }
    // Its archive's name, or (from a version that wrote none) perhaps ours;
    // another user's folder cannot be read, and is not ours.
    std::ifstream note(folder / archive_note, std::ios::binary);
    if (!note && !std::filesystem::exists(folder / "paths", unknown)) {
      continue;
    }
    std::array<char, 4096> held{};  // a name and its line feed, at most a path's
    note.read(held.data(), static_cast<std::streamsize>(held.size()));
    const std::string named(held.data(),
                            static_cast<std::size_t>(std::max<std::streamsize>(note.gcount(), 0)));
    // The whole note must match, line feed included, so an archive whose name merely begins with
    // ours does not count.
    if (!note.is_open() || named == name) {
      left.push_back(folder);
    }
  }
  std::sort(left.begin(), left.end());
  return left;
}

// Defined only here, so the destructor of ScratchStore, which destroys the pointer to it, has to
// stay below this in the same file.
struct ScratchStore::Folder {
  PrivateFolder folder;
};

// Both labels must be written before the store exists; if either fails, the folder is taken down
// again and the error thrown.
ScratchStore ScratchStore::beside(const std::filesystem::path& archive) {
  const std::filesystem::path directory = std::filesystem::absolute(archive).parent_path();
  PrivateFolder made = PrivateFolder::make_in(directory, scratch_prefix);
  std::error_code error = made.replace_whole("paths", "");
  if (!error) {
    error = made.replace_whole(archive_note, program::text_of(archive.filename()) + "\n");
  }
  if (error) {
    static_cast<void>(made.remove("paths"));
    static_cast<void>(made.remove(archive_note));
    static_cast<void>(made.remove_folder());
    throw Error(program::text_of(made.path()), error);
  }
  // Copied out before `made` is moved from in the next statement.
  std::filesystem::path folder_path = made.path();
  return {std::move(folder_path), std::make_unique<Folder>(Folder{std::move(made)})};
}

ScratchStore::ScratchStore(std::filesystem::path path, std::unique_ptr<Folder> folder)
    : path_(std::move(path)), folder_(std::move(folder)) {}

ScratchStore::ScratchStore(ScratchStore&& other) noexcept
    : path_(std::move(other.path_)),
      folder_(std::move(other.folder_)),
      contents_(std::move(other.contents_)),
      kept_(std::exchange(other.kept_, true)) {}  // the moved-from store leaves all alone

// Removes by name the files it has records for and the two labels, then the folder. Failures are
// ignored, as a destructor has nobody to tell.
ScratchStore::~ScratchStore() {
  if (kept_ || !folder_) {
    return;
  }
  PrivateFolder& folder = folder_->folder;
  for (const auto& changed_file : contents_) {
    static_cast<void>(folder.remove(name_of(changed_file.first)));
  }
  static_cast<void>(folder.remove("paths"));
  static_cast<void>(folder.remove(archive_note));
  static_cast<void>(folder.remove_folder());
}

std::filesystem::path ScratchStore::file_path(Node node) const { return path_ / name_of(node); }

std::vector<Node> ScratchStore::changed_files() const {
  std::vector<Node> nodes(contents_.size());
  std::transform(contents_.begin(), contents_.end(), nodes.begin(),
                 [](const auto& changed_file) { return changed_file.first; });
  std::sort(nodes.begin(), nodes.end());
  return nodes;
}

// Starts the record afresh: calling it again for a node drops the ranges noted before. The first
// `kept` bytes show the entry until written over.
void ScratchStore::change(Node node, std::uint64_t kept, const std::string& path) {
  contents_[node] = Content{.kept = kept, .written = {}};
  note_path(node, path);
}

std::error_code ScratchStore::write(Node node, std::uint64_t offset,
                                    std::span<const unsigned char> bytes, std::size_t& put) {
  const std::error_code error =
      folder_->folder.write_at(name_of(node), offset, bytes.data(), bytes.size(), put);
  // If 1000 of 8192 bytes land at offset 4096, [4096, 5096) is recorded; if none do, the empty
  // range is ignored.
  contents_.at(node).written.add(offset, offset + put);  // what did land counts
  return error;
}

// Reads the scratch file as it is, without looking at the record. Ask only for pieces marked as
// scratch: elsewhere a hole would give zeros where the entry's bytes belong.
std::error_code ScratchStore::read(Node node, std::uint64_t offset,
                                   std::span<unsigned char> into) const {
  return folder_->folder.read_at(name_of(node), offset, into.data(), into.size());
}

std::error_code ScratchStore::truncate(Node node, std::uint64_t size) {
  Content& record = contents_.at(node);
  // `kept` only shrinks here. Cutting a file to 3 bytes and growing it to 10 leaves `kept` at 3,
  // so the old entry bytes do not come back and the rest reads as zeros.
  record.kept = std::min(record.kept, size);
  record.written.cut(size);
  return folder_->folder.resize(name_of(node), size);
}

// The node's line in 'paths' stays; only the record and the scratch file go.
void ScratchStore::forget(Node node) {
  if (contents_.erase(node) != 0) {
    static_cast<void>(folder_->folder.remove(name_of(node)));
  }
}

void ScratchStore::note_path(Node node, const std::string& path) {
  static_cast<void>(folder_->folder.append("paths", name_of(node) + "\t" + path + "\n"));
}

// Copies the entry's bytes still showing into the scratch file, so that it holds the whole file by
// itself.
std::error_code ScratchStore::complete(Node node, std::uint64_t size,
                                       const EntryReader& read_entry) {
  Content& record = contents_.at(node);
  const PrivateFolder& folder = folder_->folder;
  const std::string name = name_of(node);
  std::vector<unsigned char> buffer;
  for (const Piece& piece : pieces_of(record, size, 0, size)) {
    if (piece.from != Piece::From::entry) {
      continue;  // written already, or zeros (a hole reads as zeros)
    }
    for (std::uint64_t done = 0; done < piece.size;) {
      // At most 1 MiB at a time, so a large entry is never held in memory whole: 2.5 MiB goes in
      // steps of 1, 1 and 0.5.
      buffer.resize(
          static_cast<std::size_t>(std::min<std::uint64_t>(piece.size - done, 1U << 20U)));
      if (std::error_code error = read_entry(piece.offset + done, buffer); error) {
        return error;
      }
      std::size_t put = 0;
      if (std::error_code error =
              folder.write_at(name, piece.offset + done, buffer.data(), buffer.size(), put);
          error) {
        return error;
      }
      done += buffer.size();
    }
  }
  if (std::error_code error = folder.resize(name, size); error) {
    return error;
  }
  // Changed only once everything is in place: after an error above, the record still sends reads
  // to the entry, and the call can be repeated.
  record.kept = 0;
  record.written = {};
  record.written.add(0, size);
  return {};
}

void ScratchStore::write_note(const std::string& name, const std::string& text) const {
  static_cast<void>(folder_->folder.replace_whole(name, text));
}

std::optional<std::uint64_t> ScratchStore::available_space() const {
  return folder_->folder.available_space();
}

}  // namespace tovrik::mount
