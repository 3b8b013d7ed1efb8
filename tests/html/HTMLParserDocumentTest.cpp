#include <gtest/gtest.h>

#include <functional>

#include "html/HTMLParser.h"
#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"
#include "rtl/TextFile.h"
#include "tests/rtl/Encoded.h"
#include "tests/rtl/ScratchFolder.h"

using rtl::String;

namespace {

std::string U8(std::u16string_view s) {
  return rtl::StringToUtf8(s);
}

// The tag names and texts the document yields with the given filter, from
// the given start.
std::vector<std::string> Walk(THTMLObject& doc, std::int32_t start, std::u16string_view filter) {
  doc.SetCurrent(start);
  doc.SetTagName(filter);
  std::vector<std::string> found;
  while (TTagObject* tag = doc.Next()) found.push_back(U8(tag->Text()));
  return found;
}

}  // namespace

class HTMLParserFiles : public ScratchFolder {};

// A file that nobody changed is saved byte for byte as it was read: its line
// ends, its mark, and its tags as they stood.
TEST_F(HTMLParserFiles, LoadAndSaveRoundTrips) {
  const std::pair<const char*, std::string> cases[] = {
      {"crlf", "<p>a</p>\r\n<b>\r\n"},
      {"lf", "<p>\na\n"},
      {"no line end at the end", "<p>a"},
      {"cr alone", "a\rb\r"},
      {"mixed, lf cr among them", "a\n\rb\r\nc\rd\n"},
      {"empty", ""},
      {"nul carried", std::string("a\0b<p x=\"\0\">\r\n", 14)},
      {"tags as they stood", "<A  HREF=x\n\ttitle='a b' >\n<br/>< p>\n<meta\x01name=a\x7F>"},
      {"a < that is no tag", "<pre>x<1\ny>2</pre>\n"},
      {"a script with a comment line", "<script>\n<!--\nf();\n//-->\n</script>\n"},
      {"utf-8 mark kept", "\xEF\xBB\xBF<p>\xC3\xA4</p>\n"},
      {"utf-16 le mark kept", std::string("\xFF\xFE<\0p\0>\0\n\0", 10)},
      {"utf-16 be mark kept", std::string("\xFE\xFF\0<\0p\0>\0\r", 10)},
      {"odd byte of utf-16 le", std::string("\xFF\xFE<\0p\0>\0\n", 9)},
      {"odd byte of utf-16 be", std::string("\xFE\xFF\0<\0p\0>\xDC", 9)},
      {"a mark and one byte", "\xFF\xFE\x00"},
  };
  // One document for all, as in the tool: each load takes the room of the one before.
  THTMLObject doc;
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Write("a.htm", bytes);
    doc.LoadFromFile(Name("a.htm"));
    const std::string saved = doc.SaveToBytes();
    EXPECT_EQ(saved, bytes);
    doc.SaveToFile(Name("a.htm"));
    EXPECT_EQ(Read("a.htm"), bytes);
  }
}

// A changed tag is rebuilt; everything around it, line ends included, stays
// as it was read.
TEST_F(HTMLParserFiles, OnlyTheChangedTagDiffers) {
  const std::string before =
      "<html>\n<head >\n<meta\tname=\"a\" \x01\n  content=\"x\">\n<META NAME=b CONTENT=y>\n"
      "</head>\n<pre>x<1\ny>2</pre>";
  // The rebuilt tag keeps every character but its separators, which become
  // single blanks.
  const std::string after =
      "<html>\n<head >\n<meta name=\"a\" \x01   content=\"\">\n<META NAME=b CONTENT=y>\n"
      "</head>\n<pre>x<1\ny>2</pre>";
  Write("a.htm", before);
  THTMLObject doc;
  doc.LoadFromFile(Name("a.htm"));
  doc.SetCurrent(-1);
  doc.SetTagName(u"meta");
  TTagObject* first = doc.Next();
  ASSERT_NE(first, nullptr);
  first->WriteString(u"content", u" ");
  // Read, not changed.
  TTagObject* second = doc.Next();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->ReadString(u"content", u""), u"y");
  doc.SaveToFile(Name("a.htm"));
  EXPECT_EQ(Read("a.htm"), after);
}

