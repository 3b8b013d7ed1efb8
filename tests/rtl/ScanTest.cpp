#include <gtest/gtest.h>

#include <algorithm>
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

}  // namespace

// Every start and length around the eight characters a step takes, against a
// plain search.
TEST(RtlScan, FindAnyAgreesWithAPlainSearch) {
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
    }
  }
}

// Counts are kept in narrow blocks: runs of nothing but the character, longer
// than a block, must not wrap them, and nothing else may count.
TEST(RtlScan, CountOfCountsEveryOccurrence) {
  for (const std::size_t n : {0, 1, 15, 16, 17, 254, 255, 256, 4079, 4080, 4081, 4096, 70000}) {
    EXPECT_EQ(rtl::CountOf(std::u16string(n, u'<'), u'<'), n);
    EXPECT_EQ(rtl::CountOf(std::string(n, '<'), '<'), n);
    EXPECT_EQ(rtl::CountOf(std::u16string(n, u'\x3C3C'), u'<'), 0u);
    EXPECT_EQ(rtl::CountOf(std::string(n, '>') + "<", '<'), 1u);
  }
  std::mt19937 random(11);
  const std::u16string text = RandomText(random, 100000);
  EXPECT_EQ(rtl::CountOf(text, u'<'), std::size_t(std::count(text.begin(), text.end(), u'<')));
  std::string bytes;
  for (const char16_t c : text) bytes += char(c);
  for (std::size_t from = 0; from < 20; ++from) {
    const std::string_view part = std::string_view(bytes).substr(from, 9000 + 3 * from);
    EXPECT_EQ(rtl::CountOf(part, '<'), std::size_t(std::count(part.begin(), part.end(), '<')))
        << "from " << from;
  }
}
