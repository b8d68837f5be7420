/*
 * Makes an archive in two passes over the input files: plan_members() settles names, sizes and
 * order without touching the output, then copy_member() reopens each file and appends its bytes.
 * Between them encode_table() turns the sizes into offsets, so the second pass must find the files
 * as the first one saw them. pack() drives both, writing to a TemporaryFile that commit() puts in
 * the archive's place at the end. A PackError thrown on the way unwinds through that object's
 * destructor, which removes the unfinished file, and ends as one line in pack().
 */
#include "pack.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "format/archive_layout.hpp"
#include "format/safe_name.hpp"
#include "platform/copy.hpp"
#include "platform/file.hpp"

namespace tovrik {

namespace {

using namespace layout;
using platform::File;
using platform::FileStatus;
using platform::Path;

// A refusal or a failure, raised where it is found and reported in one place,
// in pack().
struct PackError {
  std::string culprit;
  std::string reason;
};

std::string describe(std::error_code error) { return error.message(); }

struct Member {
  // Borrowed from the files passed to pack(); copy_member() reopens the file through it.
  const Path* path;
  std::string name;  // the entry's name: the path's bytes
  FileStatus status;
};

struct Plan {
  std::optional<FileStatus> archive;  // the archive that is replaced, if one exists
  std::vector<Member> members;
};

// Checks every file before anything is written, and returns them with their
// sizes and identities as they were checked.
Plan plan_members(const Path& archive_path, std::span<const Path> files) {
  if (files.size() > max_entries) {
    throw PackError{
        platform::display(archive_path),
        "too many files (" + std::to_string(files.size()) + "); an archive holds at most 65535"};
  }
  const auto count = static_cast<std::uint32_t>(files.size());
  std::error_code error;
  // A missing archive is no error here: the optional stays empty, the identity test below is
  // skipped and pack() sets no permissions.
  Plan plan{.archive = platform::status_of(archive_path, error), .members = {}};
  plan.members.reserve(files.size());
  const format::NameRules rules =
      platform::has_windows_file_names() ? format::NameRules::windows : format::NameRules::posix;
  const std::string unsafe_reason =
      rules == format::NameRules::windows
          ? "tovrik would not unpack this name (empty, absolute, drive letter, '..', ':' or a "
            "device name)"
          : "tovrik would not unpack this name (empty, absolute, drive letter or '..')";
  // 64 bits wide so that the sum cannot wrap: 65535 files, each under 2 GiB, stay below 2^47
  // bytes.
  std::uint64_t offset = 0;
  for (const Path& path : files) {
    const std::string culprit = platform::display(path);
    std::optional<std::string> name = platform::entry_name_of(path);
    if (!name) {
      throw PackError{culprit, "name cannot be spelled in the system's code page"};
    }
    // The name tests need no file, so they run before status_of(): a bad name is reported as such
    // even when no file has it.
    if (!format::is_safe_name(*name, rules)) {
      throw PackError{culprit, unsafe_reason};
    }
    if (const std::string_view reason = format::unholdable_reason(*name, rules); !reason.empty()) {
      throw PackError{culprit, std::string(reason)};
    }
    if (name->size() > name_size) {
      throw PackError{culprit, "name longer than 12 bytes"};
    }
    const std::optional<FileStatus> status = platform::status_of(path, error);
    if (!status) {
      throw PackError{culprit, describe(error)};
    }
    if (plan.archive && status->identity == plan.archive->identity) {
      throw PackError{culprit, "is the archive itself"};
    }
    if (!status->is_regular) {
      throw PackError{culprit, "not a regular file"};
    }
    if (status->size > max_entry_size) {
      throw PackError{culprit, "file of 2 GiB or more"};
    }
    if (!entry_fits(count, offset, status->size)) {
      throw PackError{culprit, "archive would reach 2 GiB before this file"};
    }
    plan.members.push_back({&path, std::move(*name), *status});
    offset += status->size;
  }
  return plan;
}

std::vector<unsigned char> encode_table(const std::vector<Member>& members) {
  const auto count = static_cast<std::uint16_t>(members.size());
  std::vector<unsigned char> table(data_base(count));
  write_entry_count(table.data(), count);
  std::uint32_t offset = 0;
  for (std::uint32_t k = 0; k < count; ++k) {
    write_record(table.data() + record_position(k), members[k].name, offset);
    // plan_members() limited both the size of a file and the point where its data starts to less
    // than 2 GiB, so even the end offset stays under 4 GiB and fits 32 bits.
    offset += static_cast<std::uint32_t>(members[k].status.size);
  }
  write_record(table.data() + record_position(count), "", offset);  // the end record
  return table;
}

// A new file beside the archive, removed again unless it was renamed into place,
// also when the run is interrupted. Created exclusively, so a concurrent run or
// a leftover takes the next number.
class TemporaryFile {
 public:
  explicit TemporaryFile(const Path& target) {
    for (int attempt = 0; !file_.is_open(); ++attempt) {
      path_ = target;
      path_ += ".tovrik-pack-" + std::to_string(attempt);
      std::error_code error;
      file_ = platform::create_new(path_, error);
      // A taken name moves on to the next number, up to 100; a different error is final at once.
      if (!file_.is_open() && (error != std::errc::file_exists || attempt == 100)) {
        throw PackError{platform::display(target), describe(error)};
      }
    }
    // Registered only after creation: until then a file at path_ would be another run's or a
    // leftover, not ours to remove.
    platform::remove_on_interrupt(path_);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  TemporaryFile(TemporaryFile&&) = delete;
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!renamed_) {
      static_cast<void>(file_.close());
      static_cast<void>(platform::remove_file(path_));
    }
    // Comes last, and after a rename as well, so the registration made in the constructor stands
    // until the file is removed or has its final name.
    platform::keep_on_interrupt();
  }

