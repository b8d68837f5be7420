// What a Windows user meets, checked on every system where the answer is
// defined there too: names that differ in case, device names given for an
// archive or a directory, long paths, a directory for an archive, files held
// open by another process, and read-only, hidden or system files. Under Wine
// the ANSI code page is 1252.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "tool_fixture.hpp"
#include "tovrik/names.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class WindowsUser : public ToolTest {
 protected:
  RunResult unpack(const std::vector<std::string>& args) { return run_tovrik(dir.path(), args); }
};

// Names that differ only in case are one file on Windows, however the code
// page spells their letters: the later entry replaces the earlier, as list
// says and tovrik does; update and delete find an entry by any case of its
// name. Elsewhere they are two files.
TEST_F(WindowsUser, CaseIsFoldedAsTheFileSystemFoldsIt) {
  const std::string upper = "\xC9.TXT";  // É.TXT in code page 1252
  const std::string lower = "\xE9.txt";  // é.txt
  add("test.arc", build_archive({{upper, "first"}, {lower, "second"}, {"keep", "k"}}));
  const RunResult listed = run({"list", "test.arc"});
  EXPECT_NE(listed.out.find(on_windows ? "2 written, 1 replaced" : "3 written, 0 replaced"),
            std::string::npos)
      << listed.out;
  ASSERT_EQ(unpack({"test.arc"}).status, 0);
  Files expected{{"test.arc", archive()}, {"keep", "k"}};
  if (on_windows) {
    EXPECT_EQ(read_file(entry_file(dir.path(), lower)), "second");
    EXPECT_EQ(read_file(entry_file(dir.path(), upper)), "second");  // the same file
  } else {
    expected[upper] = "first";
    expected[lower] = "second";
    EXPECT_EQ(files(), expected);
  }

  fs::create_directory(dir.path() / "out");
  const RunResult extracted = run({"extract", "test.arc", "-C", "out", "\xC3\x89.TXT"});  // UTF-8
  if (on_windows) {  // the last entry of that file, whatever its case
    EXPECT_EQ(extracted.err, "");
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(snapshot(dir.path() / "out"), (Files{{lower, "second"}}));
  } else {
    EXPECT_EQ(extracted.err, "tovrik-tool: \xC3\x89.TXT: not in the archive\n");
    EXPECT_EQ(extracted.status, 1);
  }
  fs::remove_all(dir.path() / "out");

  add("KEEP", "new");  // on Windows the file "keep" itself
  const RunResult updated = run({"update", "test.arc", "KEEP"});
  EXPECT_EQ(updated.err, "");
  const RunResult deleted = run({"delete", "test.arc", "\xC3\x89.txt"});  // É.txt, as UTF-8
  if (on_windows) {
    EXPECT_EQ(deleted.err, "");
    EXPECT_EQ(archive(), build_archive({{"keep", "new"}}));
  } else {
    EXPECT_EQ(deleted.err, "tovrik-tool: \xC3\x89.txt: not in the archive\n");
    EXPECT_EQ(archive(),
              build_archive({{upper, "first"}, {lower, "second"}, {"keep", "k"}, {"KEEP", "new"}}));
  }
}