// Only a load from a file remembers its encoding; any other load writes the
// ANSI code page again, without a mark or a byte kept aside.
TEST_F(HTMLParserFiles, OtherLoadsForgetTheEncodingOfAFile) {
  using TLoad = std::function<void(THTMLObject&)>;
  const std::pair<const char*, TLoad> loads[] = {
      {"Text", [](THTMLObject& doc) { doc.SetText(u"<p>"); }},
      {"strings",
       [](THTMLObject& doc) {
         rtl::TStringList list;
         list.Add(u"<p>");
         doc.LoadFromStrings(list);
       }},
      {"stream",
       [](THTMLObject& doc) {
         rtl::TMemoryStream stream(std::string("<p>"));
         doc.LoadFromStream(stream);
       }},
  };
  for (const auto& [name, load] : loads) {
    SCOPED_TRACE(name);
    Write("a.htm", std::string("\xFF\xFEx\0y", 5));
    THTMLObject doc;
    doc.LoadFromFile(Name("a.htm"));
    EXPECT_EQ(doc.Encoding(), rtl::TTextEncoding::Utf16LE);
    load(doc);
    EXPECT_EQ(doc.Encoding(), rtl::TTextEncoding::Ansi);
    std::string saved;
    saved = doc.SaveToBytes();
    EXPECT_EQ(saved, name == std::string("strings") ? "<p>\r\n" : "<p>");
  }
}

TEST_F(HTMLParserFiles, SavingInPiecesKeepsSurrogatePairsWhole) {
  // Texts assigned to elements may end between the halves of a pair; the
  // bytes are those of the whole text, wherever a piece ends.
  Write("a.htm",
        "\xEF\xBB\xBF"
        "a<!---->b");  // three text elements in a row, UTF-8
  THTMLObject doc;
  doc.LoadFromFile(Name("a.htm"));
  ASSERT_EQ(doc.Tags()->Count(), 3);
  for (std::size_t length : {8190u, 8191u, 8192u, 20000u}) {
    SCOPED_TRACE(length);
    auto* first = static_cast<THTMLElement*>(doc.Tags()->GetObjs(0));
    auto* second = static_cast<THTMLElement*>(doc.Tags()->GetObjs(1));
    first->SetText(String(length, u'a') + u"\xD83D");
    second->SetText(u"\xDE00z");
    std::string bytes;
    bytes = doc.SaveToBytes();
    const std::string expected = "\xEF\xBB\xBF" + std::string(length, 'a') + "\xF0\x9F\x98\x80zb";
    // Compared whole but not printed: the texts are long.
    EXPECT_EQ(bytes.size(), expected.size());
    EXPECT_TRUE(bytes == expected);
  }
}

