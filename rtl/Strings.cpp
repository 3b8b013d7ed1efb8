#include "rtl/Strings.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Shuffles of bytes are not in the baseline of x86-64: a decoder that uses
// them is chosen when the processor has them.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define RTL_SHUFFLED_DECODE 1
#include <tmmintrin.h>
#endif

#include "rtl/Exceptions.h"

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

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

[[noreturn]] void RaiseNoFloat(std::u16string_view text) {
  throw EConvertError(Format(u"'%s' ist kein gültiger Gleitkommawert", {text}));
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

namespace {

#if defined(__SSE2__)
__m128i Load16(const void* p) {
  return _mm_loadu_si128(static_cast<const __m128i*>(p));
}
#endif

#if defined(RTL_SHUFFLED_DECODE)
// For each choice of units to keep among 8, the shuffle that moves them to the
// front, and their number.
struct TPackTable {
  alignas(16) std::uint8_t Shuffle[256][16];
  std::uint8_t Count[256];
};

constexpr TPackTable MakePackTable() {
  TPackTable table{};
  for (int keep = 0; keep < 256; ++keep) {
    int kept = 0;
    for (int k = 0; k < 8; ++k) {
      if ((keep & (1 << k)) == 0) continue;
      table.Shuffle[keep][2 * kept] = std::uint8_t(2 * k);
      table.Shuffle[keep][2 * kept + 1] = std::uint8_t(2 * k + 1);
      ++kept;
    }
    table.Count[keep] = std::uint8_t(kept);
    for (int k = 2 * kept; k < 16; ++k) table.Shuffle[keep][k] = 0x80;
  }
  return table;
}

constexpr TPackTable kPack = MakePackTable();

// Decodes blocks of 16 bytes while each holds only ASCII and sequences of two
// bytes, as letters with accents are written; returns how many bytes that
// was, and moves out past the units written. A sequence that a block ends in
// the middle of is decoded with it, from the byte after it, and its second
// byte passed over in the next block: every block starts 16 bytes after the
// one before, so that no block waits for the test of the one before. Stores
// 8 units at a time, which fit for the same reason as in DecodeUtf8.
__attribute__((target("ssse3"))) size_t DecodeTwoByteBlocks(const unsigned char* p, size_t n,
                                                            char16_t*& out) {
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  unsigned carried = 0;  // the block starts with the second byte of a sequence
  while (i + 17 <= n) {
    const __m128i bytes = Load16(p + i);
    const unsigned high = unsigned(_mm_movemask_epi8(bytes));
    if (high == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
      i += 16;
      out += 16;
      continue;
    }
    // As signed bytes, continuation bytes are -128 to -65 and the lead bytes
    // of two-byte sequences -62 to -33.
    const __m128i next = Load16(p + i + 1);
    const __m128i continuation = _mm_cmplt_epi8(bytes, _mm_set1_epi8(-64));
    const __m128i lead = _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63)),
                                       _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32)));
    const unsigned continuations = unsigned(_mm_movemask_epi8(continuation));
    const unsigned leads = unsigned(_mm_movemask_epi8(lead));
    const unsigned followed = unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(next, _mm_set1_epi8(-64))));
    // Every other byte is left to the caller, and so is a lead without its
    // continuation byte or a continuation byte without its lead.
    if ((leads | continuations) != high || (leads & ~followed) != 0 ||
        continuations != (((leads << 1) | carried) & 0xFFFF)) {
      break;
    }
    const unsigned keep = ~continuations & 0xFFFF;

    const __m128i low5 = _mm_set1_epi16(0x1F);
    const __m128i low6 = _mm_set1_epi16(0x3F);
    auto decode = [&](__m128i units, __m128i after, __m128i leadUnits) {
      const __m128i pair =
          _mm_or_si128(_mm_slli_epi16(_mm_and_si128(units, low5), 6), _mm_and_si128(after, low6));
      return _mm_or_si128(_mm_and_si128(leadUnits, pair), _mm_andnot_si128(leadUnits, units));
    };
    const __m128i first8 = decode(_mm_unpacklo_epi8(bytes, zero), _mm_unpacklo_epi8(next, zero),
                                  _mm_unpacklo_epi8(lead, lead));
    const __m128i last8 = decode(_mm_unpackhi_epi8(bytes, zero), _mm_unpackhi_epi8(next, zero),
                                 _mm_unpackhi_epi8(lead, lead));
    const unsigned keepFirst = keep & 0xFF;
    const unsigned keepLast = keep >> 8;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(first8, Load16(kPack.Shuffle[keepFirst])));
    out += kPack.Count[keepFirst];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_shuffle_epi8(last8, Load16(kPack.Shuffle[keepLast])));
    out += kPack.Count[keepLast];
    carried = leads >> 15;
    i += 16;
  }
  return i + carried;
}

