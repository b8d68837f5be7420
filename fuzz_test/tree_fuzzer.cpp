// What a mounted archive shows (the tree, worked out from the table alone)
// must be exactly what extracting every entry into an empty directory writes,
// for any bytes as the archive: the same directories, the same files, the
// same bytes. Aborts at the first difference.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fuzz_scratch.hpp"
#include "tovrik/archive.hpp"
#include "tovrik/tree.hpp"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;

// The tree as snapshot() names a directory's contents: "dir/" for a directory,
// a file's bytes by its path.
Files files_of(const tovrik::Archive& archive, const tovrik::Tree& tree, std::uint32_t node,
               const std::string& prefix, Files& files) {
  for (const std::uint32_t child : tree.children(node)) {
    const std::string path = prefix + std::string(tree.name(child));
    if (!tree.is_directory(child)) {
      const tovrik::Entry entry = archive.entry(tree.entry(child).value());
      std::string bytes(entry.size, '\0');
      const std::size_t got =
          archive.read(entry, 0, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
      bytes.resize(got);
      files[path] = bytes;
    } else {
      files[path + "/"] = "";
      files_of(archive, tree, child, path + "/", files);
    }
  }
  return files;
}

// What a directory holds, named the same way.
Files snapshot(const fs::path& directory) {
  Files files;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = entry.path().lexically_relative(directory).string();
    if (entry.is_directory()) {
      files[name + "/"] = "";
    } else {
      files[name] = tovrik::fuzzing::read_whole(entry.path());
    }
  }
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // One folder for every input: the archive, and into/, emptied each time.
  static const tovrik::fuzzing::Scratch scratch("tovrik-tree");
  const fs::path archive_path = scratch.path() / "archive.arc";
  const fs::path into = scratch.path() / "into";
  fs::create_directory(into);  // made by the first input; there since
  tovrik::fuzzing::empty_folder(into);
  tovrik::fuzzing::write_whole(archive_path,
                               std::string_view(reinterpret_cast<const char*>(data), size));
  const tovrik::Archive archive(archive_path);
  const tovrik::Tree tree(archive);
  Files shown;
  files_of(archive, tree, tovrik::Tree::root, "", shown);

  // extract ARCHIVE -C into: the last entry of each name, in table order.
  std::map<std::string, std::uint32_t> last;
  for (const tovrik::Entry& entry : archive.entries()) {
    last[entry.name] = entry.index;
  }
  std::vector<std::uint32_t> chosen;
  for (const auto& [name, index] : last) {
    chosen.push_back(index);
  }
  std::sort(chosen.begin(), chosen.end());
  tovrik::Destination destination(into);
  for (const std::uint32_t index : chosen) {
    try {
      archive.extract(archive.entry(index), destination, {});
    } catch (const tovrik::Error&) {
      // refused or failed: nothing of it is left, and the tree shows nothing of it either
    }
  }
  if (snapshot(into) != shown) {
    std::fprintf(stderr, "the tree differs from what extract wrote\n");
    std::abort();
  }
  return 0;
}
