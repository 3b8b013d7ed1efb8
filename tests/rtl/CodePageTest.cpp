#include <gtest/gtest.h>

#include "rtl/CodePage.h"

TEST(RtlCodePage, GermanTextRoundTrips) {
  const std::u16string_view texts[] = {u"", u"Geändert!", u"Größe: 10 €",
                                       std::u16string_view(u"a\0b\r\n", 5)};
  for (std::u16string_view text : texts) {
    EXPECT_EQ(rtl::AnsiToString(rtl::StringToAnsi(text)), text);
  }
  EXPECT_EQ(rtl::AnsiToString("<meta>\r\n"), u"<meta>\r\n");
}
