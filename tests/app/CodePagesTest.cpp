// Pages without a byte-order mark are read in the ANSI code page: UTF-8 on
// POSIX, the locale's code page on Windows, where these tests run under Wine
// in several locales (METACLEAR_CODE_PAGE names the one expected). Whatever
// the code page, a page comes back byte for byte but for the values emptied,
// and these are the values the POSIX build empties.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/Lauf.h"
#include "html/HTMLParser.h"
#include "rtl/CodePage.h"
#include "rtl/Strings.h"
#include "tests/rtl/ScratchFolder.h"

namespace {

// Every byte from 0x80 on, each before every character that HTML's syntax
// is made of: a lead byte of a double-byte code page must not take one of
// them as its second byte.
std::string LeadBytesBeforeSyntax() {
  std::string page;
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string x(1, char(b));
    page += "<meta name=\"k" + x + "\" content=\"v" + x + "\">" + x + "<b class=" + x + ">" + x +
            " " + x + "\t<!--" + x + "-->" + x + "<i title='" + x + "'/>" + x + "\r\n";
  }
  return page;
}

std::string LeadBytesBeforeSyntaxEmptied() {
  std::string page;
  for (int b = 0x80; b < 0x100; ++b) {
    const std::string x(1, char(b));
    page += "<meta name=\"k" + x + "\" content=\"\">" + x + "<b class=" + x + ">" + x + " " + x +
            "\t<!--" + x + "-->" + x + "<i title='" + x + "'/>" + x + "\r\n";
  }
  return page;
}

std::string EveryHighByte() {
  std::string bytes;
  for (int b = 0x80; b < 0x100; ++b) bytes += char(b);
  return bytes;
}

class CodePages : public ScratchFolder {
protected:
  void TearDown() override {
    Lauf = TLaufzustand{};
    ScratchFolder::TearDown();
  }

  // The page loaded from a file, its meta tags named Name emptied (all of
  // them for none) and saved again; the bytes of the file then.
  std::string Emptied(const std::string& page, std::u16string_view name) {
    Write("a.htm", page);
    Lauf.Metaname = rtl::AnsiLowerCase(name);
    THTMLObject doc;
    doc.LoadFromFile(Name("a.htm"));
    if (LeereMetaContent(doc)) doc.SaveToFile(Name("a.htm"));
    return Read("a.htm");
  }
};

}  // namespace

