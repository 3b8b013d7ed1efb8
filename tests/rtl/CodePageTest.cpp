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

namespace {

// A small double-byte code page, as a system might describe it: lead bytes
// 81-84, whose second byte is 40-7E or 80-FE; half-width katakana at A1-DF.
// 84 90 is a twin of 81 90 (the system writes that character as 81 90), A0
// reads as a blank the system writes as 20, and 80, 85-9F and E0-FF are no
// characters. What the code page lacks the system writes as "?".
rtl::TByteCodePage::TSystem SmallDoubleByteSystem() {
  rtl::TByteCodePage::TSystem system;
  system.IsLeadByte = [](unsigned char b) { return b >= 0x81 && b <= 0x84; };
  system.Decode = [](std::string_view bytes) -> rtl::String {
    const auto b = static_cast<unsigned char>(bytes[0]);
    if (bytes.size() == 1) {
      if (b < 0x80) return rtl::String(1, char16_t(b));
      if (b == 0xA0) return u" ";
      if (b >= 0xA1 && b <= 0xDF) return rtl::String(1, char16_t(0xFF61 + b - 0xA1));
      return u"";
    }
    const auto second = static_cast<unsigned char>(bytes[1]);
    if (second < 0x40 || second == 0x7F || second == 0xFF) return u"";
    const unsigned lead = b == 0x84 && second == 0x90 ? 0x81 : b;
    return rtl::String(1, char16_t(0x4E00 + (lead - 0x81) * 256 + second));
  };
  system.Encode = [](std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text) {
      if (c < 0x80) {
        bytes += char(c);
      } else if (c >= 0xFF61 && c <= 0xFF9F) {
        bytes += char(0xA1 + c - 0xFF61);
      } else if (c >= 0x4E00 && c < 0x4E00 + 4 * 256) {
        bytes += char(0x81 + (c - 0x4E00) / 256);
        bytes += char((c - 0x4E00) % 256);
      } else if (c < 0xDC00 || c > 0xDFFF) {
        bytes += '?';  // the second half of a pair gives nothing more
      }
    }
    return bytes;
  };
  return system;
}

// Bytes and text both ways: every byte comes back, and every part of the
// text has as many bytes as it was read from.
void ExpectLossless(const rtl::TByteCodePage& page, const std::string& bytes) {
  rtl::String text;
  page.Decode(bytes, text);
  std::string back;
  page.Append(text, back);
  EXPECT_TRUE(back == bytes);
  std::size_t at = 0;
  for (std::size_t split = 0; split <= text.size(); ++split) {
    const std::size_t before = page.Length(std::u16string_view(text).substr(0, split));
    ASSERT_GE(before, at) << split;
    EXPECT_EQ(before + page.Length(std::u16string_view(text).substr(split)), bytes.size()) << split;
    at = before;
  }
}

}  // namespace

TEST(RtlByteCodePage, ReadsWhatTheSystemWritesBackAndEveryOtherByteAsItself) {
  const rtl::TByteCodePage page(SmallDoubleByteSystem());
  struct TCase {
    const char* what;
    std::string bytes;
    std::u16string_view text;
  };
  const TCase cases[] = {
      {"ASCII", "<meta name=x>", u"<meta name=x>"},
      {"a pair", "a\x81\x41\x82\xFE", u"a\u4E41\u4FFE"},
      {"half-width katakana", "\xB1\xDF", u"\uFF71\uFF9F"},
      {"a lead byte before a blank", "\x81 <b>", u"\xDC81 <b>"},
      {"a lead byte before a quote and a bracket", "\"\x83\"\x84<", u"\"\xDC83\"\xDC84<"},
      {"a lead byte before each byte below 40", std::string("\x81\x3F\x82\x00\x83\x3C", 6),
       std::u16string_view(u"\xDC81?\xDC82\0\xDC83<", 6)},
      {"a lead byte at the end", "ab\x82", u"ab\xDC82"},
      {"a second byte the code page lacks", "\x83\x7F\x83\xFF", u"\xDC83\x7F\xDC83\xDCFF"},
      {"a twin code", "\x84\x90\x81\x90", u"\xDC84\xDC90\u4E90"},
      {"a byte read as a blank", "a\xA0z", u"a\xDCA0z"},
      {"bytes that are no characters", "\x80\x85\x9F\xE0\xFF", u"\xDC80\xDC85\xDC9F\xDCE0\xDCFF"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    rtl::String text = u"room that is used again";
    page.Decode(c.bytes, text);
    EXPECT_EQ(text, c.text);
    ExpectLossless(page, c.bytes);
  }
}

TEST(RtlByteCodePage, AnyBytesComeBack) {
  const rtl::TByteCodePage page(SmallDoubleByteSystem());
  std::string every;
  for (int b = 0; b < 256; ++b) every += char(b);
  ExpectLossless(page, every);
  // Long runs of ASCII, which go in blocks, with other bytes at every offset.
  std::uint32_t seed = 12345;
  for (int round = 0; round < 50; ++round) {
    std::string bytes;
    for (int i = 0; i < 300; ++i) {
      seed = seed * 1103515245 + 12345;
      const unsigned r = seed >> 16;
      bytes += r % 8 == 0 ? char(0x80 + r % 128) : char('a' + r % 26);
    }
    SCOPED_TRACE(round);
    ExpectLossless(page, bytes);
  }
}

TEST(RtlByteCodePage, TextNotReadFromBytesIsWrittenAsTheSystemWritesIt) {
  const rtl::TByteCodePage page(SmallDoubleByteSystem());
  // A character the code page lacks, a pair of surrogates whose second half
  // looks like a byte of its own, a byte of its own, and a character of two
  // bytes the system writes as itself.
  const std::u16string_view text = u"a\u00E4b\xD800\xDC81q\xDC81r\u4E41";
  std::string bytes = "x";
  page.Append(text, bytes);
  EXPECT_EQ(bytes, "xa?b?q\x81r\x81\x41");
  EXPECT_EQ(page.Length(text), bytes.size() - 1);
}

TEST(RtlByteCodePage, ASingleByteCodePage) {
  // Bytes 80-FF are Cyrillic letters but 98, which is none.
  rtl::TByteCodePage::TSystem system = SmallDoubleByteSystem();
  system.IsLeadByte = [](unsigned char) { return false; };
  system.Decode = [](std::string_view bytes) -> rtl::String {
    const auto b = static_cast<unsigned char>(bytes[0]);
    if (b == 0x98) return u"";
    return rtl::String(1, b < 0x80 ? char16_t(b) : char16_t(0x0400 + b - 0x80));
  };
  system.Encode = [](std::u16string_view text) {
    std::string bytes;
    for (char16_t c : text)
      bytes += c < 0x80 ? char(c) : c >= 0x400 && c < 0x480 ? char(c - 0x380) : '?';
    return bytes;
  };
  const rtl::TByteCodePage page(system);
  rtl::String text;
  page.Decode("<\x81\x98>", text);
  EXPECT_EQ(text, u"<\u0401\xDC98>");
  std::string every;
  for (int b = 0; b < 256; ++b) every += char(b);
  ExpectLossless(page, every);
}
