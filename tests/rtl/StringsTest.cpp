#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Strings.h"

using rtl::String;
using namespace std::string_literals;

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

TEST(RtlUtf8, EncodedTextGetsItsRoomOnce) {
  // Mostly ASCII, as pages are: a result that outgrew room for one byte a code
  // unit would have been copied into twice the room.
  String text;
  for (int i = 0; i < 10000; ++i) {
    text += i % 32 == 0 ? u"\U0001F600" : i % 16 == 0 ? u"\u20AC" : i % 8 == 0 ? u"\u00E4" : u"a";
  }
  const std::string bytes = rtl::StringToUtf8(text);
  EXPECT_EQ(rtl::Utf8ToString(bytes), text);
  EXPECT_LT(bytes.capacity(), bytes.size() + bytes.size() / 8);
}

// A buffer that gets one file after another grows for a larger one without
// copying what it held, and so far beyond it that one a little larger still
// fits: each time it grows, it is fresh memory. What it holds within the
// new length stays as it was.
TEST(RtlStrings, ResizeToOverwriteGrowsOnceForFilesOfAboutOneSize) {
  std::string buffer = "abc";
  rtl::ResizeToOverwrite(buffer, 2);
  EXPECT_EQ(buffer, "ab");
  rtl::ResizeToOverwrite(buffer, 3);
  EXPECT_EQ(buffer.substr(0, 2), "ab");
  ASSERT_EQ(buffer.size(), 3u);

  rtl::ResizeToOverwrite(buffer, 1000);
  ASSERT_EQ(buffer.size(), 1000u);
  const char* room = buffer.data();
  for (const std::size_t size : {10u, 1200u, 1400u, 1000u}) {
    rtl::ResizeToOverwrite(buffer, size);
    EXPECT_EQ(buffer.size(), size);
    EXPECT_EQ(buffer.data(), room) << size;
  }

  // A text decoded into the room of a longer one is only the new text; one
  // decoded into a buffer too small grows it once for texts of about its size.
  String text = u"longer text before";
  rtl::Utf8ToString("short", text);
  EXPECT_EQ(text, u"short");
  const std::string bytes(4000, 'x');
  rtl::Utf8ToString(bytes, text);
  EXPECT_EQ(text, String(4000, u'x'));
  const char16_t* textRoom = text.data();
  rtl::Utf8ToString(std::string(5000, 'y'), text);
  EXPECT_EQ(text, String(5000, u'y'));
  EXPECT_EQ(text.data(), textRoom);
}

TEST(RtlUtf8, LoneSurrogatesEncodeAsReplacementCharacter) {
  EXPECT_EQ(rtl::StringToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");
  EXPECT_EQ(rtl::StringToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
}

namespace {

void AppendUtf16(String& out, char32_t cp) {
  if (cp >= 0x10000) {
    out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
    out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
  } else {
    out += char16_t(cp);
  }
}

// The obvious decoding, one byte after the other: take as many bytes as the
// lead byte announces, and keep them only if they form a well-formed code
// point; otherwise the lead byte alone becomes its escape U+DC00+byte.
String ReferenceDecode(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  String out;
  size_t i = 0;
  while (i < n) {
    const unsigned char lead = bytes[i];
    size_t length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead >= 0xF8) length = 0;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    bool valid = length != 0 && i + length <= n;
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (bytes[i + k] & 0xC0) == 0x80;
      cp = (cp << 6) | (bytes[i + k] & 0x3F);
    }
    const char32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (valid && (cp < shortest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000))) {
      valid = false;
    }
    if (!valid) {
      out += char16_t(0xDC00 + lead);
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += length;
  }
  return out;
}

std::string ReferenceEncode(std::u16string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    const bool pair =
        cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000;
    if (pair) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    } else if (cp >= 0xDC80 && cp < 0xDD00) {
      out += char(cp - 0xDC00);
      continue;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += {char(0xC0 | (cp >> 6)), char(0x80 | (cp & 0x3F))};
    } else if (cp < 0x10000) {
      out += {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    } else {
      out += {char(0xF0 | (cp >> 18)), char(0x80 | ((cp >> 12) & 0x3F)),
              char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
    }
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) {
    out += "0123456789ABCDEF"[b >> 4];
    out += "0123456789ABCDEF"[b & 15];
    out += ' ';
  }
  return out;
}

// Pieces strung together at random, the same ones on every run.
template <typename Text>
Text RandomText(const std::vector<Text>& pieces, std::uint32_t seed, size_t size) {
  std::mt19937 random(seed);
  Text text;
  while (text.size() < size) text += pieces[random() % pieces.size()];
  return text;
}

}  // namespace

