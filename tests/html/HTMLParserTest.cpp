#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "html/HTMLParser.h"
#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "rtl/Streams.h"

using rtl::String;

namespace {

std::string U8(std::u16string_view s) {
  return rtl::StringToUtf8(s);
}

// One line per element: its class and its text, e.g. "T <p>", "N Hi", "S a<b".
std::vector<std::string> Elements(const THTMLObject& doc) {
  std::vector<std::string> lines;
  for (std::int32_t i = 0; i < doc.Tags()->Count(); ++i) {
    auto* element = static_cast<THTMLElement*>(doc.Tags()->GetObjs(i));
    const char* kind = dynamic_cast<TTagObject*>(element)      ? "T "
                       : dynamic_cast<TScriptObject*>(element) ? "S "
                                                               : "N ";
    lines.push_back(kind + U8(element->Text()));
  }
  return lines;
}

// Records what the two callbacks see.
struct TParseLog {
  std::vector<std::string> Events;
  std::vector<std::string> Errors;
  int StopAtEvent = -1;  // the handler of this event (counted from 0) says stop
  bool StopAtError = false;

  void Attach(THTMLObject& doc) {
    doc.SetOnElementComplete(
        [this](rtl::TObject*, TElementType type, THTMLElement* element, bool& Continue) {
          static const char* const kNames[] = {"etNormalText", "etTag", "etComment", "etStyleSheet",
                                               "etScript"};
          Events.push_back(std::string(kNames[type]) + " " + U8(element->Text()));
          if (int(Events.size()) - 1 == StopAtEvent) Continue = false;
        });
    doc.SetOnError([this](rtl::TObject*, std::int32_t code, const String& message, bool& Continue) {
      Errors.push_back(std::to_string(code) + " " + U8(message));
      if (StopAtError) Continue = false;
    });
  }
};

using Lines = std::vector<std::string>;

struct TokenCase {
  std::u16string_view input;
  Lines elements;
  Lines errors;
};

const TokenCase kTokenCases[] = {
    {u"", {}, {}},
    {u"abc", {"N abc"}, {}},
    {u"<p>Hi</p>", {"T <p>", "N Hi", "T </p>"}, {}},
    // A "<" starts a tag only before a letter, "/", "!" or "?".
    {u"a < b", {"N a < b"}, {}},
    {u"x<1\ny>2", {"N x<1\ny>2"}, {"1 6: \">\" Symbol is ignored"}},
    {u"<>x", {"N <>x"}, {"1 2: \">\" Symbol is ignored"}},
    {u"<<a>", {"N <", "T <a>"}, {}},
    {u"a > b", {"N a > b"}, {"1 3: \">\" Symbol is ignored"}},
    {u"<a <b>", {"T <a <b>"}, {"1 4: \"<\" Symbol is ignored"}},
    // A ">" in a quoted value is part of it, whichever the quotes and blanks.
    {u"<img alt=\"x>y\">", {"T <img alt=\"x>y\">"}, {}},
    {u"<img alt = \"x>y\">", {"T <img alt = \"x>y\">"}, {}},
    {u"<img alt='x>y' b=\"'\">", {"T <img alt='x>y' b=\"'\">"}, {}},
    {u"<img alt=x\"y>z\">", {"T <img alt=x\"y>", "N z\">"}, {"1 16: \">\" Symbol is ignored"}},
    {u"<img alt=Hi!>", {"T <img alt=Hi!>"}, {}},
    // Attributes of every form, and the odd ones: where each tag ends.
    {u"<input checked\tdisabled >x", {"T <input checked\tdisabled >", "N x"}, {}},
    {u"<a b = c d='e' f=g/><br/><br />", {"T <a b = c d='e' f=g/>", "T <br/>", "T <br />"}, {}},
    {u"<a b=c/d e=/>x", {"T <a b=c/d e=/>", "N x"}, {}},
    {u"<a b= >x<a / b>", {"T <a b= >", "N x", "T <a / b>"}, {}},
    {u"<a b c=\"x>\"d=e>", {"T <a b c=\"x>\"d=e>"}, {}},
    {u"<a b=x\"y z='>'>", {"T <a b=x\"y z='>'>"}, {}},
    // An "=" that begins a name, and a quote in a name, are a part of it.
    {u"<a =\"x>\">", {"T <a =\"x>", "N \">"}, {"1 9: \">\" Symbol is ignored"}},
    {u"<a b\"c=\"d>\">", {"T <a b\"c=\"d>\">"}, {}},
    {u"<a b \"c=\"d>\">", {"T <a b \"c=\"d>\">"}, {}},
    {u"<a b=<c><a b<c>",
     {"T <a b=<c>", "T <a b<c>"},
     {"1 6: \"<\" Symbol is ignored", "1 13: \"<\" Symbol is ignored"}},
    {u"<a b='x", {"N <a b='x"}, {}},
    {u"<a b=", {"N <a b="}, {}},
    {u"<title lang=de>a<b></title>", {"T <title lang=de>", "N a<b>", "T </title>"}, {}},
    {u"<meta content= \"a=b\">\n<meta name=\"description\" content=\"secret\">",
     {"T <meta content= \"a=b\">", "N \n", "T <meta name=\"description\" content=\"secret\">"},
     {}},
    // Comments end at "-->" or "--!>"; other "<!", "<?" and "</" constructs at ">".
    {u"<!-- note -->", {"N <!-- note -->"}, {}},
    {u"<!-- <b> -->x", {"N <!-- <b> -->", "N x"}, {}},
    {u"<!-- a > b -->", {"N <!-- a > b -->"}, {}},
    {u"<!-->x", {"N <!-->", "N x"}, {}},
    {u"<!--->x", {"N <!--->", "N x"}, {}},
    {u"<!-- a --!>x", {"N <!-- a --!>", "N x"}, {}},
    {u"<!-- a -- b --->", {"N <!-- a -- b --->"}, {}},
    {u"<!DOCTYPE html>", {"N <!DOCTYPE html>"}, {}},
    {u"<?xml v=\">\"?>", {"N <?xml v=\">", "N \"?>"}, {"1 13: \">\" Symbol is ignored"}},
    {u"</ x>y", {"N </ x>", "N y"}, {}},
    {u"</>", {"N </>"}, {}},
    // A script ends at the first "</script" followed by a blank, "/" or ">".
    {u"<script>a<b</script>", {"T <script>", "S a<b", "T </script>"}, {}},
    {u"<SCRIPT></SCRIPT>", {"T <SCRIPT>", "S ", "T </SCRIPT>"}, {}},
    {u"<script>a</script >b", {"T <script>", "S a", "T </script >", "N b"}, {}},
    {u"<script>a</SCRIPT\tx=1>b", {"T <script>", "S a", "T </SCRIPT\tx=1>", "N b"}, {}},
    {u"<script>a</scriptx>b</script>", {"T <script>", "S a</scriptx>b", "T </script>"}, {}},
    {u"<script src=x />y</script>", {"T <script src=x />", "S y", "T </script>"}, {}},
    // Every blank ends a tag's name, and only a blank, "/" or ">" does.
    {u"<script\t>a<b></script>", {"T <script\t>", "S a<b>", "T </script>"}, {}},
    {u"<script\n>a<b></script>", {"T <script\n>", "S a<b>", "T </script>"}, {}},
    {u"<script\f>a<b></script>", {"T <script\f>", "S a<b>", "T </script>"}, {}},
    {u"<script\r>a<b></script>", {"T <script\r>", "S a<b>", "T </script>"}, {}},
    {u"<script\v>a<b></script>", {"T <script\v>", "N a", "T <b>", "T </script>"}, {}},
    {u"<script>s='</script>';x</script>",
     {"T <script>", "S s='", "T </script>", "N ';x", "T </script>"},
     {}},
    {u"<script>document.write(\"<meta content=b>\")</script><meta content=c>",
     {"T <script>", "S document.write(\"<meta content=b>\")", "T </script>", "T <meta content=c>"},
     {}},
    {u"<script>var s = \"\\\"<div>\";</script><p>",
     {"T <script>", "S var s = \"\\\"<div>\";", "T </script>", "T <p>"},
     {}},
    // "<!--" and "<script" inside a script hide a "</script" only as the
    // standard's escapes do.
    {u"<script><!-- f(); //--></script><p>x</p>",
     {"T <script>", "S <!-- f(); //-->", "T </script>", "T <p>", "N x", "T </p>"},
     {}},
    {u"<script>\r\n<!--\r\nf();\r\n//-->\r\n</script>",
     {"T <script>", "S \r\n<!--\r\nf();\r\n//-->\r\n", "T </script>"},
     {}},
    {u"<script><!-- a </script> b", {"T <script>", "S <!-- a ", "T </script>", "N  b"}, {}},
    {u"<script><!--<script>x</script>y</script>z",
     {"T <script>", "S <!--<script>x</script>y", "T </script>", "N z"},
     {}},
    {u"<script><!--<script>x--></script>z",
     {"T <script>", "S <!--<script>x-->", "T </script>", "N z"},
     {}},
    {u"<script>a>>>b</script>", {"T <script>", "S a>>>b", "T </script>"}, {}},
    {u"<script>a</script>>>b",
     {"T <script>", "S a", "T </script>", "N >>b"},
     {"1 19: \">\" Symbol is ignored", "1 20: \">\" Symbol is ignored"}},
    // Raw text up to its own end tag; PLAINTEXT to the end; NOSCRIPT holds tags.
    {u"<style>p > a</style>", {"T <style>", "N p > a", "T </style>"}, {}},
    {u"<style></style>", {"T <style>", "T </style>"}, {}},
    {u"<textarea><meta content=x></TEXTAREA >",
     {"T <textarea>", "N <meta content=x>", "T </TEXTAREA >"},
     {}},
    {u"<title>a<b>c</titles></title>", {"T <title>", "N a<b>c</titles>", "T </title>"}, {}},
    {u"<xmp><b></xmp>", {"T <xmp>", "N <b>", "T </xmp>"}, {}},
    {u"<noscript><meta content=x></noscript>",
     {"T <noscript>", "T <meta content=x>", "T </noscript>"},
     {}},
    {u"<plaintext><meta content=x></plaintext>",
     {"T <plaintext>", "N <meta content=x></plaintext>"},
     {}},
    // Nothing is lost at the end of the input.
    {u"a<b c", {"N a", "N <b c"}, {}},
    {u"x<", {"N x<"}, {}},
    {u"x</", {"N x", "N </"}, {}},
    {u"<!-- open", {"N <!-- open"}, {}},
    {u"<script>open", {"T <script>", "S open"}, {}},
    {u"<script>a</scr", {"T <script>", "S a</scr"}, {}},
    {u"<script>a</script", {"T <script>", "S a</script"}, {}},
    {u"<script>\n<!-- x", {"T <script>", "S \n<!-- x"}, {}},
    {u"<style>a</styl", {"T <style>", "N a</styl"}, {}},
    {u"<a title=\"x", {"N <a title=\"x"}, {}},
    // In SVG and MathML no element holds raw text, "/>" closes one, and CDATA
    // runs to "]]>"; integration points read HTML's way.
    {u"<svg><style><meta name=description content=x></style></svg>",
     {"T <svg>", "T <style>", "T <meta name=description content=x>", "T </style>", "T </svg>"},
     {}},
    {u"<svg><script href=\"a.js\"/></svg><meta content=x>",
     {"T <svg>", "T <script href=\"a.js\"/>", "T </svg>", "T <meta content=x>"},
     {}},
    {u"<math><style/><meta content=x>", {"T <math>", "T <style/>", "T <meta content=x>"}, {}},
    {u"<svg><style><!--</style><meta content=x>--></svg>",
     {"T <svg>", "T <style>", "N <!--</style><meta content=x>-->", "T </svg>"},
     {}},
    {u"<svg><![CDATA[<meta content=x>]]></svg><meta content=y>",
     {"T <svg>", "N <![CDATA[<meta content=x>]]>", "T </svg>", "T <meta content=y>"},
     {}},
    {u"<svg><title><meta content=x></title></svg>",
     {"T <svg>", "T <title>", "T <meta content=x>", "T </title>", "T </svg>"},
     {}},
    {u"<svg><foreignObject><textarea><meta content=x></textarea></foreignObject></svg>",
     {"T <svg>", "T <foreignObject>", "T <textarea>", "N <meta content=x>", "T </textarea>",
      "T </foreignObject>", "T </svg>"},
     {}},
    {u"<math><mi><title><meta content=x></title></mi></math>",
     {"T <math>", "T <mi>", "T <title>", "N <meta content=x>", "T </title>", "T </mi>",
      "T </math>"},
     {}},
    {u"<svg><desc><![CDATA[<meta content=x>]]></desc></svg>",
     {"T <svg>", "T <desc>", "N <![CDATA[<meta content=x>]]>", "T </desc>", "T </svg>"},
     {}},
};

}  // namespace

