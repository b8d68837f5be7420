/*
 * Decodes code-page bytes to UTF-16 with iconv and raises single UTF-16 units to upper case with a
 * C.UTF-8 locale. windows_names bundles both as a pair of callables, built on the first request
 * for a code page and kept for later ones. The decoder opens and closes a converter on each call,
 * so no conversion state passes from one name to the next.
 */
#include <iconv.h>
#include <locale.h>

#include <cerrno>
#include <cwctype>
#include <map>
#include <stdexcept>
#include <string>

#include "code_pages.hpp"

namespace tovrik::testing {

namespace {

const char* iconv_name(unsigned code_page) {
  switch (code_page) {
    case 1252:
      return "CP1252";
    case 1251:
      return "CP1251";
    case 932:
      return "CP932";
    case 949:
      return "CP949";
    case 65001:
      return "UTF-8";
    default:
      throw std::invalid_argument("no converter for code page " + std::to_string(code_page));
  }
}

std::optional<std::u16string> decode(unsigned code_page, std::string_view bytes) {
  const iconv_t converter = ::iconv_open("UTF-16LE", iconv_name(code_page));
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error(std::string("iconv_open: ") + iconv_name(code_page));
  }
  std::string in(bytes);
  // Four output bytes for each input byte plus four, so 3 bytes get 16: running out of room would
  // also make iconv return -1 and look like bad input.
  std::string out(4 * bytes.size() + 4, '\0');
  char* in_at = in.data();
  std::size_t in_left = in.size();
  char* out_at = out.data();
  std::size_t out_left = out.size();
  const std::size_t done = ::iconv(converter, &in_at, &in_left, &out_at, &out_left);
  ::iconv_close(converter);
  if (done == static_cast<std::size_t>(-1) || in_left != 0) {
    return std::nullopt;  // a byte that spells no character, or a sequence cut short
  }
  std::u16string wide;
  // Only the bytes iconv wrote are read, low byte first: 0x42, 0x30 becomes 0x3042.
  for (std::size_t i = 0; i + 1 < out.size() - out_left; i += 2) {
    wide +=
        static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                              static_cast<unsigned>(static_cast<unsigned char>(out[i + 1])) << 8U);
  }
  return wide;
}

char16_t upper(char16_t c) {
  static const locale_t unicode = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  // Half of a surrogate pair is no character by itself, so it comes back unchanged.
  if (unicode == nullptr || (c >= 0xD800 && c <= 0xDFFF)) {
    return c;
  }
  const wint_t up = ::towupper_l(c, unicode);
  return up <= 0xFFFF ? static_cast<char16_t>(up) : c;
}

}  // namespace

const format::WideNames& windows_names(unsigned code_page) {
  // Map nodes do not move, so references returned earlier stay valid as code pages are added.
  static std::map<unsigned, format::WideNames> known;
  const auto [found, fresh] = known.try_emplace(code_page);
  if (fresh) {
    iconv_name(code_page);  // refuses an unknown one now
    found->second = {
        .decode = [code_page](std::string_view bytes) { return decode(code_page, bytes); },
        .upper = upper};
  }
  return found->second;
}

}  // namespace tovrik::testing
