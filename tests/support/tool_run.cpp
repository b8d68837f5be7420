/*
 * Runs the built programs in a given directory and provides the file helpers their tests need.
 * run_tovrik and run_tovrik_tool pick a binary and go through run_program, which starts it and
 * collects its output and status. ScratchDir supplies an empty directory, write_file fills it, and
 * snapshot or temporary_files reports what a run left there.
 */
#include "tool_run.hpp"

#include <algorithm>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/file.hpp"
#include "tool_run_internal.hpp"

namespace tovrik::testing {

namespace fs = std::filesystem;

RunResult run_program(const std::string& program, const fs::path& directory,
                      const std::vector<std::string>& args, const RunOptions& options) {
  try {
    return start_program(program, directory, args, options).finish();
  } catch (const SetupUnavailable& failure) {
    // Only SetupUnavailable becomes a result, with status still -1; other exceptions pass on to
    // the caller.
    RunResult result;
    result.setup_failure = failure.what();
    return result;
  }
}

std::string tovrik_binary() { return (test_program_directory() / TOVRIK_BINARY_NAME).string(); }
std::string tovrik_tool_binary() {
  return (test_program_directory() / TOVRIK_TOOL_BINARY_NAME).string();
}

RunResult run_tovrik(const fs::path& directory, const std::vector<std::string>& args,
                     const RunOptions& options) {
  return run_program(tovrik_binary(), directory, args, options);
}

RunResult run_tovrik_tool(const fs::path& directory, const std::vector<std::string>& args,
                          const RunOptions& options) {
  return run_program(tovrik_tool_binary(), directory, args, options);
}

ScratchDir::ScratchDir() {
  static std::mt19937_64 random(std::random_device{}());
  // create_directory returns false when the directory already exists, so a name in use leads to
  // another draw.
  do {
    path_ = fs::temp_directory_path() / ("tovrik-test-" + std::to_string(random()));
  } while (!fs::create_directory(path_));
  // Open to an unprivileged run, which must be able to reach its archive.
  fs::permissions(path_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  for (const auto& entry : fs::recursive_directory_iterator(path_, ignored)) {
    // A run may leave directories without owner permissions, which would stop remove_all. They are
    // added before the iterator steps inside. Links are passed over because fs::permissions
    // follows them and would change a directory elsewhere.
    if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

fs::path entry_file(const fs::path& directory, const std::string& name) {
  return directory / platform::entry_path(name);
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out a failed open or write, which the stream's destructor would drop
  // silently.
  if (!file.flush()) {
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  // file_size throws for a missing file, so it is not mistaken for an empty one.
  std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

namespace {

// A relative path as entry-name bytes, '/' between its parts.
std::string name_of(const fs::path& relative) {
  // Stays in the path's own character type, so a wide Windows name reaches entry_name_of without a
  // narrowing conversion.
  const fs::path generic(relative.generic_string<fs::path::value_type>());
  return platform::entry_name_of(generic).value_or("(a name the code page cannot spell)");
}

}  // namespace

std::map<std::string, std::string> snapshot(const fs::path& directory) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = name_of(entry.path().lexically_relative(directory));
    // Links are tested first because is_directory follows them, and a link to a directory would be
    // listed as "name/".
    if (entry.is_symlink()) {
      files[name] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      files[name] = read_file(entry.path());
    }
  }
  return files;
}

std::vector<std::string> temporary_files(const fs::path& directory) {
  std::vector<std::string> found;
  std::error_code ignored;  // a directory that goes meanwhile holds none
  for (auto it = fs::recursive_directory_iterator(directory, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string name = it->path().filename().string();
    // ".tovrik-0123abcd" has 8 + 8 = 16 characters; a longer name with the same start is not
    // counted.
    if (name.size() == 16 && name.rfind(".tovrik-", 0) == 0) {
      found.push_back(it->path().lexically_relative(directory).generic_string());
    }
  }
  // Directory iteration has no fixed order, so sorting lets tests compare whole lists.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace tovrik::testing