bool HasByteShuffles() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

std::atomic<bool>& ByteShufflesUsed() {
#if defined(RTL_SHUFFLED_DECODE)
  static std::atomic<bool> used{HasByteShuffles()};
#else
  static std::atomic<bool> used{false};
#endif
  return used;
}

#if defined(__SSE2__)
// One bit per byte of the 8 code units that are not ASCII.
unsigned NonAsciiBytes(__m128i units) {
  const __m128i high = _mm_and_si128(units, _mm_set1_epi16(short(0xFF80)));
  return ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128()))) & 0xFFFF;
}
#endif

}  // namespace

size_t WidenAscii(const unsigned char* p, size_t n, char16_t* out) {
  size_t i = 0;
#if defined(__SSE2__)
  // 16 bytes at a time. All 16 widened units are stored even when the block
  // stops early: they fit, and the units past the stop are overwritten next.
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    const __m128i bytes = Load16(p + i);
    const unsigned stops = unsigned(_mm_movemask_epi8(bytes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(bytes, zero));
    if (stops != 0) return i + size_t(std::countr_zero(stops));
    i += 16;
  }
#endif
  while (i < n && p[i] < 0x80) {
    out[i] = char16_t(p[i]);
    ++i;
  }
  return i;
}

size_t NarrowAscii(std::u16string_view s, char* out) {
  const size_t n = s.size();
  size_t i = 0;
#if defined(__SSE2__)
  // 8 units at a time; all 8 narrowed bytes are stored even when the block
  // stops early, and those past the stop are overwritten next.
  while (i + 8 <= n) {
    const __m128i units = Load16(s.data() + i);
    const unsigned stops = NonAsciiBytes(units);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(units, units));
    if (stops != 0) return i + size_t(std::countr_zero(stops)) / 2;
    i += 8;
  }
#endif
  while (i < n && s[i] < 0x80) {
    out[i] = char(s[i]);
    ++i;
  }
  return i;
}

namespace {

// Decodes UTF-8 into out, which has room for every character; returns how
// many code units were written.
size_t DecodeUtf8(const unsigned char* p, size_t n, char16_t* out) {
  char16_t* const first = out;
  size_t i = 0;
#if defined(RTL_SHUFFLED_DECODE)
  const bool shuffles = ByteShufflesUsed().load(std::memory_order_relaxed);
  // After a block it had to leave, the shuffled decoder waits for the next,
  // so that text of other characters is not tried at every one of them.
  size_t tryAt = 0;
#endif
  while (i < n) {
#if defined(RTL_SHUFFLED_DECODE)
    if (shuffles && i >= tryAt) {
      i += DecodeTwoByteBlocks(p + i, n - i, out);
      tryAt = i + 16;
      if (i == n) break;
    }
#endif
    {
      const size_t plain = WidenAscii(p + i, n - i, out);
      i += plain;
      out += plain;
      if (i == n) break;
    }
    unsigned char b = p[i];
    if (b < 0x80) {
      *out++ = char16_t(b);
      ++i;
      continue;
    }
    // Two bytes, as letters with accents take, are the common case, and
    // always valid: the lead byte rules out overlong forms.
    if (b >= 0xC2 && b <= 0xDF && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
      *out++ = char16_t(((b & 0x1F) << 6) | (p[i + 1] & 0x3F));
      i += 2;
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
      *out++ = char16_t(0xDC00 + b);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *out++ = char16_t(0xD800 + (cp >> 10));
      *out++ = char16_t(0xDC00 + (cp & 0x3FF));
    } else {
      *out++ = char16_t(cp);
    }
    i += length;
  }
  return size_t(out - first);
}

}  // namespace