TEST(HTMLParserTokenizer, ElementsEventsAndErrors) {
  for (const TokenCase& c : kTokenCases) {
    SCOPED_TRACE(U8(c.input));
    THTMLObject doc;
    TParseLog log;
    log.Attach(doc);
    doc.SetText(c.input);
    EXPECT_EQ(Elements(doc), c.elements);
    EXPECT_EQ(log.Errors, c.errors);
    ASSERT_EQ(log.Events.size(), c.elements.size());
    for (std::int32_t i = 0; i < doc.Tags()->Count(); ++i) {
      auto* element = static_cast<THTMLElement*>(doc.Tags()->GetObjs(i));
      EXPECT_EQ(element->Document(), &doc);
      EXPECT_EQ(element->Position(), i);
      EXPECT_EQ(element->Owner(), nullptr);
    }
    // With only the errors heard, the elements are left to be made later,
    // and read on another path: the same errors, the same elements.
    THTMLObject later;
    Lines errors;
    later.SetOnError([&](rtl::TObject*, std::int32_t code, const String& message, bool&) {
      errors.push_back(std::to_string(code) + " " + U8(message));
    });
    later.SetText(c.input);
    EXPECT_EQ(errors, c.errors);
    EXPECT_EQ(Elements(later), c.elements);
  }
}

