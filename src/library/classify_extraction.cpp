// What extraction would do with each entry, decided before anything is
// written: the same steps as Archive::extract takes for the last entry of
// each name, in table order, against what the directory holds and what the
// earlier entries of the run have made.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive_state.hpp"
#include "classify.hpp"
#include "format/safe_name.hpp"
#include "paths.hpp"
#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/words.hpp"

namespace tovrik {

namespace {

using platform::Directory;
using platform::Path;
using platform::PathKind;

// What an earlier entry of the run made at a path: a directory on the way,
// or a file (at `writer`, its place in the result).
struct Made {
  bool directory = false;
  std::size_t writer = 0;
};

class ExtractionRun {
 public:
  // Where an entry's directory is: below the directory on disk (holder, or
  // the root itself for an entry at the top), or made by the run.
  struct Way {
    bool made = false;
    const Directory* root = nullptr;
    Directory holder;
    [[nodiscard]] const Directory& directory() const { return holder.is_open() ? holder : *root; }
  };

  // What of the archive the run asks: how the system compares names, which
  // file the archive is, and how large.
  struct Facts {
    format::NameRules rules;
    std::optional<platform::FileIdentity> identity;
    std::uint64_t size = 0;
  };

  ExtractionRun(Facts archive, bool keep_existing, Directory root)
      : archive_(archive), keep_(keep_existing), root_(std::move(root)) {}

  // The verdict on one entry that extraction writes, and where its file is
  // to be (its key among the run's paths). Nothing when it is written. The
  // steps are extract()'s, in its order: the name, the directories on the
  // way (made where missing), with -k what is there already, the new file
  // in its directory, and what it is to replace.
  std::optional<classify::Verdict> judge(const Entry& entry, std::string& key) {
    if (std::optional<classify::Verdict> refused = classify::for_extraction(entry, archive_.size)) {
      return refused;
    }
    const std::vector<std::string_view> parts = format::path_parts(entry.name, archive_.rules);
    Path relative;
    std::vector<std::string> ways;  // the keys of the directories on the way
    if (std::optional<classify::Verdict> refused = made_way(parts, relative, ways, key)) {
      return refused;
    }
    const Path leaf = platform::entry_path(parts.back());
    Way way{.made = !root_.is_open(), .root = &root_, .holder = {}};  // no root: made for the run
    if (!way.made) {
      if (std::optional<classify::Verdict> refused = walk(relative, ways, way)) {
        return refused;
      }
    }
    if (way.made && !made_directories_usable_) {  // the creation mask keeps even their maker out
      return permission_denied();
    }
    const std::string directory_key = ways.empty() ? std::string() : ways.back();
    for (std::string& made : ways) {  // made by extract() before it looks at the name
      made_.try_emplace(std::move(made), Made{.directory = true});
    }
    key.append(key.empty() ? "" : "/")
        .append(format::compared_name_key(parts.back(), archive_.rules));
    return judge_name(key, directory_key, way, leaf);
  }

  // Records that the entry at `place` in the result wrote the file at key;
  // returns the place of the one whose file it replaced, if any.
  std::optional<std::size_t> wrote(const std::string& key, std::size_t place) {
    const auto [found, fresh] = made_.try_emplace(key, Made{.directory = false, .writer = place});
    if (fresh) {
      return std::nullopt;
    }
    return std::exchange(found->second.writer, place);
  }

 private:
  // The directories on the way, by their keys among the run's paths: one an
  // earlier entry of the run made a file of stops the entry there, as it
  // stops extract() when it walks there.
  std::optional<classify::Verdict> made_way(const std::vector<std::string_view>& parts,
                                            Path& relative, std::vector<std::string>& ways,
                                            std::string& key) const {
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      relative /= platform::entry_path(parts[k]);
      key.append(k == 0 ? "" : "/").append(format::compared_name_key(parts[k], archive_.rules));
      if (const auto found = made_.find(key); found != made_.end() && !found->second.directory) {
        return not_a_directory(relative);
      }
      ways.push_back(key);
    }
    return std::nullopt;
  }

  // What the name holds decides: what this run made there, or what the
  // directory holds; with -k before the new file is made, otherwise after.
  std::optional<classify::Verdict> judge_name(const std::string& key,
                                              const std::string& directory_key, const Way& way,
                                              const Path& leaf) {
    std::optional<platform::NameStatus> existing;
    const auto made = made_.find(key);
    if (made != made_.end()) {
      existing = platform::NameStatus{};
      existing->kind = made->second.directory ? PathKind::directory : PathKind::regular;
    } else if (!way.made) {
      std::error_code error;
      existing = way.directory().status_of(leaf, error);
      if (!existing) {
        return classify::by_open_failure(error);
      }
      if (existing->kind == PathKind::missing) {
        existing.reset();
      }
    }
    if (keep_ && existing) {
      return judge_existing(*existing, made != made_.end(), way, leaf);
    }
    if (!way.made) {
      if (const std::error_code denied = may_create(way, directory_key); denied) {
        return classify::by_open_failure(denied);
      }
    }
    if (existing) {
      return judge_existing(*existing, made != made_.end(), way, leaf);
    }
    return std::nullopt;
  }