// A reserved device name given for the archive or for -C DIR is no file on
// Windows: it is refused before anything is opened, and nothing is made.
// Elsewhere such a name is a name like any other.
TEST_F(WindowsUser, RefusesADeviceNameForTheArchiveOrTheDirectory) {
  add("f", "x");
  add("test.arc", build_archive({{"g", "y"}}));
  const Files before = files();
  const std::vector<std::vector<std::string>> commands = {
      {"create", "COM1", "f"},   {"create", "aux.arc", "f"},           {"list", "con"},
      {"update", "Lpt1.x", "f"}, {"extract", "test.arc", "-C", "NUL"}, {"test", "CONOUT$"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    const RunResult result = run(command);
    if (on_windows) {
      const std::string& named = command[0] == "extract" ? command[3] : command[1];
      EXPECT_EQ(result.err, "tovrik-tool: " + named + ": a reserved device name\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(files(), before);
    } else {
      EXPECT_EQ(result.err.find("device"), std::string::npos) << result.err;
    }
  }
  const RunResult unpacked = unpack({"CON"});
  EXPECT_EQ(unpacked.out, "open error\n");  // elsewhere there is no file of that name
  EXPECT_EQ(unpacked.status, exit_status(-2));
}

// A path that Windows would open as another file, a device or a stream is
// refused for the archive, -C DIR and -T LIST, in words that say what it
// would open, and nothing is made or changed: "x.arc." would read x.arc and
// write a new file "x.arc."; "COM1:" reaches the device as "COM1" does.
// Elsewhere each is a name like any other.
TEST_F(WindowsUser, RefusesAPathWindowsWouldOpenAsAnotherFile) {
  add("f", "x");
  add("list.txt", "f\n");
  add("x.arc", build_archive({{"g", "y"}}));
  fs::create_directory(dir.path() / "out");
  const Files before = files();
  struct Case {
    std::vector<std::string> command;
    std::string named;
    std::string reason;
  };
  const std::string device = "a reserved device name";
  const std::vector<Case> cases = {
      {{"list", "COM1:"}, "COM1:", device},
      {{"list", "aux:"}, "aux:", device},
      {{"test", "COM1 :"}, "COM1 :", device},
      {{"list", "COM1:x"}, "COM1:x", device},
      {{"list", "AUX::$DATA"}, "AUX::$DATA", device},
      {{"extract", "x.arc", "-C", "NUL:"}, "NUL:", device},
      {{"create", "n.arc", "-T", "COM2"}, "COM2", device},
      {{"create", "n.arc", "-T", "con:"}, "con:", device},
      {{"update", "x.arc.", "f"}, "x.arc.", "Windows would open it as x.arc"},
      {{"list", "x.arc. . "}, "x.arc. . ", "Windows would open it as x.arc"},
      {{"create", "new.arc ", "f"}, "new.arc ", "Windows would open it as new.arc"},
      {{"extract", "x.arc", "-C", "out."}, "out.", "Windows would open it as out"},
      {{"extract", "x.arc", "-C", "out./"}, "out./", "Windows would open it as out/"},
      {{"create", "n.arc", "-T", "list.txt."}, "list.txt.", "Windows would open it as list.txt"},
      {{"create", "a.txt:s", "f"},
       "a.txt:s",
       "Windows would open it as a stream of the file a.txt"},
      {{"list", "x.arc::$DATA"},
       "x.arc::$DATA",
       "Windows would open it as a stream of the file x.arc"},
      {{"create", "a?b.arc", "f"}, "a?b.arc", "not a valid file name"},
      {{"list", "*.arc"}, "*.arc", "not a valid file name"},
      {{"test", "x\"y.arc"}, "x\"y.arc", "not a valid file name"},
      {{"extract", "x.arc", "-C", "o|t"}, "o|t", "not a valid file name"},
      {{"create", "n.arc", "-T", "l<t>"}, "l<t>", "not a valid file name"},
      {{"update", "x\ty.arc", "f"}, "x\ty.arc", "not a valid file name"},
      {{"create", "-C", "NUL:", "n.arc", "f"}, "NUL:", device},  // -C of a create, too
      {{"update", "-C", "out.", "x.arc", "f"}, "out.", "Windows would open it as out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.named);
    const RunResult result = run(c.command);
    if (on_windows) {
      EXPECT_EQ(result.err, "tovrik-tool: " + c.named + ": " + c.reason + "\n");
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(files(), before);
    } else {
      EXPECT_EQ(result.err.find("Windows"), std::string::npos) << result.err;
    }
  }
  for (const char* given : {"COM1:", "x.arc. . "}) {  // elsewhere: no such file
    const RunResult unpacked = unpack({given});
    EXPECT_EQ(unpacked.out, "open error\n");
    EXPECT_EQ(unpacked.status, exit_status(-2));
  }
}

// Names made at random (a fixed seed) from pieces that meet every rule of
// the system's names: letters in both cases, dots, spaces, separators, ':',
// characters no name holds, device stems, a directory that exists and one
// that does not, and bytes that are letters, halves of a character or no
// character in one code page or another. What list --json and test predict
// is what tovrik leaves: each entry written is the only file holding its
// bytes, under the name of the first entry that opened that file; no other
// entry's bytes are anywhere; tovrik names exactly the entries test says are
// lost, in the same words. The suite runs this under several code pages too.
TEST_F(WindowsUser, PredictsWhatTovrikLeavesForRandomNames) {
  const std::vector<std::string> pieces = {
      "a",        "A",        "b",        "B",    "x",        "X",        ".",
      ".",        " ",        "d/",       "d\\",  "no/",      "/",        "\\",
      ":",        "?",        "*",        "~1",   "COM1",     "con",      "Nul",
      "\xC9",     "\xE9",     "\xC6",     "\xE6", "\xC3\xA9", "\xC3\x89", "\x82\x60",
      "\x82\x81", "\x95\x5C", "\x83\x7C", "\x81", "\xB3",     "\xA9\xF6", "\x7F"};
  std::mt19937 random(26);
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::uint32_t i = 0; i < 400; ++i) {
    std::string name;
    const std::size_t parts = 1 + random() % 4;
    for (std::size_t part = 0; part < parts; ++part) {
      name += pieces[random() % pieces.size()];
    }
    name.resize(std::min(name.size(), std::size_t{12}));
    entries.emplace_back(name, random_bytes(8 + random() % 32, i + 7000));
  }
  add("test.arc", build_archive(entries));
  fs::create_directory(dir.path() / "d");
  // extract into a folder of its own says what test -C said it would.
  const RunResult extracting = run({"test", "-C", "out", "test.arc"});
  const RunResult extracted = run({"extract", "test.arc", "-C", "out"});
  EXPECT_EQ(extracted.err, as_extract_says(extracting.err));
  EXPECT_EQ(extracted.status, extracting.status);
  fs::remove_all(dir.path() / "out");

  const RunResult listed = run({"list", "--unpacker", "--json", "test.arc"});
  const RunResult tested = run({"test", "--unpacker", "test.arc"});
  const RunResult unpacked = unpack({"test.arc"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(unpacked.err, as_tovrik_says(tested.err));
  EXPECT_EQ(unpacked.status, tested.status == 0 ? 0 : exit_status(-4));

  const nlohmann::json document = nlohmann::json::parse(listed.out);
  std::map<std::string, std::string> file_of_bytes;  // what each file holds, to its name
  for (const auto& [name, bytes] : files()) {
    if (name != "test.arc" && name != "d/") {
      file_of_bytes[bytes] = name;
    }
  }
  std::map<std::size_t, std::size_t> opened_first;  // by entry, the first entry of its file
  std::size_t written = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const nlohmann::json& predicted = document["entries"][i];
    SCOPED_TRACE("entry " + std::to_string(i) + " " + ::testing::PrintToString(entries[i].first) +
                 ", " + predicted["outcome"].get<std::string>());
    if (!opened_first.contains(i)) {
      opened_first[i] = i;
    }
    if (predicted.contains("replaced_by") && !predicted["replaced_by"].is_null()) {
      opened_first[predicted["replaced_by"].get<std::size_t>()] = opened_first[i];
    }
    const auto found = file_of_bytes.find(entries[i].second);
    if (predicted["outcome"] == "written") {
      ++written;
      ASSERT_NE(found, file_of_bytes.end());
      // As snapshot() names it: the separators the system reads as '/'.
      const std::string& first = entries[opened_first[i]].first;
      EXPECT_EQ(found->second, entry_name_of(entry_file({}, first)).value_or(first));
    } else {
      EXPECT_EQ(found, file_of_bytes.end()) << "in " << found->second;
    }
  }
  EXPECT_EQ(file_of_bytes.size(), written);  // no file holds anything else
  EXPECT_GT(written, 20U);
}

// A file named with a final separator (or "." after one) is not a
// directory, on every system and with either of Windows' separators, for the
// archive, for -C DIR and for a FILE to pack alike.
TEST_F(WindowsUser, SaysAFileGivenWithAFinalSeparatorIsNotADirectory) {
  add("f", "x");
  add("x.arc", build_archive({{"g", "y"}}));
  const Files before = files();
  std::vector<std::vector<std::string>> commands = {
      {"list", "x.arc/"},        {"update", "x.arc/", "f"},  {"extract", "x.arc", "-C", "f/"},
      {"create", "w.arc", "f/"}, {"create", "w.arc", "f/."}, {"create", "w.arc", "f//"}};
  if (on_windows) {
    commands.push_back({"test", "x.arc\\"});
    commands.push_back({"extract", "x.arc", "-C", "f\\"});
    commands.push_back({"create", "w.arc", "f\\"});
    commands.push_back({"create", "w.arc", "f\\."});
    commands.push_back({"create", "w.arc", "f\\./"});
  }
  for (const std::vector<std::string>& command : commands) {
    const std::string& named = command[0] == "extract"  ? command[3]
                               : command[0] == "create" ? command[2]
                                                        : command[1];
    SCOPED_TRACE(command[0] + " " + named);
    const RunResult result = run(command);
    EXPECT_EQ(result.err, "tovrik-tool: " + named + ": Not a directory\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(files(), before);
  }
}

// Paths longer than Windows' classic 260 characters open: an archive, a
// directory to extract into and an archive to create, all by absolute path.
TEST_F(WindowsUser, OpensPathsLongerThanTheClassicLimit) {
  fs::path deep = dir.path();
  while (deep.native().size() < 300) {
    deep /= std::string(40, 'd');
  }
  // The test's own calls give Windows the long form itself; the programs are
  // given the plain path.
  const auto local = [](const fs::path& path) {
    return on_windows ? fs::path("\\\\?\\" + path.string()) : path;
  };
  fs::create_directories(local(deep));
  write_file(local(deep / "test.arc"), build_archive({{"a", "1"}, {"b", "22"}}));
  add("f", "x");  // named as given, so relative
  const std::string arc = (deep / "test.arc").string();
  const RunResult listed = run({"list", arc});
  EXPECT_EQ(listed.err, "");
  EXPECT_NE(listed.out.find("2 entries, 3 bytes: 2 written"), std::string::npos) << listed.out;
  const RunResult extracted = run({"extract", arc, "-C", deep.string()});
  EXPECT_EQ(extracted.err, "");
  EXPECT_EQ(read_file(local(deep / "b")), "22");
  const RunResult created = run({"create", (deep / "new.arc").string(), "f"});
  EXPECT_EQ(created.err, "");
  EXPECT_EQ(created.status, 0);
  EXPECT_EQ(read_file(local(deep / "new.arc")), build_archive({{"f", "x"}}));
  // Taken apart by name: Wine lists no directory beyond the classic limit.
  for (const char* name : {"test.arc", "a", "b", "new.arc"}) {
    fs::remove(local(deep / name));
  }
  for (; deep != dir.path(); deep = deep.parent_path()) {
    fs::remove(local(deep));
  }
}

// An entry spelled as the short 8.3 name of another entry's file is that
// file too, where the file exists when the archive is judged; a short name
// that only a run would give a file it makes cannot be known beforehand (the
// README says so).
TEST_F(WindowsUser, TakesAShortNameForTheFileItNames) {
  add("abcdefghi.tx", "old");
  const std::string short_name = short_name_of(dir.path() / "abcdefghi.tx");
  if (short_name.empty()) {
    GTEST_SKIP() << "no short names here";
  }
  add("test.arc", build_archive({{short_name, "short"}, {"abcdefghi.tx", "long"}}));
  const RunResult listed = run({"list", "--unpacker", "test.arc"});
  EXPECT_NE(listed.out.find("replaced by entry 1"), std::string::npos) << listed.out;
  ASSERT_EQ(unpack({"test.arc"}).status, 0);
  EXPECT_EQ(read_file(dir.path() / "abcdefghi.tx"), "long");
}

// A directory to extract into on a drive that is not there is refused as
// missing, and nothing is made: the walk up to what exists ends at the
// drive's root.
TEST_F(WindowsUser, RefusesADirectoryOnADriveThatIsNotThere) {
#ifdef _WIN32
  const DWORD drives = GetLogicalDrives();
  char letter = 'Q';
  while (letter <= 'Y' && (drives & (DWORD{1} << (letter - 'A'))) != 0) {
    ++letter;
  }
  if (letter > 'Y') {
    GTEST_SKIP() << "every drive from Q: to Y: is there";
  }
  add("x.arc", build_archive({{"g", "y"}}));
  const Files before = files();
  const std::string target = std::string(1, letter) + ":\\new\\out";
  const RunResult result = run({"extract", "x.arc", "-C", target});
  EXPECT_EQ(result.err, "tovrik-tool: " + target + ": No such file or directory\n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(files(), before);
#else
  GTEST_SKIP() << "a drive letter is Windows's";
#endif
}

// A directory given for the archive is named for what it is, on every system.
TEST_F(WindowsUser, NamesADirectoryGivenForTheArchive) {
  fs::create_directory(dir.path() / "folder");
  add("f", "x");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"list", "folder"}, {"update", "folder", "f"}}) {
    const RunResult result = run(command);
    EXPECT_EQ(result.err, "tovrik-tool: folder: Is a directory\n") << command[0];
    EXPECT_EQ(result.status, 1);
  }
}

#ifdef _WIN32

void set_attributes(const fs::path& path, DWORD attributes) {
  ASSERT_NE(::SetFileAttributesW(path.c_str(), attributes), 0) << path;
}

DWORD attributes_of(const fs::path& path) { return ::GetFileAttributesW(path.c_str()); }

// An archive another process holds open, sharing it or not, is refused as
// in use, and stays as it was; so is an entry's file that it holds.
TEST_F(WindowsUser, SaysWhenAnotherProcessHoldsTheArchive) {
  const std::string before = build_archive({{"a", "1"}});
  add("a", "2");
  const DWORD every_sharing[] = {0, FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 FILE_SHARE_DELETE};
  for (const DWORD sharing : every_sharing) {
    SCOPED_TRACE(sharing);
    add("test.arc", before);
    const HANDLE held = ::CreateFileW((dir.path() / "test.arc").c_str(), GENERIC_READ, sharing,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const RunResult result = run({"update", "test.arc", "a"});
    ::CloseHandle(held);
    EXPECT_EQ(result.err, "tovrik-tool: test.arc: in use by another program\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(archive(), before);
  }
  for (const DWORD sharing : every_sharing) {
    SCOPED_TRACE(sharing);
    const HANDLE held = ::CreateFileW((dir.path() / "a").c_str(), GENERIC_READ, sharing, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const RunResult result = run({"extract", "test.arc"});
    ::CloseHandle(held);
    EXPECT_EQ(result.err, "tovrik-tool: a: in use by another program\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(read_file(dir.path() / "a"), "2");
  }
}

// A read-only archive is refused as a POSIX system refuses one without write
// permission, and keeps its bytes and its attribute.
TEST_F(WindowsUser, RefusesAReadOnlyArchive) {
  const std::string before = build_archive({{"a", "1"}});
  add("test.arc", before);
  add("a", "2");
  set_attributes(dir.path() / "test.arc", FILE_ATTRIBUTE_READONLY);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"update", "test.arc", "a"},
        {"delete", "test.arc", "a"},
        {"create", "test.arc", "a"}}) {
    const RunResult result = run(command);
    EXPECT_EQ(result.err, "tovrik-tool: test.arc: Permission denied\n") << command[0];
    EXPECT_EQ(result.status, 1);
  }
  EXPECT_EQ(archive(), before);
  EXPECT_NE(attributes_of(dir.path() / "test.arc") & FILE_ATTRIBUTE_READONLY, 0U);
  set_attributes(dir.path() / "test.arc", FILE_ATTRIBUTE_NORMAL);
}

// A hidden or system file of an entry's name is replaced, as test predicts:
// tovrik writes into it, so it keeps its attributes (Windows refuses a plain
// create over such a file); extract puts a new file in its place, with none.
TEST_F(WindowsUser, ReplacesHiddenAndSystemFiles) {
  add("test.arc", build_archive({{"h.txt", "new h"}, {"s.txt", "new s"}}));
  for (const bool extracting : {false, true}) {
    SCOPED_TRACE(extracting ? "extract" : "tovrik");
    add("h.txt", "old");
    add("s.txt", "old");
    set_attributes(dir.path() / "h.txt", FILE_ATTRIBUTE_HIDDEN);
    set_attributes(dir.path() / "s.txt", FILE_ATTRIBUTE_SYSTEM);
    const RunResult tested = run({"test", "test.arc"});
    EXPECT_EQ(tested.out, "");
    EXPECT_EQ(tested.status, 0);
    const RunResult result = extracting ? run({"extract", "test.arc"}) : unpack({"test.arc"});
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(dir.path() / "h.txt"), "new h");
    EXPECT_EQ(read_file(dir.path() / "s.txt"), "new s");
    const DWORD kept = extracting ? 0 : FILE_ATTRIBUTE_HIDDEN;
    EXPECT_EQ(attributes_of(dir.path() / "h.txt") & FILE_ATTRIBUTE_HIDDEN, kept);
    set_attributes(dir.path() / "h.txt", FILE_ATTRIBUTE_NORMAL);
    set_attributes(dir.path() / "s.txt", FILE_ATTRIBUTE_NORMAL);
  }
}

// The same bytes are other names under another ANSI code page, and list
// judges them as the system's own conversion makes them. The suite runs this
// once more under each code page Wine offers through the locale
// (tests/CMakeLists.txt).
TEST_F(WindowsUser, JudgesNamesByTheSystemsCodePage) {
  const std::vector<std::string> names = {
      "\xC6",     "\xE6",     "COM\xB3",  "COM\xA9\xF6",  // Æ æ COM³ COM©ö in code page 1252
      "\x82\x60", "\x82\x81", "\x95\x5C", "\x83\x7C",     // full-width Ａ ａ, 表 and ポ in 932
  };
  const std::map<unsigned, std::vector<std::string>> outcomes = {
      {1252,
       {"replaced", "written", "unsafe-name", "written", "written", "written", "is-directory",
        "unholdable-name"}},
      {1251,  // Ж ж COMі COM©ц, then ‚` ‚Ѓ •\ ѓ|
       {"replaced", "written", "written", "written", "written", "written", "is-directory",
        "unholdable-name"}},
      {932,  // lone lead bytes are no characters
       {"written", "unholdable-name", "written", "unholdable-name", "replaced", "written",
        "written", "written"}},
      {65001,  // none is UTF-8
       {"unholdable-name", "unholdable-name", "unholdable-name", "unholdable-name",
        "unholdable-name", "unholdable-name", "unholdable-name", "unholdable-name"}},
      {949,  // COM¹ is a device
       {"unholdable-name", "unholdable-name", "unholdable-name", "unsafe-name", "unholdable-name",
        "written", "unholdable-name", "unholdable-name"}},
  };
  const auto found = outcomes.find(::GetACP());
  if (found == outcomes.end()) {
    GTEST_SKIP() << "no cases for code page " << ::GetACP();
  }
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : names) {
    entries.emplace_back(name, "x");
  }
  add("test.arc", build_archive(entries));
  const RunResult listed = run({"list", "--json", "test.arc"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const nlohmann::json document = nlohmann::json::parse(listed.out);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(document["entries"][i]["outcome"], found->second[i])
        << "entry " << i << " under code page " << ::GetACP();
  }
}

#endif

}  // namespace
}  // namespace tovrik::testing