// An error handler may ask for the events of the elements after it.
TEST(HTMLParserTokenizer, AnErrorHandlerMayAskForTheEventsThatFollow) {
  THTMLObject doc;
  Lines events;
  doc.SetOnError([&](rtl::TObject*, std::int32_t, const String&, bool&) {
    doc.SetOnElementComplete([&](rtl::TObject*, TElementType, THTMLElement* element, bool&) {
      events.push_back(U8(element->Text()));
    });
  });
  doc.SetText(u"<p>a > b<b>c</b>");
  EXPECT_EQ(events, (Lines{"a > b", "<b>", "c", "</b>"}));
  EXPECT_EQ(Elements(doc), (Lines{"T <p>", "N a > b", "T <b>", "N c", "T </b>"}));
}

// A stop said by an error handler leaves the document empty, whichever way
// the elements were read.
TEST(HTMLParserTokenizer, AStopAtAnErrorWithoutElementEventsLeavesTheDocumentEmpty) {
  for (const std::u16string_view text : {u"<p>a > b<b>", u"<p>a<b <c>d</b>"}) {
    SCOPED_TRACE(U8(text));
    THTMLObject doc;
    doc.SetOnError(
        [](rtl::TObject*, std::int32_t, const String&, bool& Continue) { Continue = false; });
    doc.SetText(text);
    EXPECT_EQ(doc.Tags()->Count(), 0);
    EXPECT_EQ(U8(doc.Text()), "");
    doc.SetText(u"<p>");
    EXPECT_EQ(Elements(doc), Lines{"T <p>"});
  }
}