TEST_F(HTMLParserFiles, SavingWritesEveryElementAsItIsNow) {
  // Elements that stand as they were read are copied from the bytes read, in
  // runs; whatever was changed, moved, taken out or put in between must still
  // come out as the elements give it, in every encoding that copies. A
  // surrogate pair stands where a piece of 8,192 characters ends, and bytes
  // that are no UTF-8 stand beside the tags.
  String text = u"<p>" + String(8188, u'a') + u"\xD83D\xDE00</p>\r\n<i>\xDC80x\xDCFF</i>";
  for (int i = 0; i < 400; ++i) {
    text += u"<meta name=x content=\"y\">\r\n<b>fett \xE4 \x20AC</b> text\r\n";
  }
  text += u"<script>var a = \"<b>\";</script>\r\n";

  using TEdit = std::function<void(THTMLObject&)>;
  auto element = [](THTMLObject& doc, std::int32_t i) {
    return static_cast<THTMLElement*>(doc.Tags()->GetObjs(i));
  };
  auto meta = [&](THTMLObject& doc, std::int32_t k) { return element(doc, 7 + 6 * k)->AsTag(); };
  struct TCase {
    const char* what;
    TEdit edit;
  };
  const TCase cases[] = {
      {"nothing", [](THTMLObject&) {}},
      {"a text changed", [&](THTMLObject& doc) { element(doc, 10)->SetText(u"mager"); }},
      {"a tag renamed", [&](THTMLObject& doc) { element(doc, 0)->AsTag()->TagName = u"DIV"; }},
      {"an attribute emptied",
       [&](THTMLObject& doc) { meta(doc, 0)->WriteString(u"content", u" "); }},
      {"every attribute emptied",
       [&](THTMLObject& doc) {
         for (std::int32_t k = 0; k < 400; ++k) meta(doc, k)->WriteString(u"content", u" ");
       }},
      {"tags grown, first and later",
       [&](THTMLObject& doc) {
         meta(doc, 0)->WriteString(u"content", String(300, u'z'));
         meta(doc, 1)->WriteString(u"content", u" ");
         meta(doc, 200)->WriteString(u"content", String(5000, u'\xE4'));
       }},
      {"a tag grown after many shrank",
       [&](THTMLObject& doc) {
         for (std::int32_t k = 0; k < 300; ++k) meta(doc, k)->WriteString(u"content", u" ");
         meta(doc, 300)->WriteString(u"content", String(2000, u'z'));
       }},
      {"an element taken out", [](THTMLObject& doc) { doc.Tags()->FreeItem(5); }},
      {"two elements swapped",
       [](THTMLObject& doc) {
         auto first = doc.Tags()->SetObjs(3, nullptr);
         auto second = doc.Tags()->SetObjs(4, std::move(first));
         (void)doc.Tags()->SetObjs(3, std::move(second));
       }},
      {"the first and the last swapped",
       [](THTMLObject& doc) {
         const std::int32_t last = doc.Tags()->Count() - 1;
         auto first = doc.Tags()->SetObjs(0, nullptr);
         auto second = doc.Tags()->SetObjs(last, std::move(first));
         (void)doc.Tags()->SetObjs(0, std::move(second));
       }},
      {"an element from elsewhere",
       [](THTMLObject& doc) {
         (void)doc.Tags()->SetObjs(2, TNormalText::CreateFromText(nullptr, u"neu"));
       }},
      // The half of a pair before a text read that begins with a stray byte,
      // whose character is the other half: the two are written as one.
      {"half a pair before a stray byte",
       [](THTMLObject& doc) {
         (void)doc.Tags()->SetObjs(3, TNormalText::CreateFromText(nullptr, u"\xD83D"));
       }},
      {"the last element changed",
       [&](THTMLObject& doc) { element(doc, doc.Tags()->Count() - 1)->SetText(u"\xDE00"); }},
  };
  struct TEncoding {
    const char* what;
    rtl::TTextEncoding encoding;
    std::string odd;
  };
  const TEncoding encodings[] = {{"utf-8 with its mark", rtl::TTextEncoding::Utf8, ""},
                                 {"utf-16 le", rtl::TTextEncoding::Utf16LE, ""},
                                 {"utf-16 be with an odd byte", rtl::TTextEncoding::Utf16BE, "!"},
                                 {"no mark", rtl::TTextEncoding::Ansi, ""}};
  THTMLObject doc;
  for (const TEncoding& e : encodings) {
    SCOPED_TRACE(e.what);
    Write("a.htm", Encoded(text, e.encoding) + e.odd);
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.what);
      // Saved to a file first, which copies, then to bytes, which encodes all.
      for (bool fileFirst : {true, false}) {
        doc.LoadFromFile(Name("a.htm"));
        c.edit(doc);
        String expected;
        for (std::int32_t i = 0; i < doc.Tags()->Count(); ++i) expected += element(doc, i)->Text();
        // Compared whole but not printed: the texts are long.
        const String saved = doc.Text();
        EXPECT_EQ(saved.size(), expected.size());
        EXPECT_TRUE(saved == expected);
        const std::string expectedBytes = Encoded(expected, e.encoding) + e.odd;
        std::string bytes;
        if (fileFirst) doc.SaveToFile(Name("b.htm"));
        bytes = doc.SaveToBytes();
        if (!fileFirst) doc.SaveToFile(Name("b.htm"));
        EXPECT_TRUE(bytes == expectedBytes);
        EXPECT_TRUE(Read("b.htm") == expectedBytes);
      }
    }
  }
}