  [[nodiscard]] const File& file() const { return file_; }

  // Flushes the file to disk, closes it and puts it in the target's place.
  void commit(const Path& target) {
    std::error_code error = platform::sync_to_disk(file_);
    if (!error) {
      error = file_.close();
    }
    if (!error) {
      error = platform::replace_file(path_, target);
    }
    // Set before the throw, because the destructor goes by it: false makes it remove the temporary
    // file.
    renamed_ = !error;
    if (error) {
      throw PackError{platform::display(target), describe(error)};
    }
  }

 private:
  Path path_;
  File file_;
  bool renamed_ = false;
};

void copy_member(const Member& member, const File& archive, const Path& archive_path,
                 const platform::CopyBuffer& buffer) {
  const std::string culprit = platform::display(*member.path);
  std::error_code error;
  const File input = platform::open_for_reading(*member.path, error);
  if (!input.is_open()) {
    throw PackError{culprit, describe(error)};
  }
  const std::optional<FileStatus> now = platform::status_of(input);
  if (!now || now->identity != member.status.identity || now->size != member.status.size) {
    throw PackError{culprit, "changed while being packed"};
  }
  // The planned size caps the copy, so a file that grows meanwhile cannot push later entries off
  // their offsets.
  const platform::CopyResult copy =
      platform::copy_range(input, 0, member.status.size, archive, buffer.span());
  if (copy.write_error) {
    throw PackError{platform::display(archive_path), describe(copy.write_error)};
  }
  if (copy.read_error) {
    throw PackError{culprit, describe(copy.read_error)};
  }
  // A file cut from 10 bytes to 7 after the check ends the copy without an error but with copied
  // at 7. Going on would put the next entry 3 bytes before its offset.
  if (copy.copied < member.status.size) {
    throw PackError{culprit, "changed while being packed"};
  }
}

}  // namespace

int pack(const Path& archive_path, std::span<const Path> files, std::ostream& err) {
  try {
    const Plan plan = plan_members(archive_path, files);
    const std::vector<unsigned char> table = encode_table(plan.members);
    TemporaryFile temporary(archive_path);
    const auto fail_on = [&](std::error_code error) {
      if (error) {
        throw PackError{platform::display(archive_path), describe(error)};
      }
    };
    if (plan.archive) {  // a replaced archive keeps its permission bits
      // Done before the rename, so the bits are already in place when the file takes the archive's
      // name.
      fail_on(platform::set_permissions(temporary.file(), plan.archive->permissions));
    }
    // The table goes first; the copies then append at the file's current position, in the order
    // the offsets were computed.
    fail_on(platform::write_all(temporary.file(), table).error);
    const platform::CopyBuffer buffer;
    for (const Member& member : plan.members) {
      copy_member(member, temporary.file(), archive_path, buffer);
    }
    temporary.commit(archive_path);
    return pack_status_success;
  } catch (const PackError& failure) {
    err << "tovrik-pack: " + failure.culprit + ": " + failure.reason + '\n';
    return pack_status_failure;
  }
}

}  // namespace tovrik