namespace {

// What a document's cursor finds with the filter: each tag's text and the
// position after it, forwards, then backwards from the last.
Lines Walked(THTMLObject& doc, std::u16string_view filter) {
  Lines found;
  doc.SetTagName(filter);
  doc.SetCurrent(-1);
  while (TTagObject* tag = doc.Next()) {
    found.push_back(U8(tag->Text()) + " @" + std::to_string(doc.Position()));
  }
  if (doc.Tags()->Count() == 0) return found;
  doc.SetCurrent(doc.Tags()->Count() - 1);
  found.push_back("back @" + std::to_string(doc.Position()));
  while (TTagObject* tag = doc.Prev()) {
    found.push_back(U8(tag->Text()) + " @" + std::to_string(doc.Position()));
  }
  return found;
}

}  // namespace

// Without a handler, a load leaves its elements to be made when somebody asks
// for them. Whatever is asked first, and in whatever order, they must be the
// elements a load with a handler makes at once.
TEST(HTMLParserTokenizer, ElementsMadeWhenAskedForAreThoseMadeAtOnce) {
  const std::u16string_view filters[] = {u"", u"meta", u"META", u"/p", u"p", u"script", u"a/b"};
  // Names that begin with the filters, or hold a "/", besides the table's pages.
  std::vector<std::u16string_view> pages = {
      u"<p>a<pre>b</pre><P/><p\tx><pa><metax><meta/x><META name=a><a/b></p\n></pre></P>",
      u"<meta\fcontent=x><meta><Meta  ><me><scripts>x</scripts><script/>y</script>"};
  for (const TokenCase& c : kTokenCases) pages.push_back(c.input);
  for (const std::u16string_view page : pages) {
    SCOPED_TRACE(U8(page));
    THTMLObject eager;
    eager.SetOnElementComplete([](rtl::TObject*, TElementType, THTMLElement*, bool&) {});
    eager.SetText(page);
    THTMLObject later;
    // Texts, cursor walks and saves first, while nothing was made.
    later.SetText(page);
    EXPECT_EQ(later.Text(), eager.Text());
    std::string laterBytes, eagerBytes;
    laterBytes = later.SaveToBytes();
    eagerBytes = eager.SaveToBytes();
    EXPECT_EQ(laterBytes, eagerBytes);
    for (std::u16string_view filter : filters) {
      SCOPED_TRACE(U8(filter));
      EXPECT_EQ(Walked(later, filter), Walked(eager, filter));
      // Again, with the tags found made among those that are not.
      EXPECT_EQ(Walked(later, u"meta"), Walked(eager, u"meta"));
      later.SetText(page);
    }
    for (const auto& name : {u"meta", u"P", u"/p", u""}) {
      TTagObject* found = later.GetTagByname(name);
      TTagObject* expected = eager.GetTagByname(name);
      EXPECT_EQ(found == nullptr, expected == nullptr);
      if (found != nullptr && expected != nullptr) {
        EXPECT_EQ(found->Position(), expected->Position());
        EXPECT_EQ(later.Current(), eager.Current());
      }
      later.SetText(page);
    }
    // Then every element, the last first; asked again, each is the same one.
    const std::int32_t n = later.Tags()->Count();
    ASSERT_EQ(n, eager.Tags()->Count());
    for (std::int32_t i = n - 1; i >= 0; --i) {
      auto* made = static_cast<THTMLElement*>(later.Tags()->GetObjs(i));
      auto* expected = static_cast<THTMLElement*>(eager.Tags()->GetObjs(i));
      EXPECT_EQ(typeid(*made), typeid(*expected));
      EXPECT_EQ(U8(made->Text()), U8(expected->Text()));
      EXPECT_EQ(U8(made->Orignal()), U8(expected->Orignal()));
      EXPECT_EQ(made->Position(), expected->Position());
      EXPECT_EQ(made->Document(), &later);
      EXPECT_EQ(made->Owner(), nullptr);
      EXPECT_EQ(later.Tags()->Get(i), made);
      if (TTagObject* tag = made->AsTag()) {
        EXPECT_EQ(U8(tag->TagName), U8(expected->AsTag()->TagName));
        EXPECT_EQ(tag->TagType, expected->AsTag()->TagType);
      }
    }
    EXPECT_EQ(Elements(later), Elements(eager));
  }
}

