/*
 * Pins down how doubles become text and text becomes doubles. The decimal separator is passed as
 * an argument or, when left out, is the one rtl::DecimalSeparator gives. Tables cover formatting,
 * accepted input and refused input; after that, values go through both directions and must come
 * back equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rtl/Exceptions.h"
#include "rtl/Strings.h"

using rtl::String;

namespace {

// The line after the call is reached only if nothing was thrown. An exception of another type is
// not caught here and fails the test through the framework. The message must quote the text
// unchanged, blanks included.
void ExpectNoFloat(std::u16string_view text, char16_t separator) {
  SCOPED_TRACE(rtl::StringToUtf8(text));
  try {
    rtl::StrToFloat(text, separator);
    ADD_FAILURE() << "no EConvertError";
  } catch (const rtl::EConvertError& e) {
    EXPECT_EQ(e.ClassName(), u"EConvertError");
    EXPECT_EQ(e.Message(), rtl::Format(u"'%s' ist kein gültiger Gleitkommawert", {text}));
  }
}

}  // namespace

TEST(RtlNumberText, FloatToStrUsesTheGeneralFormat) {
  // Rounding to 15 digits comes before the choice of form: 999999999999999.9 rounds up to a
  // 16-digit integer and so is written 1E15. At the small end 0.00001 stays plain, while 0.000001
  // becomes 1E-6.
  const std::pair<double, std::u16string_view> cases[] = {
      {50, u"50"},
      {0.5, u"0,5"},
      {-0.5, u"-0,5"},
      {12.25, u"12,25"},
      {0, u"0"},
      {-0.0, u"0"},
      {100, u"100"},
      {0.1 + 0.2, u"0,3"},  // 15 significant digits hide the binary rest
      {1.0 / 3, u"0,333333333333333"},
      {2.0 / 3, u"0,666666666666667"},
      {123456789012345, u"123456789012345"},
      {1e15, u"1E15"},  // more than 15 integer digits
      {999999999999999.9, u"1E15"},
      {1e20, u"1E20"},
      {-2.5e100, u"-2,5E100"},
      {0.00001, u"0,00001"},
      {0.000001, u"1E-6"},
      {1.5e-7, u"1,5E-7"},
      {std::numeric_limits<double>::quiet_NaN(), u"NAN"},
      {std::numeric_limits<double>::infinity(), u"INF"},
      {-std::numeric_limits<double>::infinity(), u"-INF"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    EXPECT_EQ(rtl::FloatToStr(value, u','), text);
  }
  EXPECT_EQ(rtl::FloatToStr(1.5, u'.'), u"1.5");
}

TEST(RtlNumberText, StrToFloatReadsDecimalNumbers) {
  // Digits may be missing on one side of the separator, and blanks around the number are skipped.
  // 1e-400 is too small for a double and gives 0, not an error.
  const std::pair<std::u16string_view, double> cases[] = {
      {u"50", 50},      {u"-1,5", -1.5},
      {u"+2", 2},       {u",5", 0.5},
      {u"5,", 5},       {u"1E3", 1000},
      {u"1e-3", 0.001}, {u"1,5E+2", 150},
      {u" 7 ", 7},      {u"007", 7},
      {u"-0", 0},       {u"1e-400", 0},
      {u"0,1", 0.1},    {u"123456789012345", 123456789012345},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    EXPECT_EQ(rtl::StrToFloat(text, u','), value);
  }
  EXPECT_EQ(rtl::StrToFloat(u"2.5", u'.'), 2.5);
}

TEST(RtlNumberText, StrToFloatRejectsEverythingElse) {
  // 1e400 is refused as too large, unlike the underflow to 0 above. A tab is not skipped the way a
  // blank is, and 1.5 fails because the separator here is a comma.
  const std::u16string_view texts[] = {u"",    u" ",   u"1.5",   u"100px", u"50%%",  u"%",
                                       u"50%", u"1E",  u"E5",    u"--1",   u"1 000", u",",
                                       u"+",   u"1e+", u"1,2,3", u"\t1",   u"1e400", u"0x10"};
  for (std::u16string_view text : texts) ExpectNoFloat(text, u',');
  ExpectNoFloat(u"1,5", u'.');
}

TEST(RtlNumberText, ValuesSurviveTheRoundTrip) {
  // None of these needs more than 15 significant digits, so the text loses nothing and an exact
  // comparison holds.
  const double values[] = {0.5, -3.25, 1e-7, 12345.678, 6.02214076e23, 100, 0.1};
  for (char16_t separator : {u',', u'.'}) {
    for (double value : values) {
      SCOPED_TRACE(value);
      EXPECT_EQ(rtl::StrToFloat(rtl::FloatToStr(value, separator), separator), value);
    }
  }
}

TEST(RtlNumberText, TheUserSeparatorIsUsedBothWays) {
  // The separator depends on the machine, so the expected texts below are built from it.
  const char16_t separator = rtl::DecimalSeparator();
  EXPECT_TRUE(separator == u'.' || separator == u',');
  EXPECT_EQ(rtl::FloatToStr(0.5), rtl::FloatToStr(0.5, separator));
  EXPECT_EQ(rtl::FloatToStr(0.5), String(u"0") + separator + u"5");
  EXPECT_EQ(rtl::StrToFloat(String(u"1") + separator + u"25"), 1.25);
}
