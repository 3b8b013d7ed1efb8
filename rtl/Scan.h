// rtl/Scan.h: finding characters in long texts several at a time.
#pragma once
#include <cstddef>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtl {

// The index of the first a or b in text at or after from; text.size() when
// there is none.
inline std::size_t FindEither(std::u16string_view text, std::size_t from, char16_t a, char16_t b) {
  const std::size_t n = text.size();
  const char16_t* p = text.data();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i wantA = _mm_set1_epi16(short(a));
  const __m128i wantB = _mm_set1_epi16(short(b));
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi16(units, wantA), _mm_cmpeq_epi16(units, wantB));
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return i + std::size_t(__builtin_ctz(unsigned(mask))) / 2;
  }
#endif
  for (; i < n; ++i) {
    if (p[i] == a || p[i] == b) return i;
  }
  return n;
}

}  // namespace rtl
