#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <string>

#include "rtl/Scan.h"

namespace {

// Characters near the ones the scans look for, and a few far from them, so
// that a wrong comparison or a signed one shows.
constexpr char16_t kAlphabet[] = {u' ',    u'"',      u'\'',     u'<',      u'>',     u'a',
                                  u'\t',   u'\x1f',   u'\x00',   u'!',      u'\x21',  u'#',
                                  u'\xe9', u'\x8000', u'\xff20', u'\xffff', u'\x2020'};

std::u16string RandomText(std::mt19937& random, std::size_t length) {
  std::u16string text;
  for (std::size_t i = 0; i < length; ++i) {
    text += kAlphabet[random() % (sizeof kAlphabet / sizeof kAlphabet[0])];
  }
  return text;
}

rtl::TBlankQuoteCount CountOneByOne(std::u16string_view text, char16_t quote) {
  rtl::TBlankQuoteCount count;
  count.FirstBlank = text.find(u' ');
  if (count.FirstBlank == std::u16string_view::npos) count.FirstBlank = text.size();
  count.FirstQuote = text.find(quote);
  if (count.FirstQuote == std::u16string_view::npos) count.FirstQuote = text.size();
  for (char16_t c : text) {
    if (c < 0x20) count.Controls = true;
    if (c == quote) ++count.Quotes;
  }
  return count;
}

}  // namespace

// Every start and length around the eight characters a step takes, against a
// plain search.
TEST(RtlScan, FindAnyAndFindAnyOrControlAgreeWithAPlainSearch) {
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const std::u16string text = RandomText(random, random() % 40);
    for (std::size_t from = 0; from <= text.size(); ++from) {
      std::size_t two = text.find_first_of(u"<>", from);
      std::size_t three = text.find_first_of(u"\"'<", from);
      if (two == std::u16string::npos) two = text.size();
      if (three == std::u16string::npos) three = text.size();
      ASSERT_EQ(rtl::FindAny(text, from, u'<', u'>'), two) << "round " << round << " from " << from;
      ASSERT_EQ(rtl::FindAny(text, from, u'"', u'\'', u'<'), three)
          << "round " << round << " from " << from;
      std::size_t orControl = from;
      while (orControl < text.size() && text[orControl] >= 0x20 && text[orControl] != u'"' &&
             text[orControl] != u'\'' && text[orControl] != u'<') {
        ++orControl;
      }
      ASSERT_EQ(rtl::FindAnyOrControl(text, from, u'"', u'\'', u'<'), orControl)
          << "round " << round << " from " << from;
    }
  }
}

TEST(RtlScan, CountBlanksAndQuotesAgreesWithCountingOneByOne) {
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    const std::u16string text = RandomText(random, random() % 70);
    const rtl::TBlankQuoteCount expected = CountOneByOne(text, u'"');
    const rtl::TBlankQuoteCount got = rtl::CountBlanksAndQuotes(text, u'"');
    ASSERT_EQ(got.Controls, expected.Controls) << "round " << round;
    ASSERT_EQ(got.FirstBlank, expected.FirstBlank) << "round " << round;
    ASSERT_EQ(got.FirstQuote, expected.FirstQuote) << "round " << round;
    ASSERT_EQ(got.Quotes, expected.Quotes) << "round " << round;
  }
}

// The quotes are counted in 16-bit lanes; a text with more quotes than a
// lane can hold must still count every one.
TEST(RtlScan, CountsMoreQuotesThanALaneHolds) {
  const std::u16string quotes(8 * 70000 + 5, u'"');
  const rtl::TBlankQuoteCount count = rtl::CountBlanksAndQuotes(quotes, u'"');
  EXPECT_EQ(count.Quotes, quotes.size());
  EXPECT_EQ(count.FirstQuote, 0u);
  EXPECT_EQ(count.FirstBlank, quotes.size());
  EXPECT_FALSE(count.Controls);
}