// A walk for a name passes over most tags by their first letter alone: in
// either case, whatever the letter, it finds the tags the same walk finds
// among elements made at once, also once the records were moved aside when
// an entry was taken out.
TEST(HTMLParserNavigation, AWalkFindsTheTagsOfItsNameWhateverTheirFirstLetter) {
  String page = u"x";
  for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
    const String lower(1, letter), upper(1, char16_t(letter - 0x20));
    page += u"<" + lower + u"x>t<" + upper + u"X y>" + u"</" + lower + u"x><" + upper + u">";
  }
  // Characters just outside the letters, in names after the first character.
  page += u"<a@><a[><a`><a{></a@>";
  for (const bool takenOut : {false, true}) {
    SCOPED_TRACE(takenOut);
    THTMLObject eager;
    eager.SetOnElementComplete([](rtl::TObject*, TElementType, THTMLElement*, bool&) {});
    eager.SetText(page);
    THTMLObject later;
    later.SetText(page);
    if (takenOut) {
      eager.Tags()->FreeItem(0);
      later.Tags()->FreeItem(0);
    }
    for (char16_t letter = u'a'; letter <= u'z'; ++letter) {
      for (const String& name :
           {String(1, letter) + u"x", String(1, char16_t(letter - 0x20)) + u"X",
            u"/" + String(1, letter) + u"x", String(1, letter)}) {
        SCOPED_TRACE(U8(name));
        const Lines found = Walked(later, name);
        EXPECT_EQ(found, Walked(eager, name));
        // Forwards and back: two tags of the name each way, one end tag.
        EXPECT_EQ(found.size(), name.size() == 1 || name[0] == u'/' ? 3u : 5u);
      }
    }
    for (const std::u16string_view name : {u"a@", u"a[", u"a`", u"a{", u"/a@", u"@"}) {
      SCOPED_TRACE(U8(name));
      EXPECT_EQ(Walked(later, name), Walked(eager, name));
    }
  }
}

// The texts of a list in as few pieces as can be: runs of what stands as it
// was read, made or not, and the elements that must be asked for.
TEST(HTMLParserTokenizer, TheTextComesInRunsOfWhatStandsAsItWasRead) {
  const String page = u"<p>a<meta name=x content=y>b<i>c</i>";
  THTMLObject doc;
  doc.SetText(page);
  TObjectsList& tags = *doc.Tags();
  auto pieces = [&] {
    Lines result;
    TObjectsList::TTextPiece piece;
    for (std::int32_t i = 0; tags.NextPiece(i, piece);) {
      if (piece.Element != nullptr) {
        result.push_back("E " + U8(piece.Element->Text()));
        continue;
      }
      EXPECT_EQ(piece.Source, tags.DeferredSource().Key());
      EXPECT_EQ(U8(page.substr(piece.Offset, piece.Run.size())), U8(piece.Run));
      result.push_back("R " + U8(piece.Run));
    }
    return result;
  };
  EXPECT_EQ(pieces(), Lines{"R <p>a<meta name=x content=y>b<i>c</i>"});
  // Made and unchanged, an element still stands where it was read.
  tags.GetObjs(2);
  EXPECT_EQ(pieces(), Lines{"R <p>a<meta name=x content=y>b<i>c</i>"});
  static_cast<THTMLElement*>(tags.GetObjs(2))->AsTag()->WriteString(u"content", u" ");
  EXPECT_EQ(pieces(), (Lines{"R <p>a", "E <meta name=x content=\"\">", "R b<i>c</i>"}));
  // A gap ends a run.
  tags.FreeItem(4);  // "<i>"
  EXPECT_EQ(pieces(), (Lines{"R <p>a", "E <meta name=x content=\"\">", "R b", "R c</i>"}));
  tags.Clear();
  EXPECT_EQ(pieces(), Lines{});
}

