// How Win32 reads a path that a user gives (an archive, a directory, a list
// of names) before the file system sees it, so that a path it would open as
// something else is refused rather than read as one file and written as
// another:
// - a character that no name may hold (< > " | ? * or a control) is no
//   valid name;
// - a device name in the last part reaches the device, with a ':' and
//   anything after it too ("COM1:", "aux:x", "AUX::$DATA", "nul.txt");
// - any other ':' after the drive names a stream of a file ("a.txt:s");
// - a part that ends in '.' or ' ' loses them: the last part all of them,
//   any other part its final '.' ("x.arc." opens "x.arc", "d./x" opens "d/x").
// Paths in the \\?\ and \\.\ forms reach the system as they are, and are not
// judged. Pure: the caller passes the system's upper-casing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "format/safe_name.hpp"

namespace tovrik::format {

enum class WindowsPathProblem {
  none,
  invalid,  // a character no file name may hold: < > " | ? * or a control
  device,   // a reserved device name
  stream,   // `opened` is the file whose stream it names
  renamed,  // `opened` is the path Windows opens instead
};

struct WindowsPathJudgement {
  WindowsPathProblem problem = WindowsPathProblem::none;
  std::u16string opened;
};

constexpr bool is_path_separator(char16_t c) { return c == u'/' || c == u'\\'; }

// Where the parts that are judged begin: after a drive ("C:"), or after a
// UNC server and share ("\\server\share"); npos for \\?\ and \\.\ paths.
constexpr std::size_t judged_from(std::u16string_view path) {
  if (path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1])) {
    if (path.size() >= 4 && (path[2] == u'?' || path[2] == u'.') && is_path_separator(path[3])) {
      return std::u16string_view::npos;
    }
    std::size_t at = 2;
    for (int part = 0; part < 2; ++part) {  // past the server, then the share
      at = std::min(path.find_first_of(u"/\\", at), path.size()) + 1;
    }
    return std::min(at, path.size());
  }
  if (path.size() >= 2 && path[1] == u':' && path[0] < 0x80 &&
      is_ascii_letter(static_cast<char>(path[0]))) {
    return 2;
  }
  return 0;
}

template <class Upper>
WindowsPathJudgement judge_windows_path(std::u16string_view path, Upper upper) {
  const std::size_t from = judged_from(path);
  if (from == std::u16string_view::npos) {
    return {};
  }
  if (std::ranges::any_of(path.substr(from), [](char16_t c) {
        return c < 0x20 || std::u16string_view(u"<>\"|?*").find(c) != std::u16string_view::npos;
      })) {
    return {.problem = WindowsPathProblem::invalid, .opened = {}};
  }
  std::size_t last_begin = path.size();
  while (last_begin > from && !is_path_separator(path[last_begin - 1])) {
    --last_begin;
  }
  const std::u16string_view last = path.substr(last_begin);
  if (!last.empty() && is_reserved_device_name(last.substr(0, last.find(u':')), upper)) {
    return {.problem = WindowsPathProblem::device, .opened = {}};
  }
  if (const std::size_t colon = path.find(u':', from); colon != std::u16string_view::npos) {
    return {.problem = WindowsPathProblem::stream, .opened = std::u16string(path.substr(0, colon))};
  }
  const auto all_dots = [](std::u16string_view part) {
    return part.find_first_not_of(u'.') == std::u16string_view::npos;
  };
  std::u16string opened(path.substr(0, from));
  for (std::size_t begin = from;;) {
    const std::size_t end = std::min(path.find_first_of(u"/\\", begin), path.size());
    std::u16string_view part = path.substr(begin, end - begin);
    if (!part.empty() && !all_dots(part)) {
      if (end == path.size()) {
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) {
          part.remove_suffix(1);
        }
      } else if (part.back() == u'.') {
        part.remove_suffix(1);
      }
    }
    opened += part;
    if (end == path.size()) {
      break;
    }
    opened += path.substr(end, 1);  // the separator, as given
    begin = end + 1;
  }
  if (opened == path) {
    return {};
  }
  return {.problem = WindowsPathProblem::renamed, .opened = std::move(opened)};
}

}  // namespace tovrik::format
