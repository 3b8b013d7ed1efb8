/*
 * Resolves character references in one pass from left to right, copying plain characters and
 * replacing what an "&" begins. Numeric references are computed digit by digit; named ones are
 * looked up in a sorted table, trying ever shorter beginnings of the remaining text. Each branch
 * moves the index past what it consumed and output is not read again, so "&amp;lt;" gives "&lt;"
 * and not "<".
 */
#include "html/CharRefs.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

struct TNamedReference {
  std::u16string_view Name;
  char32_t First, Second;
};

// Must be in ascending order of Name as u16string_view compares, because LongestName searches by
// halves and could miss an entry out of order.
constexpr TNamedReference kNamed[] = {
#include "html/CharRefsTable.inc"
};
// No name in the table may be longer than this, or LongestName would never try its full length.
constexpr std::size_t kLongestName = 32;

// What a numeric reference to 0x80-0x9F stands for (0 where it stays).
constexpr char16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsAsciiAlnum(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

int DigitValue(char16_t c, bool hex) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (!hex) return -1;
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Above U+FFFF a surrogate pair is written: 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and
// 0xDE00.
void Append(rtl::String& out, char32_t c) {
  if (c < 0x10000) {
    out += char16_t(c);
  } else {
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  }
}

// The entry of the longest name that s begins with, or nullptr.
const TNamedReference* LongestName(std::u16string_view s) {
  for (std::size_t length = std::min(s.size(), kLongestName); length > 0; --length) {
    const std::u16string_view name = s.substr(0, length);
    const auto found = std::lower_bound(
        std::begin(kNamed), std::end(kNamed), name,
        [](const TNamedReference& e, std::u16string_view n) { return e.Name < n; });
    if (found != std::end(kNamed) && found->Name == name) return found;
  }
  return nullptr;
}

}  // namespace

rtl::String DecodeCharacterReferences(std::u16string_view value) {
  rtl::String out;
  out.reserve(value.size());
  const std::size_t n = value.size();
  std::size_t i = 0;
  while (i < n) {
    const char16_t c = value[i];
    // An "&" at the very end is plain text; ruling it out here makes value[at] below valid.
    if (c != u'&' || i + 1 == n) {
      out += c;
      ++i;
      continue;
    }
    const std::size_t at = i + 1;
    if (value[at] == u'#') {
      const bool hex = at + 1 < n && (value[at + 1] == u'x' || value[at + 1] == u'X');
      std::size_t j = at + 1 + (hex ? 1 : 0);
      const std::size_t digits = j;
      char32_t code = 0;
      // Once code exceeds 0x10FFFF it is frozen. The largest step before that, 0x10FFFF * 16 + 15,
      // still fits 32 bits, so a long number cannot wrap round to a valid character.
      for (int d; j < n && (d = DigitValue(value[j], hex)) >= 0; ++j) {
        // Beyond U+10FFFF it is U+FFFD, however many digits follow.
        code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + char32_t(d);
      }
      if (j == digits) {
        out += value.substr(i, j - i);  // "&#" or "&#x" without digits stays
        i = j;
        continue;
      }
      if (j < n && value[j] == u';') ++j;
      // "&#128;" has code 0x80 and takes entry 0, U+20AC; 0x81 finds a 0 in the table and stays
      // U+0081.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        code = 0xFFFD;
      } else if (code >= 0x80 && code <= 0x9F && kWindows1252[code - 0x80] != 0) {
        code = kWindows1252[code - 0x80];
      }
      Append(out, code);
      i = j;
      continue;
    }
    const TNamedReference* named =
        IsAsciiAlnum(value[at]) ? LongestName(value.substr(at)) : nullptr;
    if (named == nullptr) {
      out += c;
      ++i;
      continue;
    }
    const std::size_t after = at + named->Name.size();
    if (named->Name.back() != u';' && after < n &&
        (value[after] == u'=' || IsAsciiAlnum(value[after]))) {
      out += value.substr(i, after - i);
    } else {
      Append(out, named->First);
      if (named->Second != 0) Append(out, named->Second);
    }
    i = after;
  }
  return out;
}