// The list's own operations on elements not made yet.
TEST(HTMLParserTokenizer, ElementsNotMadeYetCanBeTakenOutAndReplaced) {
  const String page = u"<p>a<meta name=x content=y>b</p><script>s</script>";
  THTMLObject doc;
  doc.SetText(page);
  TObjectsList& tags = *doc.Tags();
  ASSERT_EQ(tags.Count(), 8);
  tags.FreeItem(1);  // "a"
  // Each keeps the position the load gave it.
  EXPECT_EQ(static_cast<THTMLElement*>(tags.GetObjs(1))->Position(), 2);
  std::unique_ptr<rtl::TObject> old = tags.SetObjs(0, TNormalText::CreateFromText(nullptr, u"x"));
  ASSERT_NE(old, nullptr);
  EXPECT_EQ(U8(static_cast<THTMLElement*>(old.get())->Text()), "<p>");
  tags.Delete(2);  // "b", dropped
  EXPECT_EQ(tags.IndexOf(tags.GetObjs(3)), 3);
  EXPECT_EQ(static_cast<THTMLElement*>(tags.GetObjs(3))->Position(), 5);
  // Now no element can be left to be made later: its record would not stand
  // at its index.
  const std::int32_t count = tags.Count();
  EXPECT_FALSE(tags.AddDeferred(TObjectsList::TDeferredKind::Text, 1, 1));
  EXPECT_EQ(tags.Count(), count);
  EXPECT_EQ(U8(doc.Text()), "x<meta name=x content=y></p><script>s</script>");
  doc.SetTagName(u"meta");
  doc.SetCurrent(-1);
  TTagObject* meta = doc.Next();
  ASSERT_NE(meta, nullptr);
  meta->WriteString(u"content", u" ");
  EXPECT_EQ(U8(doc.Text()), "x<meta name=x content=\"\"></p><script>s</script>");
  // A new load starts from nothing made.
  doc.SetText(u"<b>");
  EXPECT_EQ(Elements(doc), Lines{"T <b>"});

  // The same when the first entry is taken out through the base list.
  doc.SetText(page);
  static_cast<rtl::TList&>(tags).Delete(3);  // "b"
  EXPECT_EQ(static_cast<THTMLElement*>(tags.GetObjs(3))->Position(), 4);
  EXPECT_EQ(U8(static_cast<THTMLElement*>(tags.GetObjs(5))->Text()), "s");
  EXPECT_EQ(static_cast<THTMLElement*>(tags.GetObjs(5))->Position(), 6);
  EXPECT_EQ(static_cast<THTMLElement*>(tags.GetObjs(1))->Position(), 1);

  // Taken out from among elements none of which was made: what is written
  // closes over the gap, from a text and from bytes read.
  const std::string without = "<p>a<meta name=x content=y></p><script>s</script>";
  for (const bool fromBytes : {false, true}) {
    THTMLObject gap;
    std::string bytes = rtl::StringToUtf8(page);
    fromBytes ? gap.LoadFromBytes(bytes) : gap.SetText(page);
    gap.Tags()->FreeItem(3);  // "b"
    EXPECT_EQ(U8(gap.Text()), without);
    bytes = gap.SaveToBytes();
    EXPECT_EQ(bytes, without);
  }
}

TEST(HTMLParserTokenizer, EventTypesAndOrder) {
  THTMLObject doc;
  TParseLog log;
  log.Attach(doc);
  doc.SetText(u"x<!-- c --><script>s</script><p>");
  EXPECT_EQ(log.Events, (Lines{"etNormalText x", "etNormalText <!-- c -->", "etTag <script>",
                               "etScript s", "etTag </script>", "etTag <p>"}));
}

