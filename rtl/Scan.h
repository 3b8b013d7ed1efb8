// rtl/Scan.h: finding characters in long texts several at a time.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtl {

namespace scan_detail {

// The first of the wanted characters at or after from; text.size() when
// there is none.
template <class... TChars>
inline std::size_t FindFirst(std::u16string_view text, std::size_t from, TChars... wanted) {
  static_assert(sizeof...(TChars) > 0);
  const std::size_t n = text.size();
  const char16_t* p = text.data();
  std::size_t i = from;
#if defined(__SSE2__)
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits = (_mm_cmpeq_epi16(units, _mm_set1_epi16(short(char16_t(wanted)))) | ...);
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return i + std::size_t(__builtin_ctz(unsigned(mask))) / 2;
  }
#endif
  for (; i < n; ++i) {
    if (((p[i] == char16_t(wanted)) || ...)) return i;
  }
  return n;
}

}  // namespace scan_detail

// The index of the first of the wanted characters in text at or after from;
// text.size() when there is none.
template <class... TChars>
inline std::size_t FindAny(std::u16string_view text, std::size_t from, TChars... wanted) {
  return scan_detail::FindFirst(text, from, wanted...);
}

namespace scan_detail {

// How often c occurs in text, counted a block at a time in as many bits as a
// character has, so that the loop is vectorized.
template <class TChar, class TBlock>
inline std::size_t Count(std::basic_string_view<TChar> text, TChar c) {
  constexpr std::size_t kBlock = std::numeric_limits<TBlock>::max();
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = i + std::min(text.size() - i, kBlock);
    TBlock block = 0;
    for (; i < end; ++i) block += TBlock(text[i] == c);
    count += block;
  }
  return count;
}

}  // namespace scan_detail

// How often c occurs in text.
inline std::size_t CountOf(std::string_view text, char c) {
#if defined(__SSE2__)
  // The loop above leaves the last bytes of each block of 255 to a loop of
  // single bytes, which takes longer than the rest: here each byte of a sum
  // counts its column of 16-byte blocks, 255 blocks at most, and the sums go
  // to the count in one step.
  const char* p = text.data();
  const std::size_t n = text.size();
  const __m128i wanted = _mm_set1_epi8(c);
  const __m128i zero = _mm_setzero_si128();
  std::size_t count = 0;
  std::size_t i = 0;
  while (i + 16 <= n) {
    const std::size_t blocks = std::min<std::size_t>((n - i) / 16, 255);
    __m128i sums = zero;
    for (std::size_t b = 0; b < blocks; ++b, i += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      sums = _mm_sub_epi8(sums, _mm_cmpeq_epi8(bytes, wanted));
    }
    const __m128i halves = _mm_sad_epu8(sums, zero);
    count += std::size_t(_mm_cvtsi128_si32(halves)) + std::size_t(_mm_extract_epi16(halves, 4));
  }
  for (; i < n; ++i) count += p[i] == c ? 1 : 0;
  return count;
#else
  return scan_detail::Count<char, std::uint8_t>(text, c);
#endif
}
inline std::size_t CountOf(std::u16string_view text, char16_t c) {
  return scan_detail::Count<char16_t, std::uint16_t>(text, c);
}

}  // namespace rtl