// The same bytes come out in every code page.
TEST_F(CodePages, EveryPageComesBackAsThePosixBuildWritesIt) {
  const std::string high = EveryHighByte();
  struct TCase {
    const char* what;
    std::string page;
    std::u16string_view name;
    std::string emptied;  // empty: nothing changes
  };
  const TCase cases[] = {
      {"every byte from 0x80 on", "<p>" + high + "</p><meta content=\"" + high + "\">" + high, u"",
       "<p>" + high + "</p><meta content=\"\">" + high},
      {"a lead byte before each character of the syntax", LeadBytesBeforeSyntax(), u"",
       LeadBytesBeforeSyntaxEmptied()},
      // "–" is E2 80 93: 93 is a lead byte of 932, 936, 949 and 950.
      {"UTF-8 text with a lead byte before a blank",
       "<title>Python \xE2\x80\x93 about</title>\n<meta name=\"description\" "
       "content=\"Gr\xC3\xB6\xC3"
       "\x9F\xE2\x80\x93 x\">\n<p>\xE2\x80\x93 \xE2\x80\x93<b>\xE2\x80\x93</b></p>\n",
       u"description",
       "<title>Python \xE2\x80\x93 about</title>\n<meta name=\"description\" content=\"\">\n<p>\xE2"
       "\x80\x93 \xE2\x80\x93<b>\xE2\x80\x93</b></p>\n"},
      // 87 90 and 81 E0 are both U+2252, ED 40 and FA 5C both U+7E8A.
      {"code page 932 with its twin codes",
       "<meta name=\"keywords\" content=\"\x93\xFA\x96\x7B\x8C\xEA\x87\x90\x81\xE0\">\r\n<p>\x87"
       "\x40\x87\x90\x81\xE0\xED\x40\xFA\x5C\x83\x79\x81\x5B\x83\x57</p>\r\n",
       u"keywords",
       "<meta name=\"keywords\" "
       "content=\"\">\r\n<p>\x87\x40\x87\x90\x81\xE0\xED\x40\xFA\x5C\x83\x79"
       "\x81\x5B\x83\x57</p>\r\n"},
      {"code page 936", "<meta name=a content=\xBC\xF2\xCC\xE5><p>\xD6\xD0\xCE\xC4\xCD\xF8</p>",
       u"", "<meta name=a content=\"\"><p>\xD6\xD0\xCE\xC4\xCD\xF8</p>"},
      {"code page 949", "<p title=\"\xC7\xD1\">\xB1\xB9\xBE\xEE</p><meta content='\xC6\xE4'>", u"",
       "<p title=\"\xC7\xD1\">\xB1\xB9\xBE\xEE</p><meta content=\"\">"},
      // 72 is "r": a second byte of 950 may be a letter.
      {"code page 950", "<meta name=\"x\xA6\x72\" content=\"\xC1\x63\"><p>\xC5\xE9\xA6\x72</p>",
       u"", "<meta name=\"x\xA6\x72\" content=\"\"><p>\xC5\xE9\xA6\x72</p>"},
      {"code page 1251", "<meta name=\"\xCA\xEB\" content=\"\xD0\xF3\">\n<p>\xF1\xF2\xF0</p>", u"",
       "<meta name=\"\xCA\xEB\" content=\"\">\n<p>\xF1\xF2\xF0</p>"},
      {"nothing to empty", "<p>\x81 \xE0\r\n" + high + "</p>", u"", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = c.emptied.empty() ? c.page : c.emptied;
    // Compared whole but not printed: some pages are long.
    const std::string saved = Emptied(c.page, c.name);
    EXPECT_EQ(saved.size(), expected.size());
    EXPECT_TRUE(saved == expected);
    // Read and written back as they stand, by file and by bytes.
    THTMLObject doc;
    doc.LoadFromFile(Name("a.htm"));
    doc.SaveToFile(Name("b.htm"));
    EXPECT_TRUE(Read("b.htm") == expected);
    std::string bytes = expected;
    doc.LoadFromBytes(bytes);
    bytes = doc.SaveToBytes();
    EXPECT_TRUE(bytes == expected);
  }
}

// A meta name is compared as the ANSI code page reads it.
TEST_F(CodePages, MetaNamesAreReadInTheAnsiCodePage) {
  const char* codePage = std::getenv("METACLEAR_CODE_PAGE");
  if (codePage == nullptr) GTEST_SKIP() << "METACLEAR_CODE_PAGE names no code page";
  struct TCase {
    std::string_view codePage;
    std::u16string_view name;  // as the user gives it
    std::string nameBytes;     // as it stands in the page
  };
  const TCase cases[] = {
      {"utf-8", u"キーワード", "\xE3\x82\xAD\xE3\x83\xBC\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89"},
      {"1252", u"schlüssel", "Schl\xFCssel"},
      {"932", u"キーワード", "\x83\x4C\x81\x5B\x83\x8F\x81\x5B\x83\x68"},
      {"936", u"关键词", "\xB9\xD8\xBC\xFC\xB4\xCA"},
      {"949", u"키워드", "\xC5\xB0\xBF\xF6\xB5\xE5"},
      {"950", u"關鍵字", "\xC3\xF6\xC1\xE4\xA6\x72"},
      {"1251", u"ключевые", "\xCA\xEB\xFE\xF7\xE5\xE2\xFB\xE5"},
  };
  bool known = false;
  for (const TCase& c : cases) {
    if (c.codePage != codePage) continue;
    known = true;
    // The locale did give the code page the case is for.
    ASSERT_TRUE(rtl::AnsiSameText(rtl::AnsiToString(c.nameBytes), c.name));
    const std::string page = "<meta name=\"" + c.nameBytes + "\" content=\"a\">\n<meta name=\"x" +
                             c.nameBytes + "\" content=\"b\">\n";
    const std::string emptied = "<meta name=\"" + c.nameBytes + "\" content=\"\">\n<meta name=\"x" +
                                c.nameBytes + "\" content=\"b\">\n";
    EXPECT_TRUE(Emptied(page, c.name) == emptied) << Read("a.htm");
    // In other letters.
    EXPECT_TRUE(Emptied(page, rtl::AnsiUpperCase(c.name)) == emptied) << Read("a.htm");
  }
  EXPECT_TRUE(known) << "no case for the code page " << codePage;
}
