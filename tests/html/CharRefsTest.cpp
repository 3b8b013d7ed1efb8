#include <gtest/gtest.h>

#include <string>

#include "html/CharRefs.h"
#include "rtl/Strings.h"

namespace {

struct TDecodeCase {
  std::u16string_view value;
  std::u16string_view decoded;
};

const TDecodeCase kDecodeCases[] = {
    {u"", u""},
    {u"description", u"description"},
    // Numeric references: decimal and hexadecimal, any case of "x", ";"
    // optional, leading zeros and digits far beyond the range alike.
    {u"descr&#105;ption", u"description"},
    {u"descr&#x69;ption", u"description"},
    {u"descr&#X0069ption", u"description"},
    {u"&#105&#106;", u"ij"},
    {u"&#x1F600;", u"\U0001F600"},
    {u"&#0;|&#xD800;|&#x110000;|&#99999999999999999999;", u"\uFFFD|\uFFFD|\uFFFD|\uFFFD"},
    {u"&#x80;&#x9F;&#x81;", u"\u20AC\u0178\u0081"},
    // Without digits, "&#" and "&#x" stay as they are.
    {u"&#;&#x;&#xg;&#", u"&#;&#x;&#xg;&#"},
    // Named references by the longest name that the text begins with.
    {u"&amp;&lt;&gt;&quot;", u"&<>\""},
    {u"&amp&lt", u"&<"},
    {u"&notin;", u"\u2209"},
    {u"&not;it", u"\u00ACit"},
    {u"&NotEqualTilde;", u"\u2242\u0338"},
    {u"&Afr;", u"\U0001D504"},
    // In an attribute a name without ";" stays before "=", a letter or a digit.
    {u"&amp=1&ampx&amp1&amp;x", u"&amp=1&ampx&amp1&x"},
    {u"&notit;&not", u"&notit;\u00AC"},
    // An "&" that begins no reference is itself.
    {u"a&b &;&&foo;&", u"a&b &;&&foo;&"},
};

TEST(CharRefs, DecodesAsABrowserReadsAnAttribute) {
  for (const TDecodeCase& c : kDecodeCases) {
    EXPECT_EQ(DecodeCharacterReferences(c.value), c.decoded) << rtl::StringToUtf8(c.value);
  }
}

}  // namespace