void UseByteShuffles(bool Use) {
#if defined(RTL_SHUFFLED_DECODE)
  ByteShufflesUsed() = Use && HasByteShuffles();
#else
  (void)Use;
#endif
}

String Utf8ToString(std::string_view bytes) {
  String result(bytes.size(), u'\0');
  result.resize(DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           result.data()));
  return result;
}

void Utf8ToString(std::string_view bytes, String& result) {
  // Every byte gives at most one code unit (four bytes give a pair).
  // Characters already there are overwritten, not cleared first.
  if (result.size() < bytes.size()) ResizeToOverwrite(result, bytes.size());
  result.resize(DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                           result.data()));
}

namespace {

// Writes the UTF-8 of s to out, which has room for it, and returns the end.
char* EncodeUtf8(std::u16string_view s, char* out) {
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    {
      const size_t plain = NarrowAscii(s.substr(i), out);
      out += plain;
      i += plain;
      if (i == n) break;
    }
    char32_t cp = s[i++];
    if (cp < 0x80) {
      *out++ = char(cp);
      continue;
    }
    if (cp < 0x800) {
      *out++ = char(0xC0 | (cp >> 6));
      *out++ = char(0x80 | (cp & 0x3F));
      continue;
    }
    if (cp >= 0xD800 && cp <= 0xDBFF && i < n && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC80 && cp <= 0xDCFF) {
      *out++ = char(cp - 0xDC00);  // a byte that was not UTF-8 comes back as itself
      continue;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x800) {
      *out++ = char(0xC0 | (cp >> 6));
      *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      *out++ = char(0xE0 | (cp >> 12));
      *out++ = char(0x80 | ((cp >> 6) & 0x3F));
      *out++ = char(0x80 | (cp & 0x3F));
    } else {
      *out++ = char(0xF0 | (cp >> 18));
      *out++ = char(0x80 | ((cp >> 12) & 0x3F));
      *out++ = char(0x80 | ((cp >> 6) & 0x3F));
      *out++ = char(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string StringToUtf8(std::u16string_view s) {
  // Sized once from a bound that is exact unless there are surrogates (a pair
  // takes 4 of the 6 bytes counted): a result that outgrew its room would be
  // copied, and on a large text the copy costs about as much as the encoding.
  std::size_t bytes = s.size();
  for (std::size_t i = 0; i < s.size();) {
    // Counted in 16 bits a block at a time, so that the loop is vectorized.
    const std::size_t end = std::min(s.size(), i + 16384);
    std::uint16_t extra = 0;
    for (; i < end; ++i) extra += std::uint16_t((s[i] >= 0x80) + (s[i] >= 0x800));
    bytes += extra;
  }
  std::string result;
  result.reserve(bytes);
  AppendUtf8(s, result);
  return result;
}

void AppendUtf8(std::u16string_view s, std::string& out) {
  // A piece at a time through a buffer with room for the worst case, three
  // bytes a code unit: no room in out is cleared only to be overwritten.
  constexpr size_t kPiece = 2048;
  char buffer[3 * kPiece];
  while (!s.empty()) {
    size_t n = std::min(s.size(), kPiece);
    // The halves of a surrogate pair are encoded together.
    if (n < s.size() && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    out.append(buffer, size_t(EncodeUtf8(s.substr(0, n), buffer) - buffer));
    s.remove_prefix(n);
  }
}

std::size_t Utf8Length(std::u16string_view s) {
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Blocks without surrogates are counted in 16 bits, so that the loop is
    // vectorized; a block with one is counted a character at a time.
    const std::size_t end = std::min(s.size(), i + 4096);
    std::uint16_t extra = 0;
    std::uint16_t surrogates = 0;
    for (std::size_t k = i; k < end; ++k) {
      extra += std::uint16_t((s[k] >= 0x80) + (s[k] >= 0x800));
      surrogates += std::uint16_t((s[k] & 0xF800) == 0xD800);
    }
    if (surrogates == 0) {
      bytes += (end - i) + extra;
      i = end;
      continue;
    }
    // As EncodeUtf8 writes them; a pair may reach into the next block.
    for (; i < end; ++i) {
      const char16_t c = s[i];
      if (c < 0x80) {
        bytes += 1;
      } else if (c < 0x800) {
        bytes += 2;
      } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
                 s[i + 1] <= 0xDFFF) {
        bytes += 4;
        ++i;
      } else if (c >= 0xDC80 && c <= 0xDCFF) {
        bytes += 1;
      } else {
        bytes += 3;
      }
    }
  }
  return bytes;
}

String FloatToStr(double value) {
  return FloatToStr(value, DecimalSeparator());
}

String FloatToStr(double value, char16_t decimalSeparator) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  if (value == 0) return u"0";
  // The C library's shortest form is locale-free: "-d.dddddddddddddde+XX"
  // rounded to 15 significant digits; only the separator is the user's.
  char buffer[40];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific, 14);
  (void)error;
  std::string_view text(buffer, size_t(end - buffer));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());

