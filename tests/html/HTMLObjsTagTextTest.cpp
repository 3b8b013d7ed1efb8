#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "html/HTMLObjs.h"

using rtl::String;
using Entries = std::vector<String>;

namespace {

Entries EntriesOf(const TTagObject& tag) {
  Entries result;
  for (std::int32_t i = 0; i < tag.Properties()->Count(); ++i) {
    result.push_back(tag.Properties()->Get(i));
  }
  return result;
}

// The blanks between a tag's name and attributes; the only characters that
// writing a tag back may drop.
String WithoutSeparators(std::u16string_view text) {
  String kept;
  for (char16_t c : text) {
    if (c != 9 && c != 10 && c != 12 && c != 13 && c != 32) kept += c;
  }
  return kept;
}

}  // namespace

TEST(HTMLObjsTagText, SplitsIntoNameEntriesAndType) {
  struct Case {
    std::u16string_view text;
    std::u16string_view name;
    Entries entries;
    THTML4Tags type;
    std::u16string_view written;
  };
  const Case cases[] = {
      {u"meta name=\"keywords\" content=\"a, b\"",
       u"meta",
       {u"name=\"keywords\"", u"content=\"a, b\""},
       hMETA,
       u"<meta name=\"keywords\" content=\"a, b\">"},
      {u"<META NAME=x>", u"META", {u"NAME=x"}, hMETA, u"<META NAME=x>"},
      {u"/p", u"/p", {}, hP, u"</p>"},
      {u"</SCRIPT", u"/SCRIPT", {}, hSCRIPT, u"</SCRIPT>"},
      {u"/p class=x", u"/p", {u"class=x"}, hP, u"</p class=x>"},
      // A "/" ends the name and stands on its own between attributes.
      {u"br/", u"br", {u"/"}, hBR, u"<br />"},
      {u"br /", u"br", {u"/"}, hBR, u"<br />"},
      {u"meta content=\"x\"/", u"meta", {u"content=\"x\"", u"/"}, hMETA, u"<meta content=\"x\" />"},
      {u"a/b=c", u"a", {u"/", u"b=c"}, hA, u"<a / b=c>"},
      // Each blank after the first is an empty entry; blanks at the end give one fewer.
      {u"a  href=\"x\"", u"a", {u"", u"href=\"x\""}, hA, u"<a  href=\"x\">"},
      {u"a\thref=x\r\n title=y",
       u"a",
       {u"href=x", u"", u"", u"title=y"},
       hA,
       u"<a href=x   title=y>"},
      {u"img alt=\"a b\" src=x",
       u"img",
       {u"alt=\"a b\"", u"src=x"},
       hIMG,
       u"<img alt=\"a b\" src=x>"},
      {u" a href=x", u"", {u"a", u"href=x"}, hUnknown, u"< a href=x>"},
      {u"a href=x  ", u"a", {u"href=x", u""}, hA, u"<a href=x >"},
      // One attribute is one entry: blanks around "=", single quotes, a value
      // on the next line.
      {u"a href = \"x\"", u"a", {u"href = \"x\""}, hA, u"<a href = \"x\">"},
      {u"meta content=\r\n\"x\"",
       u"meta",
       {u"content=\r\n\"x\""},
       hMETA,
       u"<meta content=\r\n\"x\">"},
      {u"a title='x y'", u"a", {u"title='x y'"}, hA, u"<a title='x y'>"},
      {u"a title='say \"hi' href=x",
       u"a",
       {u"title='say \"hi'", u"href=x"},
       hA,
       u"<a title='say \"hi' href=x>"},
      {u"a b=c\"d e=f", u"a", {u"b=c\"d", u"e=f"}, hA, u"<a b=c\"d e=f>"},
      {u"a b=x=y", u"a", {u"b=x=y"}, hA, u"<a b=x=y>"},
      {u"a b=\"x\"c=\"y\"", u"a", {u"b=\"x\"", u"c=\"y\""}, hA, u"<a b=\"x\" c=\"y\">"},
      {u"a =b", u"a", {u"=b"}, hA, u"<a =b>"},
      {u"a b=", u"a", {u"b="}, hA, u"<a b=>"},
      {u"a title=\"x>y\"", u"a", {u"title=\"x>y\""}, hA, u"<a title=\"x>y\">"},
      {u"<a title=\"x>y\">>", u"a", {u"title=\"x>y\"", u">"}, hA, u"<a title=\"x>y\" >>"},
      {u"p class=a class=b", u"p", {u"class=a", u"class=b"}, hP, u"<p class=a class=b>"},
      {u"a title=\"x\r\ny\"", u"a", {u"title=\"x\r\ny\""}, hA, u"<a title=\"x\r\ny\">"},
      // Only the blanks of HTML separate: a form feed does, a backspace and a
      // control character do not.
      {u"a\fb c\f", u"a", {u"b", u"c"}, hA, u"<a b c>"},
      {u"a\bb c", u"a\bb", {u"c"}, hUnknown, u"<a\bb c>"},
      {u"meta\x01 content=x\x02",
       u"meta\x01",
       {u"content=x\x02"},
       hUnknown,
       u"<meta\x01 content=x\x02>"},
      {u"!DOCTYPE html", u"!DOCTYPE", {u"html"}, hUnknown, u"<!DOCTYPE html>"},
      // A quote still open keeps the rest of the text as it stands.
      {u"meta content=\"x  ", u"meta", {u"content=\"x  "}, hMETA, u"<meta content=\"x  >"},
      {u"a b='c d", u"a", {u"b='c d"}, hA, u"<a b='c d>"},
      {u"\"abc def", u"\"abc", {u"def"}, hUnknown, u"<\"abc def>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.text));
    auto tag = TTagObject::CreateFromText(nullptr, c.text);
    EXPECT_EQ(tag->TagName, c.name);
    // Written back before anything asks for the entries, and again after.
    EXPECT_EQ(tag->TextLength(), c.written.size());
    EXPECT_EQ(tag->Text(), c.written);
    EXPECT_EQ(EntriesOf(*tag), c.entries);
    EXPECT_EQ(tag->TextLength(), c.written.size());
    EXPECT_EQ(tag->TagType, c.type);
    EXPECT_EQ(tag->Text(), c.written);
    EXPECT_EQ(tag->Orignal(), c.text);
  }
}

TEST(HTMLObjsTagText, EmptyTextsChangeNothing) {
  for (std::u16string_view text : {u"", u"<>", u"<", u">"}) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    auto fresh = TTagObject::CreateFromText(nullptr, text);
    EXPECT_EQ(fresh->TagName, u"");
    EXPECT_TRUE(fresh->IsEmpty());
    EXPECT_EQ(fresh->TagType, hUnknown);
    EXPECT_EQ(fresh->Text(), u"<>");

    auto used = TTagObject::CreateFromText(nullptr, u"a href=x");
    used->SetText(text);
    EXPECT_EQ(used->Text(), u"<a href=x>");
    EXPECT_EQ(used->TagType, hA);
  }
}