// The library converts runs of ASCII a block at a time; every kind of
// character is placed at every position of a block by cutting the same
// random text at every offset and length.
TEST(RtlUtf8, ConversionsMatchTheObviousAlgorithmAtEveryBlockPosition) {
  const std::string run = "lorem ipsum <p class=x>dolor sit amet</p> ";
  const std::vector<std::string> lineEnds = {"\r", "\n", "\r\n", "\r\r", "\n\r"};
  const std::vector<std::string> sequences = {"\xC3\xA4",         "\xDF\xBF",
                                              "\xE2\x82\xAC",     "\xEF\xBF\xBF",
                                              "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"};
  // Sequences cut short, stray continuation bytes, overlong forms, encoded
  // surrogates (one of them an escape's), code points beyond U+10FFFF, NUL.
  const std::vector<std::string> invalid = {
      "\xC3",         "\xE2\x82",     "\xF0\x9F\x98",     "\x80",
      "\xBF",         "\xFF",         "\xC0\xAF",         "\xE0\x80\xAF",
      "\xED\xA0\x80", "\xED\xB2\x80", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
      "\0"s};
  auto joined = [](std::vector<std::string> pieces,
                   std::initializer_list<const std::vector<std::string>*> groups) {
    for (const auto* group : groups) pieces.insert(pieces.end(), group->begin(), group->end());
    return pieces;
  };
  const struct {
    const char* name;
    std::vector<std::string> pieces;
  } mixes[] = {
      {"ASCII lines", {run, run, run, "a", "\r\n", "\xC3\xA4"}},
      {"line ends", joined({run, "a", "ab", "\r\n"}, {&lineEnds})},
      {"sequences", joined({run, "a", "\r\n"}, {&sequences})},
      {"invalid", joined({run, "a"}, {&invalid})},
      {"everything", joined({run, "a"}, {&lineEnds, &sequences, &invalid})},
      // Blocks of nothing but two-byte sequences and ASCII, some cut in the
      // middle of a sequence, and now and then a byte that ends them.
      {"two-byte letters", {"a", "ab", "\xC3\xA4", "\xC3\x9F", "\xC2\x80", "\xDF\xBF"}},
      {"two-byte letters, stray bytes",
       {"a", "\xC3\xA4", "\xC3\xA4", "\xDF\xBF", "\xC2\x80", "\x80", "\xC3", "\xC1\xBF",
        "\xE2\x82\xAC"}},
  };

  // Code units around every boundary of the encoding, lone surrogates and
  // escapes among them.
  const std::vector<String> unitPieces = {
      u"a",          u"\u00E4", u"\u07FF", u"\u0800", u"\u20AC", u"\uFFFF",
      u"\U0001F600", u"\xD800", u"\xDBFF", u"\xDC00", u"\xDC7F", u"\xDC80",
      u"\xDCFF",     u"\xDD00", u"\xDFFF", u"\r\n",   u"\0"s,    u"lorem ipsum dolor sit amet "};

  // With the processor's byte shuffles, where it has them, and without.
  for (const bool shuffles : {true, false}) {
    SCOPED_TRACE(shuffles ? "with byte shuffles" : "without byte shuffles");
    rtl::UseByteShuffles(shuffles);
    for (size_t m = 0; m < std::size(mixes); ++m) {
      const std::string bytes = RandomText(mixes[m].pieces, std::uint32_t(m + 1), 160);
      const String units = RandomText(unitPieces, std::uint32_t(m + 1), 160);
      for (size_t offset = 0; offset <= 40; ++offset) {
        for (size_t length = 0; length <= 100; ++length) {
          const std::string_view text = std::string_view(bytes).substr(offset, length);
          const String decoded = rtl::Utf8ToString(text);
          ASSERT_EQ(decoded, ReferenceDecode(text)) << mixes[m].name << ": " << Hex(text);
          ASSERT_EQ(rtl::StringToUtf8(decoded), text) << mixes[m].name << ": " << Hex(text);

          const std::u16string_view s = std::u16string_view(units).substr(offset, length);
          ASSERT_EQ(rtl::StringToUtf8(s), ReferenceEncode(s))
              << "offset " << offset << ", length " << length;
          ASSERT_EQ(rtl::Utf8Length(s), ReferenceEncode(s).size())
              << "offset " << offset << ", length " << length;
          ASSERT_EQ(rtl::Utf8Length(decoded), text.size()) << mixes[m].name << ": " << Hex(text);
          // Appended to bytes already there, and into a reused string.
          // With room for the worst case and without it.
          for (std::size_t room : {0, 1000}) {
            std::string appended = "x";
            appended.reserve(room);
            rtl::AppendUtf8(s, appended);
            ASSERT_EQ(appended.substr(1), ReferenceEncode(s))
                << "offset " << offset << ", length " << length << ", room " << room;
            ASSERT_EQ(appended[0], 'x');
          }
          String into = u"longer than any of the texts decoded here, which it must not keep";
          rtl::Utf8ToString(text, into);
          ASSERT_EQ(into, decoded) << mixes[m].name << ": " << Hex(text);
        }
      }
    }
  }
  rtl::UseByteShuffles(true);
}

// A lead byte whose next byte is no continuation byte is a stray byte, also
// as the last byte of a block that holds nothing else but letters of two bytes.
TEST(RtlUtf8, ALeadWithoutItsContinuationEndsNoBlockAsALetter) {
  for (const bool shuffles : {true, false}) {
    rtl::UseByteShuffles(shuffles);
    for (size_t at = 1; at < 70; ++at) {
      std::string bytes;
      while (bytes.size() < at) bytes += bytes.size() + 1 == at ? "a" : "\xC3\xA4";
      bytes += "\xC3";
      bytes += std::string(80, 'b');
      ASSERT_EQ(rtl::Utf8ToString(bytes), ReferenceDecode(bytes))
          << Hex(bytes) << ", shuffles " << shuffles;
    }
  }
  rtl::UseByteShuffles(true);
}

// Long texts are encoded and counted a piece at a time; a surrogate pair, or
// an escaped byte, on any boundary between pieces must come out as if encoded
// whole.
TEST(RtlUtf8, AppendingLongTextsKeepsPairsWhole) {
  for (std::u16string_view special : {u"\U0001F600", u"\xD800", u"\xDC80", u"\u00E4\u20AC"}) {
    for (size_t before = 2030; before <= 4110; before += before == 2060 ? 2020 : 1) {
      String text(before, u'a');
      text += special;
      text += String(5000, u'b');
      text += special;
      std::string appended = "x";
      rtl::AppendUtf8(text, appended);
      ASSERT_EQ(appended.substr(1), ReferenceEncode(text)) << before << " units before";
      ASSERT_EQ(rtl::Utf8Length(text), appended.size() - 1) << before << " units before";
    }
  }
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