TEST_F(HTMLParserFiles, AnsiBytesComeBackUnchanged) {
  // Without a mark the ANSI code page is used both ways: UTF-8 and stray
  // bytes on POSIX, code page 1252 under Windows; neither loses a byte.
  std::string bytes = "<meta content=\"\xE4\xF6\xFC\">\xC3\xA4\xFF\xFE\r\n";
  Write("a.htm", bytes);
  THTMLObject doc;
  doc.LoadFromFile(Name("a.htm"));
  EXPECT_EQ(doc.Encoding(), rtl::TTextEncoding::Ansi);
  doc.SaveToFile(Name("a.htm"));
  EXPECT_EQ(Read("a.htm"), bytes);
}

TEST_F(HTMLParserFiles, MissingFileRaisesAndLeavesTheDocument) {
  THTMLObject doc;
  doc.SetText(u"<p>");
  EXPECT_THROW(doc.LoadFromFile(Name("fehlt.htm")), rtl::EFOpenError);
  EXPECT_EQ(doc.Text(), u"<p>");
}

TEST_F(HTMLParserFiles, UnwritableTargetRaisesTheCreateError) {
  std::filesystem::create_directory(Path("ordner.htm"));
  THTMLObject doc;
  doc.SetText(u"<p>");
  EXPECT_THROW(doc.SaveToFile(Name("ordner.htm")), rtl::EFCreateError);
}

TEST(HTMLParserDocument, StreamChunksGiveTheSameElementsAsOneText) {
  // 10000 bytes: three chunks of 4096, 4096 and 1808 bytes, with tags,
  // quotes and a script across the boundaries.
  std::string bytes;
  while (bytes.size() < 10000 - 40) bytes += "<a href=\"x y\">t</a><script>i<2</script>";
  bytes.resize(10000, 'z');
  rtl::TMemoryStream stream(bytes);
  THTMLObject chunked, whole;
  chunked.LoadFromStream(stream);
  whole.SetText(rtl::AnsiToString(bytes));
  ASSERT_EQ(chunked.Tags()->Count(), whole.Tags()->Count());
  EXPECT_EQ(chunked.Text(), whole.Text());
  EXPECT_EQ(chunked.Text(), rtl::AnsiToString(bytes));
}

TEST(HTMLParserDocument, StreamsAndStringLists) {
  THTMLObject doc;
  doc.SetText(u"<p>a\r\nb</p>\r\n");
  rtl::TMemoryStream out;
  doc.SaveToStream(out);
  EXPECT_EQ(out.Bytes(), "<p>a\r\nb</p>\r\n");
  rtl::TStringList lines;
  doc.SaveToStrings(lines);
  ASSERT_EQ(lines.Count(), 2);
  EXPECT_EQ(lines.Get(0), u"<p>a");
  THTMLObject again;
  again.LoadFromStrings(lines);
  EXPECT_EQ(again.Text(), doc.Text());
  doc.SetText(u"");
  EXPECT_EQ(doc.Tags()->Count(), 0);
  EXPECT_EQ(doc.Text(), u"");
}

TEST(HTMLParserDocument, ANewLoadReplacesEveryElementAndKeepsTheCursor) {
  THTMLObject doc;
  doc.SetText(u"<a><b><c>");
  doc.SetCurrent(2);
  doc.SetTagName(u"b");
  doc.SetText(u"<x>");
  EXPECT_EQ(doc.Tags()->Count(), 1);
  EXPECT_EQ(doc.Current(), 2);
  EXPECT_EQ(doc.TagName(), u"b");
}

