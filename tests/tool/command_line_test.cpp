// tovrik-tool's command line: help, version, and a malformed command line
// named for what is wrong, with status 2.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tool_fixture.hpp"

namespace tovrik::testing {
namespace {

namespace fs = std::filesystem;

class CommandLine : public ToolTest {};

// The subcommands --help lists, in its order, as a sentence names them:
// "a, b or c".
std::string listed_in(const std::string& help) {
  std::vector<std::string> names;
  std::istringstream lines(help.substr(help.find("Subcommands:\n") + 13));
  for (std::string line; std::getline(lines, line) && line.starts_with("  ");) {
    names.push_back(line.substr(2, line.find_first_of(", ", 2) - 2));  // "update, a, u"
  }
  std::string listed;
  for (std::size_t k = 0; k < names.size(); ++k) {
    listed += (k == 0 ? "" : k + 1 == names.size() ? " or " : ", ") + names[k];
  }
  return listed;
}

// The command line: help and version for the tool and each subcommand, and a
// malformed line is status 2 with one line on standard error.
TEST_F(CommandLine, AnswersItsCommandLine) {
  const RunResult version = run({"--version"});
  EXPECT_EQ(version.out, "tovrik-tool 1.0.0\n");
  EXPECT_EQ(version.status, 0);
  for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"},
                                               {"list", "--help"},
                                               {"test", "-h"},
                                               {"extract", "--help"}}) {
    const RunResult result = run(help);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find("Usage: tovrik-tool"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
  }
  EXPECT_NE(run({"extract", "--help"}).out.find("-C,--directory DIR"), std::string::npos);
  const std::string help = run({"--help"}).out;
  for (const char* subcommand :
       {"list", "test", "extract", "create", "update", "delete", on_windows ? "list" : "mount"}) {
    EXPECT_NE(help.find("\n  " + std::string(subcommand)), std::string::npos) << subcommand;
  }
  // 7-Zip's one-letter commands, help CMD, and -V.
  EXPECT_NE(help.find("\n  update, a, u "), std::string::npos);
  EXPECT_EQ(run({"x", "--help"}).out, run({"extract", "--help"}).out);
  EXPECT_EQ(run({"help", "delete"}).out, run({"delete", "--help"}).out);
  EXPECT_EQ(run({"help"}).out, help);
  EXPECT_EQ(run({"-V"}).out, version.out);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } malformed[] = {
      {{}, "tovrik-tool: command line: A subcommand is required (see tovrik-tool --help)\n"},
      {{"list"}, "tovrik-tool: command line: ARCHIVE is required (see tovrik-tool --help)\n"},
      {{"update", "new.arc"},
       "tovrik-tool: command line: FILE is required (see tovrik-tool --help)\n"},
      {{"unpack", "x"},
       "tovrik-tool: command line: unknown subcommand 'unpack' (" + listed_in(help) +
           "; see tovrik-tool --help)\n"},
      {{"list", "a", "--bogus"},
       "tovrik-tool: command line: The following argument was not expected: --bogus (see "
       "tovrik-tool --help)\n"},
  };
  for (const auto& c : malformed) {
    const RunResult result = run(c.args);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, 2);
  }
  // '/' starts no option, on Windows either: "/json" is a path.
  const RunResult slash = run({"list", "/json"});
  EXPECT_EQ(slash.err, "tovrik-tool: /json: No such file or directory\n");
  EXPECT_EQ(slash.status, 1);
  const RunResult lost = run({"--help"}, {.out = Channel::full_device});
  SKIP_UNLESS_SET_UP(lost);
  EXPECT_EQ(lost.err, "tovrik-tool: standard output: No space left on device\n");
  EXPECT_EQ(lost.status, 1);
}

// -v names, one a line on standard output, what each command did: create and
// update the files packed (on standard error when the archive goes to
// standard output), once the archive holds them; delete the entries taken
// out; test each sound entry ("ok", the problems on standard error as
// without it); list is the table it always is.
TEST_F(CommandLine, VerboseNamesWhatEachCommandDid) {
  fs::create_directories(dir.path() / "d");
  add("a", "1");
  add("d/b", "22");
  add("d/c", "333");
  add("e", "4444");
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{"create", "v.arc", "-v", "a", "d"}, "a\nd/b\nd/c\n", ""},
      {{"update", "v.arc", "--verbose", "e", "d/b"}, "d/b\ne\n", ""},  // table order
      {{"update", "v.arc", "-v", "missing"},
       "",
       "tovrik-tool: missing: No such file or directory\n"},
      {{"test", "v.arc", "-v", "d"}, "entry 1 (d/b): ok\nentry 2 (d/c): ok\n", ""},
      {{"delete", "v.arc", "-v", "d"}, "d/b\nd/c\n", ""},
      {{"delete", "v.arc", "-v", "none"}, "", "tovrik-tool: none: not in the archive\n"},
      {{"extract", "v.arc", "-v", "-C", "out"}, "a\ne\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const RunResult result = run(c.args);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.status, c.err.empty() ? 0 : 1);
  }
  EXPECT_EQ(run({"list", "v.arc", "-v"}).out, run({"list", "v.arc"}).out);
  EXPECT_EQ(run({"list", "v.arc"}).out.substr(0, 5), "INDEX");
  const RunResult piped = run({"create", "-", "-v", "d", "a"});
  EXPECT_EQ(piped.err, "d/b\nd/c\na\n");
  EXPECT_EQ(piped.out, build_archive({{"d/b", "22"}, {"d/c", "333"}, {"a", "1"}}));
  // Where names would be mixed with what the output is, -v is refused.
  EXPECT_EQ(run({"test", "v.arc", "-v", "--json"}).status, 2);
  EXPECT_EQ(run({"list", "v.arc", "-v", "--names"}).status, 2);
  // A problem test finds stays on standard error, the sound entries' names
  // on standard output.
  add("p.arc", build_archive({{"ok", "1"}, {"../up", "2"}}));
  const RunResult mixed = run({"test", "p.arc", "-v"});
  EXPECT_EQ(mixed.out, "entry 0 (ok): ok\n");
  EXPECT_EQ(mixed.err, "tovrik-tool: entry 1 (../up): skipped: unsafe name\n");
  EXPECT_EQ(mixed.status, 1);
}

// A path that begins with '/' is a path on every system (on Windows, from
// the root of the current drive), never an option.
TEST_F(CommandLine, TakesAPathThatBeginsWithASlashForAPath) {
  const RunResult missing = run({"list", "/no-such.arc"});
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "tovrik-tool: /no-such.arc: No such file or directory\n");
  EXPECT_EQ(missing.status, 1);
  add("a.arc", build_archive({{"f", "x"}}));
  EXPECT_EQ(run({"extract", "a.arc", "/C", "f"}).err, "tovrik-tool: /C: not in the archive\n");
  if (!on_windows) {  // Wine takes such a path for one of its host's, not the drive's
    const RunResult listed = run({"list", (dir.path() / "a.arc").string()});
    EXPECT_EQ(listed.err, "");
    EXPECT_NE(listed.out.find("1 entry, 1 byte: 1 written"), std::string::npos) << listed.out;
  }
}

}  // namespace
}  // namespace tovrik::testing
