#include <gtest/gtest.h>

#include "rtl/Exceptions.h"
#include "rtl/Strings.h"

using rtl::String;

TEST(RtlStrings, TrimRemovesControlCharactersAndBlanksOnly) {
  EXPECT_EQ(rtl::Trim(u"  a b\t\r\n"), u"a b");
  EXPECT_EQ(rtl::Trim(String(u"\0x\x1f", 3)), u"x");
  EXPECT_EQ(rtl::Trim(u"\u00a0x\u00a0"), u"\u00a0x\u00a0");  // no-break space is kept
  EXPECT_EQ(rtl::Trim(u" \t "), u"");
}

TEST(RtlStrings, AsciiCaseTouchesOnlyAsciiLetters) {
  EXPECT_EQ(rtl::UpperCaseAscii(u"meta-ä1z"), u"META-ä1Z");
  EXPECT_EQ(rtl::LowerCaseAscii(u"META-Ä1Z"), u"meta-Ä1z");
  EXPECT_TRUE(rtl::SameTextAscii(u"Meta", u"mETA"));
  EXPECT_FALSE(rtl::SameTextAscii(u"ä", u"Ä"));
  EXPECT_FALSE(rtl::SameTextAscii(u"meta", u"met"));
}

TEST(RtlStrings, FullUnicodeCaseMapping) {
  struct Case {
    std::u16string_view text, upper, lower;
  };
  const Case cases[] = {
      {u"KeyWords", u"KEYWORDS", u"keywords"},
      {u"Größe", u"GRÖßE", u"größe"},  // one code point to one: ß has no single upper case
      {u"ÄÖÜ äöü", u"ÄÖÜ ÄÖÜ", u"äöü äöü"},
      {u"ΣΊΣΥΦΟΣ", u"ΣΊΣΥΦΟΣ", u"σίσυφοσ"},
      {u"\U00010400\U00010428", u"\U00010400\U00010400", u"\U00010428\U00010428"},  // Deseret
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.text));
    EXPECT_EQ(rtl::AnsiUpperCase(c.text), c.upper);
    EXPECT_EQ(rtl::AnsiLowerCase(c.text), c.lower);
  }
}

TEST(RtlStrings, IntToStrCoversTheWholeRange) {
  EXPECT_EQ(rtl::IntToStr(0), u"0");
  EXPECT_EQ(rtl::IntToStr(-5), u"-5");
  EXPECT_EQ(rtl::IntToStr(2147483647), u"2147483647");
  EXPECT_EQ(rtl::IntToStr(INT64_MIN), u"-9223372036854775808");
}

TEST(RtlStrings, FormatFillsDirectivesInOrder) {
  EXPECT_EQ(rtl::Format(u"Fehler: \"%s\"", {u"a.htm"}), u"Fehler: \"a.htm\"");
  EXPECT_EQ(rtl::Format(u"%s=%d%%", {u"x", 50}), u"x=50%");
  EXPECT_EQ(rtl::Format(u"%d %s", {-1, u""}), u"-1 ");
  // A directive without a fitting argument stays as written.
  EXPECT_EQ(rtl::Format(u"%s %s %d", {u"a"}), u"a %s %d");
  EXPECT_EQ(rtl::Format(u"%d", {u"text"}), u"%d");
  EXPECT_EQ(rtl::Format(u"100%", {}), u"100%");
}

TEST(RtlUtf8, ValidTextRoundTrips) {
  const std::u16string_view texts[] = {u"", u"abc", u"Geändert!", u"€ \U0001F600 \uFFFF",
                                       std::u16string_view(u"a\0b", 3)};
  for (std::u16string_view text : texts) {
    EXPECT_EQ(rtl::Utf8ToString(rtl::StringToUtf8(text)), text);
  }
  EXPECT_EQ(rtl::StringToUtf8(u"ä€\U0001F600"), "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(RtlUtf8, EveryByteSequenceSurvivesDecodeAndEncode) {
  const std::string samples[] = {
      "\xE4",                // a Latin-1 byte
      "a\xC3",               // a sequence cut at the end
      "\xC0\xAF",            // an overlong form
      "\xED\xA0\x80",        // an encoded surrogate
      "\xF4\x90\x80\x80",    // above U+10FFFF
      "\xED\xB2\x80",        // the UTF-8 of an escape code unit itself
      "\xFF\xFE<\x80\xBF>",  // stray bytes around text
      std::string("\0\xE2\x82", 3),
  };
  for (const std::string& bytes : samples) {
    EXPECT_EQ(rtl::StringToUtf8(rtl::Utf8ToString(bytes)), bytes);
  }
  // And every single byte and every pair of bytes.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      std::string bytes{char(a), char(b)};
      ASSERT_EQ(rtl::StringToUtf8(rtl::Utf8ToString(bytes)), bytes) << a << " " << b;
    }
  }
  EXPECT_EQ(rtl::Utf8ToString("\xE4"), u"\xDCE4");
}

TEST(RtlUtf8, LoneSurrogatesEncodeAsReplacementCharacter) {
  EXPECT_EQ(rtl::StringToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(rtl::StringToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
}

TEST(RtlExceptions, ClassNamesAndGermanMessages) {
  struct Case {
    const rtl::Exception& error;
    std::u16string_view className, message;
  };
  const Case cases[] = {
      {rtl::EInOutError(28), u"EInOutError", u"E/A-Fehler 28"},
      {rtl::EListError(-1), u"EListError", u"Listenindex außerhalb des gültigen Bereichs (-1)"},
      {rtl::EFOpenError(u"C:\\a.htm", u"Zugriff verweigert"), u"EFOpenError",
       u"Datei C:\\a.htm kann nicht geöffnet werden. Zugriff verweigert"},
      {rtl::EFCreateError(u"a.htm", u"x"), u"EFCreateError",
       u"Datei \"a.htm\" kann nicht erstellt werden. x"},
      {rtl::EConvertError(u"kein Wert"), u"EConvertError", u"kein Wert"},
      {rtl::EOutOfMemory(), u"EOutOfMemory", u"Zu wenig Arbeitsspeicher"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.ClassName(), c.className);
    EXPECT_EQ(c.error.Message(), c.message);
    EXPECT_EQ(std::string(c.error.what()), rtl::StringToUtf8(c.message));
  }
  EXPECT_EQ(rtl::EInOutError(5).Code(), 5);
  EXPECT_FALSE(rtl::SysErrorMessage(2).empty());
}