TEST(HTMLObjsTagText, NewTextReplacesTheEntries) {
  auto tag = TTagObject::CreateFromText(nullptr, u"a href=x title=y");
  tag->SetText(u"<b id=1>");
  EXPECT_EQ(tag->TagName, u"b");
  EXPECT_EQ(EntriesOf(*tag), Entries{u"id=1"});
  EXPECT_EQ(tag->TagType, hB);
  EXPECT_EQ(tag->AsText(), u"<b id=1>");
  EXPECT_EQ(tag->Orignal(), u"a href=x title=y");  // the creation text stays
}

TEST(HTMLObjsTagText, WritingBackDropsOnlySeparators) {
  // Random texts over the characters that matter to splitting; the seed is
  // fixed, so every run checks the same texts.
  const std::u16string_view alphabet = u"ab=/\"' \t\r\n\f\b\x01\u00E4";
  std::mt19937 random(20240517);
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  std::uniform_int_distribution<int> length(0, 24);
  for (int checked = 0; checked < 3000; ++checked) {
    String text;
    for (int n = length(random); n > 0; --n) text += alphabet[pick(random)];
    SCOPED_TRACE(rtl::StringToUtf8(text));
    auto tag = TTagObject::CreateFromText(nullptr, text);
    const String written = tag->Text();
    ASSERT_EQ(WithoutSeparators(written), u"<" + WithoutSeparators(text) + u">");
    ASSERT_EQ(tag->TextLength(), written.size());
    // Split again, the written text gives the same entries, but for an empty
    // one at the end, whose blank stands before the ">".
    Entries entries = EntriesOf(*tag);
    ASSERT_EQ(tag->Text(), written);
    if (!entries.empty() && entries.back().empty()) entries.pop_back();
    auto again = TTagObject::CreateFromText(nullptr, written);
    ASSERT_EQ(again->TagName, tag->TagName);
    ASSERT_EQ(EntriesOf(*again), entries);
  }
}

TEST(HTMLObjsTagText, ANameChangedBeforeTheEntriesAreSplitIsWritten) {
  // Tags written as they stood and tags whose separators are normalised.
  const std::pair<std::u16string_view, std::int32_t> cases[] = {
      {u"abc href=x", 1}, {u"abc  href=x\r\n", 3}, {u"abc", 0}};
  for (const auto& [text, entries] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    auto tag = TTagObject::CreateFromText(nullptr, text);
    const String rest = tag->Text().substr(4);
    for (std::u16string_view name : {u"ab", u"abcd", u"ABC", u""}) {
      tag->TagName = name;
      EXPECT_EQ(tag->Text(), String(u"<").append(name).append(rest));
      EXPECT_EQ(tag->TextLength(), tag->Text().size());
    }
    tag->TagName = u"b";
    EXPECT_EQ(tag->Properties()->Count(), entries);
    EXPECT_EQ(tag->Text(), u"<b" + rest);
  }
}

TEST(HTMLObjsTagText, ANewTextMayComeFromTheTagItself) {
  auto tag = TTagObject::CreateFromText(nullptr, u"a title=\"img src=x alt=y\"");
  tag->SetText(tag->ReadString(u"title", u""));
  EXPECT_EQ(tag->Text(), u"<img src=x alt=y>");
  tag->SetText(tag->Properties()->Get(1));
  EXPECT_EQ(tag->Text(), u"<alt=y>");
  tag->TagName = u"b class=c";
  tag->SetText(tag->TagName);
  EXPECT_EQ(tag->Text(), u"<b class=c>");
}
