// rtl/Scan.h: finding characters in long texts several at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rtl {

namespace scan_detail {

// The first of the wanted characters at or after from, or with kControls
// also the first unit below U+0020; text.size() when there is none.
template <bool kControls, class... TChars>
inline std::size_t FindFirst(std::u16string_view text, std::size_t from, TChars... wanted) {
  static_assert(sizeof...(TChars) > 0);
  const std::size_t n = text.size();
  const char16_t* p = text.data();
  std::size_t i = from;
#if defined(__SSE2__)
  const __m128i belowBlank = _mm_set1_epi16(0x1F);
  const __m128i zero = _mm_setzero_si128();
  for (; i + 8 <= n; i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i hits = (_mm_cmpeq_epi16(units, _mm_set1_epi16(short(char16_t(wanted)))) | ...);
    if constexpr (kControls) {
      // Unsigned: a unit is at most U+001F exactly when subtracting 0x1F leaves 0.
      hits = _mm_or_si128(hits, _mm_cmpeq_epi16(_mm_subs_epu16(units, belowBlank), zero));
    }
    const int mask = _mm_movemask_epi8(hits);
    if (mask != 0) return i + std::size_t(__builtin_ctz(unsigned(mask))) / 2;
  }
#endif
  for (; i < n; ++i) {
    if ((kControls && p[i] < 0x20) || ((p[i] == char16_t(wanted)) || ...)) return i;
  }
  return n;
}

}  // namespace scan_detail

// The index of the first of the wanted characters in text at or after from;
// text.size() when there is none.
template <class... TChars>
inline std::size_t FindAny(std::u16string_view text, std::size_t from, TChars... wanted) {
  return scan_detail::FindFirst<false>(text, from, wanted...);
}

// FindAny that also stops at any unit below U+0020.
template <class... TChars>
inline std::size_t FindAnyOrControl(std::u16string_view text, std::size_t from, TChars... wanted) {
  return scan_detail::FindFirst<true>(text, from, wanted...);
}

#if defined(__SSE2__)
// The sum of the eight 16-bit lanes, each minus a count of at most 32767.
inline std::size_t SumOfNegatedLanes(__m128i lanes) {
  __m128i sums = _mm_madd_epi16(lanes, _mm_set1_epi16(-1));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(1, 0, 3, 2)));
  sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, _MM_SHUFFLE(2, 3, 0, 1)));
  return std::size_t(_mm_cvtsi128_si32(sums));
}
#endif

// What one pass finds about a text's characters up to U+0020 and one quote
// character: whether there is any below U+0020, where the first blank and the
// first quote stand (text.size() when there is none), and how many quotes
// there are.
struct TBlankQuoteCount {
  bool Controls = false;
  std::size_t FirstBlank = 0;
  std::size_t FirstQuote = 0;
  std::size_t Quotes = 0;
};

inline TBlankQuoteCount CountBlanksAndQuotes(std::u16string_view text, char16_t quote) {
  const std::size_t n = text.size();
  const char16_t* p = text.data();
  TBlankQuoteCount result;
  result.FirstBlank = result.FirstQuote = n;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi16(0x20);
  const __m128i belowBlank = _mm_set1_epi16(0x1F);
  const __m128i wanted = _mm_set1_epi16(short(quote));
  const __m128i zero = _mm_setzero_si128();
  __m128i controls = zero;
  // Each lane counts down by one for every quote it sees, and is added up
  // before it could pass -32767.
  constexpr std::size_t kRound = 8 * 32767;
  __m128i quoteCounts = zero;
  std::size_t roundEnd = kRound;
  for (; i + 8 <= n; i += 8) {
    if (i >= roundEnd) {
      result.Quotes += SumOfNegatedLanes(quoteCounts);
      quoteCounts = zero;
      roundEnd = i + kRound;
    }
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // Unsigned: a unit is at most U+001F exactly when subtracting 0x1F leaves 0.
    controls = _mm_or_si128(controls, _mm_cmpeq_epi16(_mm_subs_epu16(units, belowBlank), zero));
    const __m128i quotes = _mm_cmpeq_epi16(units, wanted);
    quoteCounts = _mm_add_epi16(quoteCounts, quotes);
    if (result.FirstQuote == n) {
      const unsigned mask = unsigned(_mm_movemask_epi8(quotes));
      if (mask != 0) result.FirstQuote = i + std::size_t(__builtin_ctz(mask)) / 2;
    }
    if (result.FirstBlank == n) {
      const unsigned blanks = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(units, blank)));
      if (blanks != 0) result.FirstBlank = i + std::size_t(__builtin_ctz(blanks)) / 2;
    }
  }
  if (i > 0) {
    result.Quotes += SumOfNegatedLanes(quoteCounts);
    result.Controls = _mm_movemask_epi8(controls) != 0;
  }
#endif
  for (; i < n; ++i) {
    const char16_t c = p[i];
    if (c < 0x20) result.Controls = true;
    if (c == u' ' && result.FirstBlank == n) result.FirstBlank = i;
    if (c == quote) {
      if (result.FirstQuote == n) result.FirstQuote = i;
      ++result.Quotes;
    }
  }
  return result;
}

}  // namespace rtl
