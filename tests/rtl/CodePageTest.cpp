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

TEST(RtlCodePage, ACharacterSplitBetweenPiecesIsDecodedWhole) {
  const std::string bytes = rtl::StringToAnsi(u"aä€\U0001F600b<ü>");
  const rtl::String whole = rtl::AnsiToString(bytes);
  for (size_t split = 0; split <= bytes.size(); ++split) {
    for (size_t second = split; second <= bytes.size(); ++second) {
      rtl::TAnsiChunkDecoder decoder;
      rtl::String text = decoder.Decode(std::string_view(bytes).substr(0, split));
      text += decoder.Decode(std::string_view(bytes).substr(split, second - split));
      text += decoder.Decode(std::string_view(bytes).substr(second));
      text += decoder.Finish();
      EXPECT_EQ(text, whole) << split << " " << second;
    }
  }
}

TEST(RtlCodePage, AnIncompleteCharacterAtTheEndIsNotLost) {
  const std::string bytes = rtl::StringToAnsi(u"xä").substr(0, 2);
  rtl::TAnsiChunkDecoder decoder;
  rtl::String text = decoder.Decode(bytes);
  text += decoder.Finish();
  EXPECT_EQ(rtl::StringToAnsi(text), bytes);
}
