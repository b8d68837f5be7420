// How Win32 reads a path a user gives, as a table: what each path would open
// instead of the file it spells, or nothing.

#include "format/windows_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovrik::format {
namespace {

char16_t ascii_upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

TEST(WindowsPath, SaysWhatWin32WouldOpenInstead) {
  using enum WindowsPathProblem;
  struct Case {
    std::u16string path;
    WindowsPathProblem problem;
    std::u16string opened;
  };
  const std::vector<Case> cases = {
      // Opened as spelled.
      {u"x.arc", none, u""},
      {u"dir\\x.arc", none, u""},
      {u"C:\\dir\\x.arc", none, u""},
      {u"C:x.arc", none, u""},
      {u"x.arc\\", none, u""},
      {u".", none, u""},
      {u"..\\..", none, u""},
      {u"...", none, u""},
      {u"a b.arc", none, u""},
      {u".hidden", none, u""},
      {u"\\\\server\\share.\\x.arc", none, u""},  // the server and share are the server's
      {u"\\\\server", none, u""},
      {u"\\\\a\\s\\x.arc.", renamed, u"\\\\a\\s\\x.arc"},
      {u"C:", none, u""},
      {u"\u0141:x", stream, u"\u0141"},   // no letter of a drive, whatever its low byte
      {u"\\\\?\\C:\\x.arc.", none, u""},  // passed as it is
      {u"\\\\.\\COM1", none, u""},
      {u"CONSOLE", none, u""},
      {u"COM10", none, u""},
      {u"dir\\COM1\\x", none, u""},  // a device only as the last part
      // Devices, with a colon and what follows it too.
      {u"COM1", device, u""},
      {u"COM1:", device, u""},
      {u"aux:", device, u""},
      {u"COM1 :", device, u""},
      {u"COM1:x", device, u""},
      {u"AUX::$DATA", device, u""},
      {u"nul.txt", device, u""},
      {u"Z:\\dir\\com1:", device, u""},
      {u"C:\\x\\LPT\u00B9", device, u""},
      // Streams.
      {u"a.txt:s", stream, u"a.txt"},
      {u"x.arc::$DATA", stream, u"x.arc"},
      {u"C:\\d\\a.txt:s:$DATA", stream, u"C:\\d\\a.txt"},
      {u"x\\d:y", stream, u"x\\d"},  // a drive only at the start of a path
      // Parts that lose their final dots and spaces.
      {u"x.arc.", renamed, u"x.arc"},
      {u"x.arc ", renamed, u"x.arc"},
      {u"x.arc. . ", renamed, u"x.arc"},
      {u"out.\\", renamed, u"out\\"},
      {u"out./x", renamed, u"out/x"},
      {u"C:\\a.\\b.\\c", renamed, u"C:\\a\\b\\c"},
      {u"dir \\x", none, u""},  // only the last part loses its spaces
      // Characters no file name may hold, in any part.
      {u"a?b.arc", invalid, u""},
      {u"*.arc", invalid, u""},
      {u"d\\x\"y", invalid, u""},
      {u"o|t\\x", invalid, u""},
      {u"C:\\l<t>", invalid, u""},
      {u"x\ty", invalid, u""},
      {u"x\x1F", invalid, u""},
      {u"COM1?", invalid, u""},
      {u"a.txt:s?", invalid, u""},
      {u"x\x7F~#%&{}", none, u""},
      {u"\\\\?\\C:\\x", none, u""},  // the prefix's own '?'
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path.begin(), c.path.end()));
    const WindowsPathJudgement judged = judge_windows_path(c.path, ascii_upper);
    EXPECT_EQ(judged.problem, c.problem);
    EXPECT_EQ(judged.opened, c.opened);
  }
}

}  // namespace
}  // namespace tovrik::format
