// The files a user's paths stand for: each path looked at without following a
// link at its end, each folder read through its handle, one level at a time.
#include "tovrik/gather.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "classify.hpp"
#include "format/safe_name.hpp"
#include "paths.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "tovrik/error.hpp"
#include "tovrik/names.hpp"

namespace tovrik {

namespace {

using platform::Path;

constexpr const char* link_to_folder = "a link to a folder; not followed";

// Why a file of `size` bytes cannot be an entry named `name`: its name, or
// a size no archive holds. (Whether it fits after the others is the
// writer's to say.)
std::optional<Refusal> file_refusal(std::string_view name, std::uint64_t size) {
  if (const std::optional<Refusal> refused = name_refusal(name)) {
    return Refusal{refused->problem, paths::refusal_words(*refused)};
  }
  if (std::optional<Refusal> refused = size_refusal(1, 0, size);
      refused && refused->problem == Problem::entry_too_large) {
    return refused;
  }
  return std::nullopt;
}

class Walk {
 public:
  explicit Walk(const GatherOptions& options) : options_(options) {
    std::error_code error;
    if (!options.archive.empty()) {
      if (const auto status = platform::status_of(options.archive, error)) {
        archive_ = status->identity;
      }
    }
  }

  // One path as the user gave it.
  void given(const Path& path) {
    paths::refuse_nul(path);
    const Path read = options_.directory.empty() ? path : options_.directory / path;
    const std::size_t first_file = result_.files.size();
    const std::size_t first_left = result_.left_out.size();
    const std::optional<std::string> name = named(path);
    if (!name || is_excluded(*name)) {
      return;
    }
    // A name that no entry below it may have either, such as "" or "/etc",
    // is refused before the file is looked at. A folder's own name may be
    // long, or one only a folder has ("assets/", "."): its files are judged.
    if (const std::optional<Refusal> refused = name_refusal(*name);
        refused && refused->problem != Problem::too_long &&
        refused->problem != Problem::directory_only) {
      unfit(path, paths::refusal_words(*refused), refused->problem);
      return;
    }
    try {
      check_openable_path(read);
    } catch (const Error& refused) {
      unfit(path, refused.reason());
      return;
    }
    std::error_code error;
    const std::optional<platform::PathKind> kind = platform::kind_of(read, error);
    if (!kind) {
      unfit(path, error.message());
    } else if (*kind == platform::PathKind::directory) {
      folder(path, read);
    } else if (*kind == platform::PathKind::missing) {
      unfit(path, std::make_error_code(std::errc::no_such_file_or_directory).message());
    } else if (*kind == platform::PathKind::other) {
      unfit(path, paths::not_regular);
    } else {
      followed(path, read, *name);
    }
    // Below a folder, by name: the same tree always packs the same way.
    std::sort(result_.files.begin() + static_cast<std::ptrdiff_t>(first_file), result_.files.end(),
              [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
    std::sort(result_.left_out.begin() + static_cast<std::ptrdiff_t>(first_left),
              result_.left_out.end(),
              [](const LeftOut& a, const LeftOut& b) { return a.path < b.path; });
  }

  Gathered take() { return std::move(result_); }

 private:
  struct Pending {
    platform::Directory directory;
    Path shown;  // as the user gave it, joined with the names on the way
    Path read;   // where it is, for a link below it
  };

  // Every file below a folder the user gave (which may be reached through
  // links: it is theirs to name), each level opened below the one above.
  void folder(const Path& shown, const Path& read) {
    std::error_code error;
    std::vector<Pending> pending;
    pending.push_back({platform::Directory::open(read, error), shown, read});
    if (error) {
      unfit(shown, error.message());
      return;
    }
    while (!pending.empty()) {
      Pending at = std::move(pending.back());
      pending.pop_back();
      for (const Path& child : at.directory.names(error)) {
        if (std::optional<Pending> below = look_at(at, child)) {
          pending.push_back(std::move(*below));
        }
      }
      if (error) {
        unfit(at.shown, error.message());
      }
    }
  }

  // One name in a folder being read; the folder below it when it is one.
  std::optional<Pending> look_at(const Pending& at, const Path& child) {
    const Path shown = at.shown / child;
    const std::optional<std::string> name = named(shown);
    if (!name || is_excluded(*name)) {
      return std::nullopt;
    }
    std::error_code error;
    const std::optional<platform::NameStatus> status = at.directory.status_of(child, error);
    if (!status) {
      unfit(shown, error.message());
      return std::nullopt;
    }
    switch (status->kind) {
      case platform::PathKind::missing:  // gone since the folder was read
        break;
      case platform::PathKind::regular:
        add(shown, at.read / child, *name, status->status);
        break;
      case platform::PathKind::directory: {
        platform::Directory below = at.directory.open_directory(child, error);
        if (error) {
          unfit(shown, error.message());
          break;
        }
        return Pending{std::move(below), shown, at.read / child};
      }
      case platform::PathKind::link:
        followed(shown, at.read / child, *name);
        break;
      case platform::PathKind::other:
        unfit(shown, paths::not_regular);
        break;
    }
    return std::nullopt;
  }

  // A path that is a link (or a file): packed as the file it leads to.
  void followed(const Path& shown, const Path& read, const std::string& name) {
    std::error_code error;
    const std::optional<platform::FileStatus> status = platform::status_of(read, error);
    if (!status) {
      unfit(shown, error.message());
    } else if (status->is_directory()) {
      result_.left_out.push_back({platform::display(shown), link_to_folder, false});
    } else if (!status->is_regular()) {
      unfit(shown, paths::not_regular);
    } else {
      add(shown, read, name, *status);
    }
  }

  // A regular file; the archive itself is left out, named by a folder or
  // by the user (as `create x.arc *` names it), and said.
  void add(const Path& shown, const Path& read, const std::string& name,
           const platform::FileStatus& status) {
    if (archive_ && status.identity == *archive_) {
      result_.left_out.push_back(
          {platform::display(shown), classify::the_archive().reason + "; left out", false});
      return;
    }
    if (const std::optional<Refusal> refused = file_refusal(name, status.size)) {
      unfit(shown, refused->reason, refused->problem);
      return;
    }
    result_.files.push_back({.name = name,
                             .path = read,
                             .device = status.identity.device,
                             .inode = status.identity.inode});
  }

  // The entry name a path is stored under (format::stored_name of what it
  // spells); nothing, and the path left out, when the system's code page
  // cannot spell it.
  std::optional<std::string> named(const Path& shown) {
    const std::optional<std::string> spelled = platform::entry_name_of(shown);
    if (!spelled) {
      unfit(shown, paths::unspellable);
      return std::nullopt;
    }
    return std::string(format::stored_name(*spelled));
  }

  [[nodiscard]] bool is_excluded(const std::string& name) const {
    return std::any_of(options_.excludes.begin(), options_.excludes.end(),
                       [&](const std::string& pattern) { return excluded_by(pattern, name); });
  }

  void unfit(const Path& shown, std::string reason, std::optional<Problem> problem = {}) {
    result_.left_out.push_back({platform::display(shown), std::move(reason), true, problem});
  }

  const GatherOptions& options_;
  std::optional<platform::FileIdentity> archive_;
  Gathered result_;
};

}  // namespace

Gathered gather_files(const std::vector<std::filesystem::path>& paths,
                      const GatherOptions& options) {
  Walk walk(options);
  for (const std::filesystem::path& path : paths) {
    walk.given(path);
  }
  return walk.take();
}

PackedName judge_packed(std::string_view path, std::uint64_t size) {
  std::string name(format::stored_name(path));
  std::optional<Refusal> refusal = file_refusal(name, size);
  return {.name = std::move(name), .refusal = std::move(refusal)};
}

}  // namespace tovrik
