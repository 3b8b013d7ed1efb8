#include <gtest/gtest.h>

#include "rtl/CodePage.h"

// Without a byte-order mark files are read as UTF-8, and bytes that are not
// UTF-8 must survive: every byte value, alone and next to text.
TEST(RtlCodePagePosix, AnsiIsLosslessUtf8) {
  EXPECT_EQ(rtl::StringToAnsi(u"ä"), "\xC3\xA4");
  EXPECT_EQ(rtl::StringToConsole(u"ä"), "\xC3\xA4");
  for (int b = 0; b < 256; ++b) {
    std::string bytes = "x";
    bytes += char(b);
    bytes += '\xE4';
    EXPECT_EQ(rtl::StringToAnsi(rtl::AnsiToString(bytes)), bytes) << b;
  }
}