  String result;
  if (negative) result += u'-';
  const int n = int(digits.size());
  if (exponent < 15 && exponent >= -5) {
    if (exponent >= 0) {
      for (int i = 0; i <= exponent; ++i) result += i < n ? char16_t(digits[size_t(i)]) : u'0';
      if (n > exponent + 1) {
        result += decimalSeparator;
        for (int i = exponent + 1; i < n; ++i) result += char16_t(digits[size_t(i)]);
      }
    } else {
      result += u'0';
      result += decimalSeparator;
      for (int i = -1; i > exponent; --i) result += u'0';
      for (char c : digits) result += char16_t(c);
    }
  } else {
    result += char16_t(digits[0]);
    if (n > 1) {
      result += decimalSeparator;
      for (int i = 1; i < n; ++i) result += char16_t(digits[size_t(i)]);
    }
    result += u'E';
    result += IntToStr(exponent);
  }
  return result;
}

double StrToFloat(std::u16string_view text) {
  return StrToFloat(text, DecimalSeparator());
}

double StrToFloat(std::u16string_view text, char16_t decimalSeparator) {
  std::u16string_view s = text;
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  // Checked here by the platform's rules, then handed to the locale-free
  // reader in its own spelling.
  size_t i = 0;
  std::string number;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
    if (s[i] == u'-') number += '-';
    ++i;
  }
  const size_t integerStart = i;
  while (i < s.size() && IsDigit(s[i])) ++i;
  std::u16string_view integerDigits = s.substr(integerStart, i - integerStart);
  std::u16string_view fractionDigits;
  if (i < s.size() && s[i] == decimalSeparator) {
    const size_t fractionStart = ++i;
    while (i < s.size() && IsDigit(s[i])) ++i;
    fractionDigits = s.substr(fractionStart, i - fractionStart);
  }
  if (integerDigits.empty() && fractionDigits.empty()) RaiseNoFloat(text);
  number += integerDigits.empty() ? "0" : std::string(integerDigits.begin(), integerDigits.end());
  if (!fractionDigits.empty()) {
    number += '.';
    number.append(fractionDigits.begin(), fractionDigits.end());
  }
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == u'E' || s[i] == u'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negativeExponent = s[i++] == u'-';
    const size_t exponentStart = i;
    while (i < s.size() && IsDigit(s[i])) {
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - u'0');
      ++i;
    }
    if (i == exponentStart) RaiseNoFloat(text);
    if (negativeExponent) exponent = -exponent;
    number += 'e';
    number += std::to_string(exponent);
  }
  if (i != s.size()) RaiseNoFloat(text);

  double value = 0;
  auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value,
                                      std::chars_format::general);
  (void)end;
  if (error == std::errc::result_out_of_range) {
    // Beyond the range one way or the other: the position of the first
    // significant digit tells which.
    std::int64_t magnitude = exponent;
    size_t leading = integerDigits.find_first_not_of(u'0');
    if (leading != std::u16string_view::npos) {
      magnitude += std::int64_t(integerDigits.size() - leading);
    } else {
      magnitude -= std::int64_t(fractionDigits.find_first_not_of(u'0'));
    }
    if (magnitude > 0) RaiseNoFloat(text);
    return number.front() == '-' ? -0.0 : 0.0;
  }
  return value;
}

}  // namespace rtl