TEST(HTMLParserNavigation, NextWithAFilter) {
  THTMLObject doc;
  doc.SetText(u"<META name=a><p>x</p><Meta name=b></meta><meta name=c>");
  // Element 0 is never looked at from Current 0; from -1 it is.
  EXPECT_EQ(Walk(doc, 0, u"meta"), (std::vector<std::string>{"<Meta name=b>", "<meta name=c>"}));
  EXPECT_EQ(Walk(doc, -1, u"META"),
            (std::vector<std::string>{"<META name=a>", "<Meta name=b>", "<meta name=c>"}));
  EXPECT_EQ(Walk(doc, -1, u"").size(), 6u);  // every tag, closing tags too, never text
  EXPECT_TRUE(Walk(doc, -1, u"/META") == std::vector<std::string>{"</meta>"});
  doc.SetCurrent(1);
  doc.SetTagName(u"table");
  EXPECT_EQ(doc.Next(), nullptr);
  EXPECT_EQ(doc.Current(), 1);
}

TEST(HTMLParserNavigation, PositionFollowsTheCursor) {
  THTMLObject doc;
  doc.SetText(u"ab<p>cd<br>e");  // Orignal lengths 2, 1, 2, 2, 1
  doc.SetCurrent(3);
  EXPECT_EQ(doc.Position(), 7u);
  doc.SetCurrent(-1);
  EXPECT_EQ(doc.Position(), 0u);
  doc.SetCurrent(4);
  doc.SetTagName(u"");
  TTagObject* tag = doc.Prev();
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(doc.Current(), 3);
  std::uint32_t afterPrev = doc.Position();
  doc.SetCurrent(3);
  EXPECT_EQ(afterPrev, doc.Position());
  // Next counts the written text of what it passes.
  doc.SetCurrent(0);
  ASSERT_NE(doc.Next(), nullptr);
  EXPECT_EQ(doc.Position(), 2u + 3u);
}

// Line ends count as they were read: a lone LF or CR is one character.
TEST_F(HTMLParserFiles, PositionCountsLineEndsAsRead) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"a\n<p>\n", 2}, {"a\r<p>\r", 2}, {"a\r\n<p>\r\n", 3}};
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    Write("a.htm", bytes);
    THTMLObject doc;
    doc.LoadFromFile(Name("a.htm"));
    doc.SetCurrent(0);
    ASSERT_NE(doc.Next(), nullptr);
    EXPECT_EQ(doc.Position(), text + 3u);
  }
}

TEST(HTMLParserNavigation, JumpsAndTheirErrors) {
  THTMLObject doc;
  doc.SetText(u"x<head><p>");
  EXPECT_EQ(doc.First(), nullptr);  // element 0 is text
  EXPECT_EQ(doc.Current(), 0);
  ASSERT_NE(doc.Last(), nullptr);
  EXPECT_EQ(doc.Current(), 2);
  doc.SetTagName(u"p");
  doc.SetCurrent(0);
  std::uint32_t position = doc.Position();
  TTagObject* head = doc.GetTagByname(u"HEAD");
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head->TagName, u"head");
  EXPECT_EQ(doc.Current(), 1);
  EXPECT_EQ(doc.Position(), position);
  EXPECT_EQ(doc.GetTagByname(u"body"), nullptr);
  EXPECT_EQ(doc.Current(), 1);
  EXPECT_THROW(doc.SetCurrent(3), rtl::EListError);
  EXPECT_EQ(doc.Current(), 3);
  EXPECT_THROW(doc.Prev(), rtl::EListError);
  EXPECT_EQ(doc.Next(), nullptr);

  THTMLObject empty;
  EXPECT_THROW(empty.First(), rtl::EListError);
  EXPECT_THROW(empty.Last(), rtl::EListError);
}

namespace {

std::vector<std::string> Names(THTMLElements* list) {
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < list->Count(); ++i) {
    THTMLElement* element = list->GetElements(i);
    auto* tag = dynamic_cast<TTagObject*>(element);
    if (tag != nullptr) {
      names.push_back(U8(tag->TagName));
    } else {
      std::string quoted = U8(element->Text());
      quoted.insert(quoted.begin(), '\'');
      quoted.push_back('\'');
      names.push_back(quoted);
    }
  }
  return names;
}

}  // namespace

