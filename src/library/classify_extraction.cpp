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
  // What of the archive the run asks: how the system compares names, which
  // file the archive is, and how large.
  struct Facts {
    format::NameRules rules;
    std::optional<platform::FileIdentity> identity;
    std::uint64_t size = 0;
  };

  ExtractionRun(Facts archive, bool keep_existing, Directory root)
      : archive_(std::move(archive)), keep_(keep_existing), root_(std::move(root)) {}

  // The verdict on one entry that extraction writes, and where its file is
  // to be (its key among the run's paths). Nothing when it is written.
  std::optional<classify::Verdict> judge(const Entry& entry, std::string& key) {
    if (std::optional<classify::Verdict> refused = classify::for_extraction(entry, archive_.size)) {
      return refused;
    }
    const std::vector<std::string_view> parts = format::path_parts(entry.name, archive_.rules);
    // The directories on the way: one an earlier entry made a file of
    // stops it, as it stops extract() when it walks there.
    Path relative;
    std::vector<std::string> ways;  // the keys of the directories on the way
    for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
      relative /= platform::entry_path(parts[k]);
      key.append(k == 0 ? "" : "/").append(format::compared_name_key(parts[k], archive_.rules));
      if (const auto found = made_.find(key); found != made_.end() && !found->second.directory) {
        return not_a_directory(relative);
      }
      ways.push_back(key);
    }
    const Path leaf = platform::entry_path(parts.back());
    // What the directory itself holds on the way and at the name.
    Directory holder;
    std::optional<platform::NameStatus> existing;
    if (root_.is_open()) {
      if (std::optional<classify::Verdict> refused = on_disk(relative, leaf, holder, existing)) {
        return refused;
      }
    }
    for (std::string& way : ways) {  // made by extract() before it looks at the name
      made_.try_emplace(std::move(way), Made{.directory = true});
    }
    key.append(key.empty() ? "" : "/").append(format::compared_name_key(parts.back(), archive_.rules));
    if (const auto found = made_.find(key); found != made_.end()) {
      if (found->second.directory) {
        return is_a_directory();
      }
      // A file this run wrote, with a new file's mode.
      if (keep_) {
        return kept();
      }
      if (!reopens_new_files_) {
        return classify::by_open_failure(std::make_error_code(std::errc::permission_denied));
      }
      return std::nullopt;
    }
    if (existing && existing->kind != PathKind::missing) {
      return judge_existing(*existing, relative.empty() ? root_ : holder, leaf);
    }
    return std::nullopt;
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
  static classify::Verdict not_a_directory(const Path& walked) {
    return {Fate::no_directory, "not a directory: " + platform::display(walked)};
  }
  static classify::Verdict is_a_directory() {
    return classify::by_open_failure(std::make_error_code(std::errc::is_a_directory));
  }
  static classify::Verdict kept() { return {Fate::kept, kept_words}; }

  // The directories of `relative` below the root, walked as extract() walks
  // them (no link followed; holder, the last of them), and the status of the
  // name there; `existing` stays empty where a directory on the way is
  // missing (the run makes it, empty).
  std::optional<classify::Verdict> on_disk(const Path& relative, const Path& leaf,
                                           Directory& holder,
                                           std::optional<platform::NameStatus>& existing) const {
    std::error_code error;
    if (!relative.empty()) {
      holder = root_.open_directory(relative, error);
    }
    if (!relative.empty() && !holder.is_open()) {
      Path walked;
      for (const Path& part : relative) {
        walked /= part;
        const Directory& from = holder.is_open() ? holder : root_;
        Directory next = from.open_directory(part, error);
        if (error == std::errc::no_such_file_or_directory) {
          return std::nullopt;
        }
        if (error == std::errc::too_many_symbolic_link_levels) {
          return classify::Verdict{Fate::no_directory, "a symbolic link is on the way: " +
                                                           platform::display(walked)};
        }
        if (error == std::errc::not_a_directory) {
          return not_a_directory(walked);
        }
        if (error) {
          return classify::by_open_failure(error);
        }
        holder = std::move(next);
      }
    }
    existing = (relative.empty() ? root_ : holder).status_of(leaf, error);
    if (!existing) {
      return classify::by_open_failure(error);
    }
    return std::nullopt;
  }

  // What is at the name already decides, as extract() judges it.
  [[nodiscard]] std::optional<classify::Verdict> judge_existing(
      const platform::NameStatus& existing, const Directory& directory, const Path& leaf) const {
    if (existing.kind == PathKind::directory) {
      return is_a_directory();
    }
    if (existing.kind != PathKind::link && existing.status.identity == archive_.identity) {
      return classify::the_archive();
    }
    if (keep_) {
      return kept();
    }
    if (existing.kind == PathKind::regular) {
      if (const std::error_code denied = directory.check_writable(leaf); denied) {
        return classify::by_open_failure(denied);
      }
    }
    return std::nullopt;
  }

  Facts archive_;
  bool keep_;
  Directory root_;  // not open for an empty directory
  bool reopens_new_files_ =
      (platform::new_file_permissions() & 0200U) != 0 || platform::overrides_permissions();
  std::map<std::string, Made> made_;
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
    result.push_back(
        Classified{.entry = state.entry(index), .fate = Fate::written, .replaced_by = {}, .reason = {}});
  }
  // Each name's last entry is the one extracted; an earlier one is replaced
  // by it, unless its own bytes or name already refuse it.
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
    } else if (std::optional<classify::Verdict> refused =
                   classify::for_extraction(c.entry, state.size)) {
      c.fate = refused->fate;
      c.reason = std::move(refused->reason);
    } else {
      c.fate = Fate::replaced;
      c.replaced_by = last_named(c.entry.name);
    }
  }
  return result;
}

}  // namespace tovrik
