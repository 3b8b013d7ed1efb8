#include "rtl/Strings.h"

namespace rtl {

namespace {

bool IsTrimmed(char16_t c) {
  return c <= 0x20;
}

char16_t UpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}
char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

}  // namespace

String Trim(std::u16string_view s) {
  size_t begin = 0;
  size_t end = s.size();
  while (begin < end && IsTrimmed(s[begin])) ++begin;
  while (end > begin && IsTrimmed(s[end - 1])) --end;
  return String(s.substr(begin, end - begin));
}

String UpperCaseAscii(std::u16string_view s) {
  String result(s);
  for (char16_t& c : result) c = UpperAscii(c);
  return result;
}

String LowerCaseAscii(std::u16string_view s) {
  String result(s);
  for (char16_t& c : result) c = LowerAscii(c);
  return result;
}

bool SameTextAscii(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

String IntToStr(std::int64_t value) {
  // Built from the unsigned magnitude, so the lowest value has no overflow.
  std::uint64_t magnitude = value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value);
  char16_t digits[24];
  size_t n = 0;
  do {
    digits[n++] = char16_t(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  String result;
  result.reserve(n + 1);
  if (value < 0) result += u'-';
  while (n > 0) result += digits[--n];
  return result;
}

String Format(std::u16string_view format, std::initializer_list<FormatArg> args) {
  String result;
  result.reserve(format.size() + 16 * args.size());
  const FormatArg* next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    char16_t c = format[i];
    if (c != u'%' || i + 1 == format.size()) {
      result += c;
      continue;
    }
    char16_t directive = format[i + 1];
    if (directive == u'%') {
      result += u'%';
      ++i;
    } else if (directive == u's' && next != args.end() &&
               std::holds_alternative<std::u16string_view>(*next)) {
      result += std::get<std::u16string_view>(*next++);
      ++i;
    } else if (directive == u'd' && next != args.end() &&
               std::holds_alternative<std::int64_t>(*next)) {
      result += IntToStr(std::get<std::int64_t>(*next++));
      ++i;
    } else {
      result += c;
    }
  }
  return result;
}

String Utf8ToString(std::string_view bytes) {
  String result;
  result.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    unsigned char b = p[i];
    if (b < 0x80) {
      result += char16_t(b);
      ++i;
      continue;
    }
    // Length and smallest code point of the sequence this lead byte starts;
    // anything else is a stray byte.
    size_t length = 0;
    char32_t cp = 0;
    char32_t minimum = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, cp = b & 0x1F, minimum = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, cp = b & 0x0F, minimum = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, cp = b & 0x07, minimum = 0x10000;
    }
    bool valid = length != 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char t = p[i + k];
      if ((t & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (valid && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (!valid) {
      result += char16_t(0xDC00 + b);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      result += char16_t(0xD800 + (cp >> 10));
      result += char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      result += char16_t(cp);
    }
    i += length;
  }
  return result;
}

std::string StringToUtf8(std::u16string_view s) {
  std::string result;
  result.reserve(s.size() + s.size() / 4);
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    char32_t cp = s[i];
    if (cp < 0x80) {
      result += char(cp);
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      result += char(cp - 0xDC00);  // a byte that was not UTF-8 comes back as itself
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x800) {
      result += char(0xC0 | (cp >> 6));
      result += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      result += char(0xE0 | (cp >> 12));
      result += char(0x80 | ((cp >> 6) & 0x3F));
      result += char(0x80 | (cp & 0x3F));
    } else {
      result += char(0xF0 | (cp >> 18));
      result += char(0x80 | ((cp >> 12) & 0x3F));
      result += char(0x80 | ((cp >> 6) & 0x3F));
      result += char(0x80 | (cp & 0x3F));
    }
  }
  return result;
}

}  // namespace rtl