  static classify::Verdict not_a_directory(const Path& walked) {
    return {Fate::no_directory, "not a directory: " + platform::display(walked)};
  }
  static classify::Verdict is_a_directory() {
    return classify::by_open_failure(std::make_error_code(std::errc::is_a_directory));
  }
  static classify::Verdict permission_denied() {
    return classify::by_open_failure(std::make_error_code(std::errc::permission_denied));
  }
  static classify::Verdict kept() { return {Fate::kept, kept_words}; }

  // The directories of `relative` below the root, walked as extract() walks
  // them (no link followed). Where one is missing, the run makes it (and
  // those below) in the last one there, if it may make anything there.
  std::optional<classify::Verdict> walk(const Path& relative, const std::vector<std::string>& ways,
                                        Way& way) {
    if (relative.empty()) {
      return std::nullopt;
    }
    std::error_code error;
    way.holder = root_.open_directory(relative, error);
    if (way.holder.is_open()) {
      return std::nullopt;
    }
    Path walked;
    std::size_t k = 0;
    for (const Path& part : relative) {
      walked /= part;
      Directory next = way.directory().open_directory(part, error);
      if (error == std::errc::no_such_file_or_directory) {
        if (const std::error_code denied = may_create(way, k == 0 ? "" : ways[k - 1]); denied) {
          return classify::by_open_failure(denied);
        }
        way.made = true;
        return std::nullopt;
      }
      if (error == std::errc::too_many_symbolic_link_levels) {
        return classify::Verdict{Fate::no_directory,
                                 "a symbolic link is on the way: " + platform::display(walked)};
      }
      if (error == std::errc::not_a_directory) {
        return not_a_directory(walked);
      }
      if (error) {
        return classify::by_open_failure(error);
      }
      way.holder = std::move(next);
      ++k;
    }
    return std::nullopt;
  }

  // Whether a file or directory may be made in the way's directory on disk
  // (its key among the run's paths), asked once per directory.
  std::error_code may_create(const Way& way, const std::string& key) {
    const auto [found, fresh] = may_create_.try_emplace(key);
    if (fresh) {
      found->second = way.directory().check_may_create();
    }
    return found->second;
  }

  // What is at the name already decides, as extract() judges it: a file this
  // run made has a new file's mode.
  [[nodiscard]] std::optional<classify::Verdict> judge_existing(
      const platform::NameStatus& existing, bool made_by_run, const Way& way,
      const Path& leaf) const {
    if (existing.kind == PathKind::directory) {
      return is_a_directory();
    }
    if (!made_by_run && existing.kind != PathKind::link &&
        existing.status.identity == archive_.identity) {
      return classify::the_archive();
    }
    if (keep_) {
      return kept();
    }
    if (made_by_run) {
      return reopens_new_files_ ? std::nullopt : std::optional(permission_denied());
    }
    if (existing.kind == PathKind::regular) {
      if (const std::error_code denied = way.directory().check_writable(leaf); denied) {
        return classify::by_open_failure(denied);
      }
    }
    return std::nullopt;
  }

  Facts archive_;
  bool keep_;
  Directory root_;  // not open for an empty directory
  // Files and directories the run makes get the modes the creation mask
  // leaves; unless this process may write any file, one that leaves their
  // maker no write (and search) permission cannot be written (or into).
  bool reopens_new_files_ =
      (platform::new_file_permissions() & 0200U) != 0 || platform::overrides_permissions();
  bool made_directories_usable_ =
      (platform::new_directory_permissions() & 0300U) == 0300U || platform::overrides_permissions();
  std::map<std::string, Made> made_;
  std::map<std::string, std::error_code> may_create_;  // by a directory's key on disk
};

}  // namespace

std::vector<Classified> Archive::classify(const ClassifyOptions& options) const {
  if (options.run == ClassifyOptions::Run::unpack) {
    return classify(options.directory.empty() ? std::filesystem::path(".") : options.directory);
  }
  const State& state = *state_;
  Directory root;
  if (!options.directory.empty()) {
    paths::refuse_unopenable(options.directory);
    std::error_code error;
    root = Directory::open(options.directory, error);
    if (!root.is_open() && error != std::errc::no_such_file_or_directory) {
      throw Error(platform::display(options.directory), error);
    }
  }
  ExtractionRun run({.rules = state.rules, .identity = state.identity, .size = state.size},
                    options.keep_existing, std::move(root));
  std::vector<Classified> result;
  result.reserve(state.count);
  for (std::uint32_t index = 0; index < state.count; ++index) {
    result.push_back(Classified{
        .entry = state.entry(index), .fate = Fate::written, .replaced_by = {}, .reason = {}});
  }
  // Each name's last entry is the one extracted; an earlier one is replaced
  // by it.
  const std::vector<std::uint32_t> extracted = last_of_each_name();
  std::vector<bool> is_extracted(state.count, false);
  for (const std::uint32_t index : extracted) {
    is_extracted[index] = true;
  }
  for (Classified& c : result) {
    if (is_extracted[c.entry.index]) {
      std::string key;
      if (std::optional<classify::Verdict> verdict = run.judge(c.entry, key)) {
        c.fate = verdict->fate;
        c.reason = std::move(verdict->reason);
      } else if (const std::optional<std::size_t> earlier = run.wrote(key, c.entry.index)) {
        result[*earlier].fate = Fate::replaced;
        result[*earlier].replaced_by = c.entry.index;
      }
    } else {  // never read: whatever is wrong with it, the last one decides
      c.fate = Fate::replaced;
      c.replaced_by = last_named(c.entry.name);
    }
  }
  return result;
}

}  // namespace tovrik
