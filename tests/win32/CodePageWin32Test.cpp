#include <gtest/gtest.h>

#include "rtl/CodePage.h"

// The Windows test machines run with the Western European ANSI code page.
TEST(RtlCodePageWin32, AnsiIsCodePage1252) {
  EXPECT_EQ(rtl::StringToAnsi(u"äöüß€"), "\xE4\xF6\xFC\xDF\x80");
  EXPECT_EQ(rtl::AnsiToString("\xE4\x80"), u"ä€");
  // A character that 1252 lacks becomes the system's substitute.
  EXPECT_EQ(rtl::StringToAnsi(u"\u4E2D"), "?");
}