TEST(HTMLParserStructure, SortTagsBuildsTheHierarchy) {
  InitContainerTags();
  THTMLObject doc;
  doc.SetText(u"<html><head><title>T</title></head><body><p>a</p></body></html>");
  doc.SortTags();
  using V = std::vector<std::string>;
  EXPECT_EQ(Names(doc.FirstLevelTags()), V{"html"});
  auto* html = static_cast<TTagObject*>(doc.Tags()->GetObjs(0));
  EXPECT_EQ(Names(html->Subitems()), (V{"head", "body", "p", "/body"}));
  auto* head = static_cast<TTagObject*>(doc.Tags()->GetObjs(1));
  EXPECT_EQ(Names(head->Subitems()), V{"title"});
  auto* title = static_cast<TTagObject*>(doc.Tags()->GetObjs(2));
  EXPECT_EQ(Names(title->Subitems()), V{"'T'"});
  EXPECT_EQ(title->Owner(), head);
  auto* p = static_cast<TTagObject*>(doc.Tags()->GetObjs(7));
  EXPECT_EQ(Names(p->Subitems()), V{"'a'"});
  EXPECT_EQ(p->Owner(), html);

  doc.SetText(u"<p>a<p>b</p>");
  doc.SortTags();
  EXPECT_EQ(Names(doc.FirstLevelTags()), (V{"p", "'b'", "/p"}));
  EXPECT_EQ(Names(static_cast<TTagObject*>(doc.Tags()->GetObjs(0))->Subitems()), V{"'a'"});
}

TEST(HTMLParserStructure, BuiltInContainerList) {
  InitContainerTags();
  EXPECT_TRUE(IsContainerTag(u"noframe"));
  EXPECT_FALSE(IsContainerTag(u"noframes"));
  EXPECT_TRUE(IsContainerTag(u"Table"));
  EXPECT_FALSE(IsContainerTag(u"td"));
  EXPECT_FALSE(IsContainerTag(u" p"));
  EXPECT_EQ(ContainerTags().Count(), 21);
}

class HTMLParserContainerFile : public ScratchFolder {
protected:
  void TearDown() override {
    std::filesystem::current_path(fOld);
    InitContainerTags();
    ScratchFolder::TearDown();
  }
  std::filesystem::path fOld = std::filesystem::current_path();
};

TEST_F(HTMLParserContainerFile, PtagsTxtInTheWorkingFolderReplacesTheList) {
  Write("ptags.txt",
        "\xEF\xBB\xBF"
        "blink\nmarquee\r\n\r\ntd");
  std::filesystem::current_path(Path());
  InitContainerTags();
  EXPECT_EQ(ContainerTags().Count(), 4);  // the empty line is kept
  EXPECT_TRUE(IsContainerTag(u"BLINK"));
  EXPECT_TRUE(IsContainerTag(u"td"));
  EXPECT_FALSE(IsContainerTag(u"p"));
}

namespace {

class TCountingDocument : public THTMLObject {
public:
  int AfterLoads = 0;
  void AfterLoad() override { ++AfterLoads; }
};

}  // namespace

TEST(HTMLParserDocument, AfterLoadEndsEveryLoadAStoppedOneToo) {
  TCountingDocument doc;
  doc.SetText(u"<p>");
  rtl::TStringList lines;
  lines.Add(u"x");
  doc.LoadFromStrings(lines);
  rtl::TMemoryStream stream(std::string("<b>"));
  doc.LoadFromStream(stream);
  doc.SetOnElementComplete(
      [](rtl::TObject*, TElementType, THTMLElement*, bool& Continue) { Continue = false; });
  doc.SetText(u"<p>");
  EXPECT_EQ(doc.AfterLoads, 4);
  EXPECT_EQ(doc.Tags()->Count(), 0);
}
