// The private folder a writable mount keeps its changes in: made fresh and
// private beside a path, its files reached through its handle alone, so a
// process that swaps the folder's name for a link redirects nothing.

#include "tovrik/private_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tool_run.hpp"
#include "tovrik/error.hpp"

#ifndef _WIN32
#include <sys/stat.h>

#include "swapping_process.hpp"
#endif

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

// The buffer starts as zeros and keeps its full size even when the read fails, so a caller must
// look at `error` before it trusts the text.
std::string text_at(const PrivateFolder& folder, const std::string& name, std::uint64_t offset,
                    std::size_t size, std::error_code& error) {
  std::string bytes(size, '\0');
  error = folder.read_at(name, offset, reinterpret_cast<unsigned char*>(bytes.data()), size);
  return bytes;
}

TEST(PrivateFolder, IsFreshPrivateAndHoldsWhatIsWritten) {
  const ScratchDir dir;
  PrivateFolder first = PrivateFolder::make_in(dir.path(), ".notes-");
  const PrivateFolder second = PrivateFolder::make_in(dir.path(), ".notes-");
  EXPECT_NE(first.path(), second.path());
  // The cast gives both pointers one type: `first` is not const and `second` is, and a braced list
  // of mixed pointer types has no type to deduce.
  for (const PrivateFolder* folder : {static_cast<const PrivateFolder*>(&first), &second}) {
    const std::string name = folder->path().filename().string();
    // Seven characters of prefix, then six that differ from folder to folder.
    ASSERT_EQ(name.size(), 7U + 6U) << name;
    EXPECT_EQ(name.rfind(".notes-", 0), 0U);
    EXPECT_TRUE(std::all_of(name.begin() + 7, name.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    EXPECT_TRUE(fs::is_directory(folder->path()));
#ifndef _WIN32
    struct stat status {};
    ASSERT_EQ(::stat(folder->path().c_str(), &status), 0);
    // The mask takes in the set-id and sticky bits too, so they must be clear as well.
    EXPECT_EQ(status.st_mode & 07777U, 0700U);
#endif
  }

  const std::string bytes = "0123456789";
  std::size_t put = 0;
  // The file does not exist yet, so this write makes it: ten bytes at offsets 4 to 13, with 0 to 3
  // never written.
  EXPECT_FALSE(first.write_at("1", 4, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size(), put));
  EXPECT_EQ(put, bytes.size());
  std::error_code error;
  EXPECT_EQ(text_at(first, "1", 4, 10, error), bytes);
  EXPECT_FALSE(error);
  EXPECT_EQ(text_at(first, "1", 0, 4, error), std::string(4, '\0'));  // a hole reads as zeros
  // Asks for offsets 10 to 14 of a file that ends at 14: four bytes are there, and a short read
  // counts as a failure.
  static_cast<void>(text_at(first, "1", 10, 5, error));
  EXPECT_EQ(error, std::errc::io_error) << "fewer bytes than asked are there";
  // Cuts the file to its four zeros and "01".
  EXPECT_FALSE(first.resize("1", 6));
  EXPECT_EQ(fs::file_size(first.path() / "1"), 6U);
#ifndef _WIN32
  struct stat file {};
  ASSERT_EQ(::stat((first.path() / "1").c_str(), &file), 0);
  EXPECT_EQ(file.st_mode & 0777U, 0600U);
#endif

  // The first append makes the file, the second must keep what the first wrote.
  EXPECT_FALSE(first.append("paths", "1\ta\n"));
  EXPECT_FALSE(first.append("paths", "1\tb\n"));
  EXPECT_EQ(read_file(first.path() / "paths"), "1\ta\n1\tb\n");
  EXPECT_FALSE(first.replace_whole("paths", "anew\n"));
  EXPECT_EQ(read_file(first.path() / "paths"), "anew\n");
  EXPECT_EQ(first.available_space().has_value(), !on_windows);

  // These calls return an error code, so true means refused; this one has to run while "1" and
  // "paths" are still there.
  EXPECT_TRUE(first.remove_folder()) << "a folder that holds files stays";
  EXPECT_FALSE(first.remove("1"));
  EXPECT_FALSE(first.remove("paths"));
  EXPECT_EQ(first.remove("paths"), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(first.remove_folder());
  EXPECT_FALSE(fs::exists(first.path()));

  try {
    static_cast<void>(PrivateFolder::make_in(dir.path() / "missing", ".notes-"));
    // Without this line a call that threw nothing would pass unnoticed.
    ADD_FAILURE() << "made in a directory that is not there";
  } catch (const Error& refused) {
    EXPECT_EQ(refused.code(), std::errc::no_such_file_or_directory);
    EXPECT_NE(refused.subject().find("missing"), std::string::npos) << refused.subject();
  }
}

#ifndef _WIN32
// A second process swaps the folder's name for a link to another folder as
// fast as it can: every file still lands in the folder that was made.
TEST(PrivateFolder, HoldsAgainstAProcessThatSwapsItForALink) {
  const ScratchDir dir;
  fs::create_directory(dir.path() / "outside");
  const PrivateFolder folder = PrivateFolder::make_in(dir.path(), ".notes-");
  const fs::path link = dir.path() / "link";
  // The target is relative, and both names lie in the same directory, so the link leads to
  // "outside" under either name.
  fs::create_directory_symlink("outside", link);
  {
    // Lives only in this block, so that the names are at rest when the checks below follow them.
    const SwappingProcess swapper(folder.path(), link);
    for (int k = 0; k < 2000; ++k) {
      const std::string name = std::to_string(k);
      std::size_t put = 0;
      // Each file holds its own name, which lets the loop below check contents without a list.
      ASSERT_FALSE(folder.write_at(name, 0, reinterpret_cast<const unsigned char*>(name.data()),
                                   name.size(), put));
    }
  }
  EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
  // The swapping may stop with the names either way round: if `link` is no longer a link, the real
  // folder is what bears that name.
  const fs::path real = fs::is_symlink(link) ? folder.path() : link;
  std::size_t held = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(real)) {
    EXPECT_EQ(read_file(entry.path()), entry.path().filename().string());
    ++held;
  }
  // Names 0 to 1999 are distinct, so a lower count means that a file went astray.
  EXPECT_EQ(held, 2000U);
}
#endif

}  // namespace
}  // namespace tovrik::testing