TEST(HTMLParserTokenizer, PlainTextIsInTheListBeforeItsEventTagsAfter) {
  THTMLObject doc;
  std::vector<std::pair<std::string, std::int32_t>> seen;
  doc.SetOnElementComplete([&](rtl::TObject* sender, TElementType, THTMLElement* element, bool&) {
    EXPECT_EQ(sender, &doc);
    seen.emplace_back(U8(element->Text()), doc.Tags()->Count());
  });
  doc.SetText(u"a<b>c");
  EXPECT_EQ(seen,
            (std::vector<std::pair<std::string, std::int32_t>>{{"a", 1}, {"<b>", 1}, {"c", 3}}));
}

TEST(HTMLParserTokenizer, SavingGivesBackEveryCharacter) {
  for (const TokenCase& c : kTokenCases) {
    SCOPED_TRACE(U8(c.input));
    THTMLObject doc;
    doc.SetText(c.input);
    EXPECT_EQ(U8(doc.Text()), U8(c.input));
  }
}

namespace {

// Hands its bytes out in pieces of the given sizes, then in one piece.
class TPieceStream : public rtl::TMemoryStream {
public:
  TPieceStream(std::string bytes, std::vector<std::size_t> pieces)
      : TMemoryStream(std::move(bytes)), fPieces(std::move(pieces)) {}
  std::size_t Read(void* buffer, std::size_t count) override {
    if (fNext < fPieces.size()) count = std::min(count, fPieces[fNext++]);
    return TMemoryStream::Read(buffer, count);
  }

private:
  std::vector<std::size_t> fPieces;
  std::size_t fNext = 0;
};

Lines LoadInPieces(std::u16string_view text, std::vector<std::size_t> pieces) {
  THTMLObject doc;
  TPieceStream stream(rtl::StringToAnsi(text), std::move(pieces));
  doc.LoadFromStream(stream);
  return Elements(doc);
}

}  // namespace

TEST(HTMLParserTokenizer, ChunkBoundariesNeverChangeTheElements) {
  for (const TokenCase& c : kTokenCases) {
    SCOPED_TRACE(U8(c.input));
    THTMLObject whole;
    whole.SetText(c.input);
    const Lines expected = Elements(whole);
    for (std::size_t split = 1; split < c.input.size(); ++split) {
      EXPECT_EQ(LoadInPieces(c.input, {split}), expected) << "split at " << split;
    }
    EXPECT_EQ(LoadInPieces(c.input, std::vector<std::size_t>(c.input.size(), 1)), expected);
  }
}

TEST(HTMLParserTokenizer, ErrorPositionsCountFromTheStartOfTheChunk) {
  THTMLObject doc;
  TParseLog log;
  log.Attach(doc);
  TPieceStream stream("abcd > x > y", {5});
  doc.LoadFromStream(stream);
  EXPECT_EQ(log.Errors, (Lines{"1 1: \">\" Symbol is ignored", "1 5: \">\" Symbol is ignored"}));
}

TEST(HTMLParserTokenizer, AStopLeavesTheDocumentEmpty) {
  const struct {
    std::u16string_view input;
    int stopAtEvent;
    bool stopAtError;
  } cases[] = {
      {u"<p>a</p><b>", 2, false},                   // on the third element
      {u"<script>x</script>", 1, false},            // on the script contents
      {u"<script>x</script>", 2, false},            // on the closing tag
      {u"a > b <p>", -1, true},                     // on an error
      {u"tail", 0, false},                          // at the end of the input
      {u"<script>\n<!-- x\ny</script>", 2, false},  // on a "<!--" line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(U8(c.input));
    THTMLObject doc;
    TParseLog log;
    log.StopAtEvent = c.stopAtEvent;
    log.StopAtError = c.stopAtError;
    log.Attach(doc);
    doc.SetText(u"<old>");
    log.Events.clear();
    doc.SetText(c.input);
    EXPECT_EQ(doc.Tags()->Count(), 0);
    EXPECT_EQ(doc.Text(), u"");
    // The next load starts from a clean state.
    log.StopAtEvent = -1;
    log.StopAtError = false;
    doc.SetText(u"<p>");
    EXPECT_EQ(Elements(doc), Lines{"T <p>"});
  }
}

TEST(HTMLParserTokenizer, LongRunsStayLinear) {
  // A "<" in a script followed by a long run of ">" must not rescan the run.
  String script = u"<script><" + String(2000000, u'>') + u"</script>";
  THTMLObject doc;
  doc.SetText(script);
  ASSERT_EQ(doc.Tags()->Count(), 3);
  EXPECT_EQ(doc.Text(), script);
}

