/*
 * Pins the tag-name table and the colour conversions from html/HTMLObjs.h with fixed cases and
 * loops. The tag tests tie the enum, the table and StrToHTML4Tag together: an ordinal is also the
 * index of its name, and looking that name up must lead back to the ordinal. The colour tests
 * check ColorToHTML and HTMLToColor separately, then feed one into the other. No test shares state
 * with another, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "html/HTMLObjs.h"

using rtl::String;

// The ordinals are table indexes, so a member inserted in the middle shifts every later one away
// from its name. hUnknown is 91, one past hVAR, and so serves as the loop bound in the next test.
TEST(HTMLObjsTagNames, MembersHaveTheirOrdinalsInOneByte) {
  static_assert(sizeof(THTML4Tags) == 1);
  const std::pair<THTML4Tags, int> cases[] = {
      {hA, 0},       {hBODY, 12},  {hHTML, 42},  {hMETA, 56}, {hP, 63},
      {hSCRIPT, 69}, {hSTYLE, 75}, {hTITLE, 85}, {hVAR, 90},  {hUnknown, 91},
  };
  for (const auto& [member, ordinal] : cases) EXPECT_EQ(int(member), ordinal);
  EXPECT_EQ(HTML4TagNames[hMETA], u"META");
  EXPECT_EQ(HTML4TagNames[hVAR], u"VAR");
}

TEST(HTMLObjsTagNames, EveryTableNameLooksUpToItsMember) {
  for (int i = 0; i < hUnknown; ++i) {
    const String name(HTML4TagNames[i]);
    SCOPED_TRACE(rtl::StringToUtf8(name));
    EXPECT_EQ(StrToHTML4Tag(name), THTML4Tags(i));
    EXPECT_EQ(StrToHTML4Tag(rtl::LowerCaseAscii(name)), THTML4Tags(i));
    EXPECT_EQ(StrToHTML4Tag(u"/" + name), THTML4Tags(i));
    if (i > 0) {
      // Strictly ascending order also rules out a name listed twice.
      EXPECT_LT(HTML4TagNames[i - 1], HTML4TagNames[i]);
    }
  }
}

TEST(HTMLObjsTagNames, LookupEdges) {
  // One leading slash is dropped and case is ignored, but nothing is trimmed and a prefix or an
  // extended name does not match.
  const std::pair<std::u16string_view, THTML4Tags> cases[] = {
      {u"meta", hMETA},
      {u"Meta", hMETA},
      {u"/meta", hMETA},
      {u"//meta", hUnknown},
      {u"", hUnknown},
      {u"/", hUnknown},
      {u"h1", hH1},
      {u"BLINK", hUnknown},
      {u"a", hA},
      {u"meta ", hUnknown},
      {u" meta", hUnknown},
      {u"metaa", hUnknown},
      {u"MET", hUnknown},
      {u"ZZZ", hUnknown},
      {u"frameset", hFRAMESET},
      {u"\u0131mg", hUnknown},  // dotless i is no ASCII letter
  };
  for (const auto& [name, member] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(name));
    EXPECT_EQ(StrToHTML4Tag(name), member);
  }
}

TEST(HTMLObjsColor, ColorToHTMLWritesRedGreenBlue) {
  // Red sits in the lowest byte: 0x0C0B0A has red 0A, green 0B and blue 0C.
  const std::pair<TColor, std::u16string_view> cases[] = {
      {0x0000FF, u"#FF0000"},
      {0xFF0000, u"#0000FF"},
      {0x00FF00, u"#00FF00"},
      {0, u"#000000"},
      {0xC0C0C0, u"#C0C0C0"},
      {0x0C0B0A, u"#0A0B0C"},
      {0x7F0C0B0A, u"#0A0B0C"},  // the top byte is
                                 // ignored
      {kNoColor, u"#FFFFFF"},
      {-1, u"#FFFFFF"},
  };
  for (const auto& [color, text] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    EXPECT_EQ(ColorToHTML(color), text);
  }
}

TEST(HTMLObjsColor, HTMLToColorReadsHashFormsAndNames) {
  // Unknown names give 0, the same value as black. A character that is no hex digit counts as -1,
  // so GG is -1 * 16 - 1 = -17. A lone F is the high digit of red, 15 * 16 = 0xF0, and digits
  // after the sixth are ignored.
  const std::pair<std::u16string_view, TColor> cases[] = {
      {u"#FF0000", 0x0000FF},
      {u"#ff0000", 0x0000FF},
      {u"#0080ff", 0xFF8000},
      {u"red", 0x0000FF},
      {u"Red", 0x0000FF},
      {u"Gray", 0x808080},
      {u"grey", 0},
      {u" red", 0},
      {u"red ", 0},
      {u"#", 0},
      {u"transparent", 0},
      {u"#GG0000", -17},
      {u"#0000GG", -17 * 65536},  // blue is read first, then shifted by four digits
      {u"#FF", 0x0000FF},         // missing digits count as 0
      {u"#F", 0x0000F0},
      {u"#FFFF", 0x00FFFF},
      {u"#0080ff00", 0xFF8000},
      {u"navy", 0x800000},
      {u"FUCHSIA", 0xFF00FF},
      {u"maroon", 0x000080},
  };
  for (const auto& [text, color] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    EXPECT_EQ(HTMLToColor(text), color);
  }
}

TEST(HTMLObjsColor, ShortHashFormsStayInsideTheirText) {
  // The view ends before the rest of its buffer; reading on would see AA.
  const String buffer = u"#FF00AA";
  EXPECT_EQ(HTMLToColor(std::u16string_view(buffer).substr(0, 3)), 0x0000FF);
  EXPECT_EQ(HTMLToColor(std::u16string_view(buffer).substr(0, 1)), 0);
  // The whole buffer does yield the AA, so the two results above depend on the length of the view
  // alone.
  EXPECT_EQ(HTMLToColor(buffer), 0xAA00FF);
}

TEST(HTMLObjsColor, PlainColorsSurviveTheRoundTrip) {
  const std::u16string_view names[] = {
      u"BLACK", u"WHITE", u"GREEN",   u"BLUE",   u"GRAY",   u"RED",    u"YELLOW", u"OLIVE",
      u"TEAL",  u"AQUA",  u"FUCHSIA", u"PURPLE", u"SILVER", u"MAROON", u"NAVY",   u"LIME"};
  for (std::u16string_view name : names) {
    SCOPED_TRACE(rtl::StringToUtf8(name));
    TColor color = HTMLToColor(name);
    EXPECT_EQ(HTMLToColor(ColorToHTML(color)), color);
  }
  // Each step adds 3 to red, 2 to green and 1 to blue, with carries, which gives 255 colours from
  // 0 to 0xFFFEFA. The top byte stays 0 because the text form could not carry it back.
  for (TColor color = 0; color <= 0xFFFFFF; color += 0x010203) {
    EXPECT_EQ(HTMLToColor(ColorToHTML(color)), color) << color;
  }
}
