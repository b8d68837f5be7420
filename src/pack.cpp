/*
 * Builds an archive from a list of files: a table of names and offsets, then the files' bytes back
 * to back. pack() runs the stages in a fixed order: plan_members() vets the files, encode_table()
 * turns the plan into bytes, and a TemporaryFile takes the table and then each member's data from
 * copy_member(). commit() finally renames it over the archive. The offsets are settled before any
 * data is copied, so copy_member() must deliver exactly the planned size. Failures travel as
 * PackError to pack(), which prints one line and returns a status.
 */
#include "pack.hpp"

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "archive_layout.hpp"
#include "posix_file.hpp"
#include "safe_name.hpp"

namespace tovrik {

namespace {

using namespace layout;

// A refusal or a failure, raised where it is found and reported in one place,
// in pack().
struct PackError {
  std::string culprit;
  std::string reason;
};

std::string describe(int error) { return std::generic_category().message(error); }

// path is borrowed from the files passed to pack() and must outlive the plan. status is the
// snapshot that copy_member() compares with the file it opens later.
struct Member {
  const char* path;
  FileStatus status;
};

// Checks every file before anything is written, and returns them with their
// sizes and identities as they were checked.
std::vector<Member> plan_members(const char* archive_path, std::span<const char* const> files) {
  if (files.size() > max_entries) {
    throw PackError{archive_path, "too many files (" + std::to_string(files.size()) +
                                      "); an archive holds at most 65535"};
  }
  const auto count = static_cast<std::uint32_t>(files.size());
  int error = 0;
  const std::optional<FileStatus> archive = status_of(archive_path, error);
  std::vector<Member> members;
  members.reserve(files.size());
  std::uint64_t offset = 0;
  for (const char* path : files) {
    const std::string_view name = path;
    if (!is_safe_name(name)) {
      throw PackError{path,
                      "tovrik would not unpack this name (empty, absolute, drive letter or '..')"};
    }
    if (name.size() > name_size) {
      throw PackError{path, "name longer than 12 bytes"};
    }
    const std::optional<FileStatus> status = status_of(path, error);
    if (!status) {
      throw PackError{path, describe(error)};
    }
    // Compares identities rather than paths, so another spelling of the archive's path is caught
    // too.
    if (archive && status->identity == archive->identity) {
      throw PackError{path, "is the archive itself"};
    }
    if (!status->is_regular) {
      throw PackError{path, "not a regular file"};
    }
    if (status->size > max_entry_size) {
      throw PackError{path, "file of 2 GiB or more"};
    }
    if (!entry_fits(count, offset, status->size)) {
      throw PackError{path, "archive would reach 2 GiB before this file"};
    }
    members.push_back({path, *status});
    offset += status->size;
  }
  return members;
}

// A record is given a name and a start but no size, so the end record is what bounds the last
// entry. Members of 5 and 7 bytes get the offsets 0 and 5, and the end record gets 12.
std::vector<unsigned char> encode_table(const std::vector<Member>& members) {
  const auto count = static_cast<std::uint16_t>(members.size());
  std::vector<unsigned char> table(data_base(count));
  write_entry_count(table.data(), count);
  std::uint32_t offset = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    write_record(table.data() + record_position(k), members[k].path, offset);
    offset += static_cast<std::uint32_t>(members[k].status.size);
  }
  write_record(table.data() + record_position(count), "", offset);  // the end record
  return table;
}

// A new file beside the archive, removed again unless it was renamed into place.
// Created exclusively, so a concurrent run or a leftover takes the next number.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) {
    // Tries the suffixes 0 to 100, so 101 names at most. Only EEXIST leads to another try; a
    // different error is thrown at once. A throw here skips the destructor, and at that point
    // there is no file of ours to remove.
    for (int attempt = 0; !file_.is_open(); ++attempt) {
      path_ = target + ".tovrik-pack-" + std::to_string(attempt);
      int error = 0;
      file_ = create_new(path_.c_str(), error);
      if (!file_.is_open() && (error != EEXIST || attempt == 100)) {
        throw PackError{target, describe(error)};
      }
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile(TemporaryFile&&) = delete;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!renamed_) {
      static_cast<void>(file_.close());
      static_cast<void>(remove_file(path_.c_str()));
    }
  }

  [[nodiscard]] const File& file() const { return file_; }

  // Flushes the file to disk, closes it and gives it the target's name.
  void commit(const std::string& target) {
    // Each step runs only if the one before succeeded, so the target is not touched until the
    // flush and the close have reported no error. On failure renamed_ stays false and the
    // destructor removes the file.
    int error = sync_to_disk(file_);
    if (error == 0) {
      error = file_.close();
    }
    if (error == 0) {
      error = rename_file(path_.c_str(), target.c_str());
    }
    if (error != 0) {
      throw PackError{target, describe(error)};
    }
    renamed_ = true;
  }

 private:
  std::string path_;
  File file_;
  bool renamed_ = false;
};

void copy_member(const Member& member, const File& archive, const std::string& archive_path,
                 const CopyBuffer& buffer) {
  int error = 0;
  const File input = open_for_reading(member.path, error);
  if (!input.is_open()) {
    throw PackError{member.path, describe(error)};
  }
  // Asks the open file, not the path again, so the check holds for the very file that is read
  // below. A different size would contradict the offsets already written in the table.
  const std::optional<FileStatus> now = status_of(input);
  if (!now || now->identity != member.status.identity || now->size != member.status.size) {
    throw PackError{member.path, "changed while being packed"};
  }
  const CopyResult copy = copy_range(input, 0, member.status.size, archive, buffer.span());
  if (copy.write_error != 0) {
    throw PackError{archive_path, describe(copy.write_error)};
  }
  if (copy.read_error != 0) {
    throw PackError{member.path, describe(copy.read_error)};
  }
  if (copy.copied < member.status.size) {
    throw PackError{member.path, "changed while being packed"};
  }
}

}  // namespace

int pack(const char* archive_path, std::span<const char* const> files, std::ostream& err) {
  try {
    const std::vector<Member> members = plan_members(archive_path, files);
    const std::vector<unsigned char> table = encode_table(members);
    TemporaryFile temporary(archive_path);
    if (const IoResult put = write_all(temporary.file(), table.data(), table.size());
        put.error != 0) {
      throw PackError{archive_path, describe(put.error)};
    }
    const CopyBuffer buffer;
    for (const Member& member : members) {
      copy_member(member, temporary.file(), archive_path, buffer);
    }
    temporary.commit(archive_path);
    return pack_status_success;
  } catch (const PackError& failure) {
    // Unwinding has already destroyed temporary, so its clean-up runs before this line is printed.
    err << "tovrik-pack: " << failure.culprit << ": " << failure.reason << '\n';
    return pack_status_failure;
  }
}

}  // namespace tovrik