// The tokenizer hands a tag what it saw of the tag's characters; the tag must
// come out as the same tag made from its text alone.
TEST(HTMLParserTokenizer, ATagIsTheTagMadeFromItsText) {
  const std::u16string_view kTagTexts[] = {
      u"a",
      u"meta name=\"keywords\" content=\"a b, c\"",
      u"a href=\"x y\" ",
      u"a  b",
      u"a\tb=c",
      u"meta content=\"x\x01y\"",
      u"p title=\"say \\\" no\" class=x",
      u"a\"b c\" d",
      u"a b='c \" d' e",
      u"a b=c\"d e\" f",
      u"a b=\">\" c",
      u"img src=\"a b\" alt='c' /",
      u"a b \"c ",
      u"a\x02b c",
      u"a \x02b",
      u"meta content=\"x\" \x01",
      u"a\rb c",
      u"a b=\"c\x01\"",
      u"a b='c \x01 d'",
      u"a b=\"\" ",
      u"/p",
  };
  for (std::u16string_view text : kTagTexts) {
    SCOPED_TRACE(U8(text));
    THTMLObject doc;
    doc.SetText(u"x<" + String(text) + u">y");
    ASSERT_EQ(doc.Tags()->Count(), 3);
    auto* parsed = dynamic_cast<TTagObject*>(static_cast<THTMLElement*>(doc.Tags()->GetObjs(1)));
    ASSERT_NE(parsed, nullptr);
    ASSERT_EQ(U8(parsed->Orignal()), U8(text));
    const auto made = TTagObject::CreateFromText(nullptr, text);
    EXPECT_EQ(U8(parsed->TagName), U8(made->TagName));
    EXPECT_EQ(parsed->TagType, made->TagType);
    // Unchanged, the parsed tag is written as it stood, split or not.
    std::string asRead(1, '<');
    asRead += U8(text);
    asRead += '>';
    EXPECT_EQ(U8(parsed->Text()), asRead);
    EXPECT_EQ(parsed->TextLength(), asRead.size());
    EXPECT_EQ(parsed->Properties()->Count(), made->Properties()->Count());
    EXPECT_EQ(U8(parsed->Text()), asRead);
    // Changed, both are rebuilt alike.
    parsed->Properties()->Add(u"x");
    made->Properties()->Add(u"x");
    EXPECT_EQ(U8(parsed->Text()), U8(made->Text()));
    EXPECT_EQ(parsed->TextLength(), made->TextLength());
  }
}

// A tag knows when its entries change, whichever way they are changed, and
// when they come back to those it was read with.
TEST(HTMLParserTags, EveryChangeOfTheEntriesIsSeen) {
  const std::u16string_view asRead = u"<a  href=x\tb=\"y\" c>";
  using TChange = std::function<void(rtl::TStrings&)>;
  const std::pair<TChange, std::u16string_view> cases[] = {
      {[](rtl::TStrings&) {}, asRead},
      {[](rtl::TStrings& e) { e.Put(1, u"href=x"); }, asRead},
      {[](rtl::TStrings& e) { e.Put(1, u"href=z"); }, u"<a  href=z b=\"y\" c>"},
      {[](rtl::TStrings& e) { e.Insert(0, u"d"); }, u"<a d  href=x b=\"y\" c>"},
      {[](rtl::TStrings& e) { e.Delete(3); }, u"<a  href=x b=\"y\">"},
      {[](rtl::TStrings& e) { e.Add(u"d"); }, u"<a  href=x b=\"y\" c d>"},
      {[](rtl::TStrings& e) { e.Add(String(u"d")); }, u"<a  href=x b=\"y\" c d>"},
      {[](rtl::TStrings& e) { e.Clear(); }, u"<a>"},
      {[](rtl::TStrings& e) { e.SetValues(u"href", u"w"); }, u"<a  href=w b=\"y\" c>"},
      {[](rtl::TStrings& e) { e.SetCommaText(u"\"\",href=x,\"b=\"\"y\"\"\",c"); }, asRead},
      {[](rtl::TStrings& e) { e.SetText(u"p\r\nq"); }, u"<a p q>"},
      {[](rtl::TStrings& e) {
         e.Add(u"d");
         e.Delete(4);
       },
       asRead},
  };
  for (const auto& [change, expected] : cases) {
    SCOPED_TRACE(U8(expected));
    THTMLObject doc;
    doc.SetText(u"x" + String(asRead) + u"y");
    auto* tag = static_cast<THTMLElement*>(doc.Tags()->GetObjs(1))->AsTag();
    ASSERT_NE(tag, nullptr);
    // Asked once before the change, so that what it knew then is kept.
    ASSERT_EQ(U8(tag->Text()), U8(asRead));
    change(*tag->Properties());
    EXPECT_EQ(U8(tag->Text()), U8(expected));
    EXPECT_EQ(tag->TextLength(), expected.size());
    EXPECT_EQ(U8(doc.Text()), U8(u"x" + String(expected) + u"y"));
  }
}
