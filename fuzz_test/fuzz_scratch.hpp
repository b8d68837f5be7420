// The fuzz targets' scratch space and their own file reads and writes. Each
// input's work happens in one folder made once, in memory where the system
// has it (/dev/shm), and emptied between inputs: making and removing a
// folder for each input, and the streams of <fstream>, cost more than the
// run under test.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tovrik::fuzzing {

namespace fs = std::filesystem;

inline void require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// A private folder of its own, removed with what it holds when the object goes.
class Scratch {
 public:
  explicit Scratch(std::string_view prefix) {
    const fs::path base =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / prefix).string() + "-XXXXXX";
    require(::mkdtemp(pattern.data()) != nullptr, "scratch directory");
    path_ = pattern;
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  Scratch(Scratch&&) = delete;
  Scratch& operator=(Scratch&&) = delete;
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Removes everything in a folder, and leaves the folder.
inline void empty_folder(const fs::path& folder) {
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.is_directory() && !entry.is_symlink()) {
      fs::remove_all(entry.path());
    } else {
      require(::unlink(entry.path().c_str()) == 0, "a file in the scratch folder is removed");
    }
  }
}

inline void write_whole(const fs::path& path, std::string_view bytes) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  require(file >= 0, "the archive is written");
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(file, bytes.data(), bytes.size());
    require(wrote > 0, "the archive is written");
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  ::close(file);
}

// A file's bytes; never through a link.
inline std::string read_whole(const fs::path& path) {
  const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  require(file >= 0, "a written file can be read");
  std::string bytes;
  std::array<char, 8192> block{};
  for (;;) {
    const ssize_t got = ::read(file, block.data(), block.size());
    require(got >= 0, "a written file can be read");
    if (got == 0) {
      break;
    }
    bytes.append(block.data(), static_cast<std::size_t>(got));
  }
  ::close(file);
  return bytes;
}

}  // namespace tovrik::fuzzing
