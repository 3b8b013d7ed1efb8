/*
 * Checks rtl::TStringList against literal lists: positions, index errors, name=value lookups, and
 * its two text forms, lines and comma text. Most tests load the list through Fill or one of its
 * setters and read it back through Entries, so a failure shows the whole contents. The tables run
 * all their rows on one list, so a setter must also drop what the row before left there.
 */
#include <gtest/gtest.h>

#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/StringList.h"

using rtl::String;
using Lines = std::vector<String>;

namespace {

Lines Entries(const rtl::TStrings& list) {
  Lines result;
  for (std::int32_t i = 0; i < list.Count(); ++i) result.push_back(list.Get(i));
  return result;
}

// Goes through Clear and Add, not through SetText or SetCommaText, so a line such as "a b" or an
// empty one stays a single entry.
void Fill(rtl::TStrings& list, const Lines& lines) {
  list.Clear();
  for (const String& line : lines) list.Add(line);
}

// Doubles no quotes inside the text: a caller passes e""f already doubled.
String Quoted(std::u16string_view text) {
  return rtl::Format(u"\"%s\"", {text});
}

}  // namespace

TEST(RtlAnsiSameText, IgnoresCaseBeyondAscii) {
  EXPECT_TRUE(rtl::AnsiSameText(u"Content", u"cONTENT"));
  EXPECT_TRUE(rtl::AnsiSameText(u"ÄRGER", u"ärger"));
  EXPECT_TRUE(rtl::AnsiSameText(u"", u""));
  EXPECT_FALSE(rtl::AnsiSameText(u"content", u"contents"));
  EXPECT_FALSE(rtl::AnsiSameText(u"a", u""));
  EXPECT_FALSE(rtl::AnsiSameText(u"ä", u"a"));
}

TEST(RtlStringList, KeepsOrderAndDuplicates) {
  rtl::TStringList list;
  EXPECT_EQ(list.Add(u"b"), 0);
  EXPECT_EQ(list.Add(u"a"), 1);
  EXPECT_EQ(list.Add(u"b"), 2);
  list.Insert(0, u"c");
  list.Insert(4, u"d");  // Insert at Count appends
  EXPECT_EQ(Entries(list), (Lines{u"c", u"b", u"a", u"b", u"d"}));
  // Takes out the first b and closes the gap, so index 0 is still c, which Put then overwrites.
  list.Delete(1);
  list.Put(0, u"x");
  EXPECT_EQ(Entries(list), (Lines{u"x", u"a", u"b", u"d"}));
  EXPECT_EQ(list.Strings(2), u"b");
  EXPECT_EQ(list.IndexOf(u"B"), 2);  // case-insensitive
  EXPECT_EQ(list.IndexOf(u"z"), -1);
}

TEST(RtlStringList, IndexOutsideTheListRaisesListError) {
  rtl::TStringList list;
  list.Add(u"a");
  // Each call comes with the index its message must show. The list holds one entry, so 1 is
  // already too far for Get and Delete, while Insert would still take 1 as an append and fails at
  // 2.
  struct Case {
    const char* operation;
    std::function<void()> call;
    std::int64_t index;
  };
  const Case cases[] = {
      {"Get", [&] { list.Get(1); }, 1},       {"Put", [&] { list.Put(-1, u"x"); }, -1},
      {"Delete", [&] { list.Delete(1); }, 1}, {"Insert", [&] { list.Insert(2, u"x"); }, 2},
      {"Names", [&] { list.Names(3); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    try {
      c.call();
      // Notes the failure without leaving the loop, so the other operations are still tried.
      ADD_FAILURE() << "no EListError";
    } catch (const rtl::EListError& e) {
      EXPECT_EQ(e.Message(),
                rtl::Format(u"Listenindex außerhalb des gültigen Bereichs (%d)", {c.index}));
    }
  }
  // A refused call must not have changed the list.
  EXPECT_EQ(Entries(list), Lines{u"a"});
}

TEST(RtlStringList, NameValueLookupsIgnoreCaseUnderTheLocale) {
  rtl::TStringList list;
  Fill(list, {u"checked", u"name=\"a\"", u"ÄRGER=1", u"=x", u"Name=second", u"a=b=c"});
  EXPECT_EQ(list.IndexOfName(u"NAME"), 1);
  EXPECT_EQ(list.IndexOfName(u"ärger"), 2);
  EXPECT_EQ(list.IndexOfName(u"checked"), -1);  // no separator, no name
  // The empty name finds "=x" at 3 and not "checked" at 0, which has no name at all.
  EXPECT_EQ(list.IndexOfName(u""), 3);
  EXPECT_EQ(list.IndexOfName(u"nam"), -1);
  EXPECT_EQ(list.Names(0), u"");
  EXPECT_EQ(list.Names(1), u"name");
  EXPECT_EQ(list.Names(5), u"a");
  EXPECT_EQ(list.Values(u"name"), u"\"a\"");  // the first of two, quotes kept
  EXPECT_EQ(list.Values(u"A"), u"b=c");       // only the first separator splits
  EXPECT_EQ(list.Values(u"missing"), u"");
  EXPECT_EQ(list.NameValueSeparator(), u'=');
}

TEST(RtlStringList, SetValuesReplacesAppendsAndDeletes) {
  rtl::TStringList list;
  Fill(list, {u"a=1", u"B=2", u"b=3"});
  // Both B=2 and b=3 match. The first is replaced and takes the name as the call spells it, b=x;
  // the second stays.
  list.SetValues(u"b", u"x");
  list.SetValues(u"c", u"4");
  EXPECT_EQ(Entries(list), (Lines{u"a=1", u"b=x", u"b=3", u"c=4"}));
  // An empty value deletes the entry instead of storing "a=", and for a name the list lacks it
  // adds nothing.
  list.SetValues(u"A", u"");
  list.SetValues(u"missing", u"");
  EXPECT_EQ(Entries(list), (Lines{u"b=x", u"b=3", u"c=4"}));
}

TEST(RtlStringList, TextEndsEveryLineWithCrLf) {
  // The line end closes a line rather than separating two. That keeps an empty list, which gives
  // no text, apart from a list of one empty line, which gives one CR LF.
  const std::pair<Lines, String> cases[] = {
      {{}, u""},
      {{u""}, u"\r\n"},
      {{u"a"}, u"a\r\n"},
      {{u"a", u"", u"b"}, u"a\r\n\r\nb\r\n"},
  };
  rtl::TStringList list;
  for (const auto& [lines, text] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    Fill(list, lines);
    EXPECT_EQ(list.Text(), text);
  }
}

TEST(RtlStringList, SetTextSplitsAtEveryKindOfLineEnd) {
  // CR LF counts as one line end, a lone CR or LF as one each. So "a", CR, CR LF, "b" ends a line
  // at the first CR and an empty one at the pair.
  const std::pair<String, Lines> cases[] = {
      {u"", {}},
      {u"a", {u"a"}},
      {u"a\r\n", {u"a"}},  // a final line end adds no empty line
      {u"a\r\nb", {u"a", u"b"}},
      {u"a\nb\rc\r\n", {u"a", u"b", u"c"}},
      {u"a\n\rb", {u"a", u"", u"b"}},  // LF CR is two line ends
      {u"a\r\r\nb", {u"a", u"", u"b"}},
      {u"\r\n", {u""}},
      {u"\n\n", {u"", u""}},
      {u"a\r\n\r\n", {u"a", u""}},
      {String(u"a\0b\r\n\0", 6), {String(u"a\0b", 3), String(u"\0", 1)}},  // NUL is text
  };
  rtl::TStringList list;
  for (const auto& [text, lines] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    // Must be gone after SetText, even when the text is empty and puts nothing in its place.
    list.Add(u"old");
    list.SetText(text);
    EXPECT_EQ(Entries(list), lines);
  }
}

TEST(RtlStringList, TextRoundTripsThroughSetText) {
  // No sample has a CR or LF inside an entry, since SetText would split it there.
  const Lines samples[] = {{}, {u""}, {u"", u""}, {u"<html>", u"", u"  x  ", u"</html>"}};
  rtl::TStringList list;
  rtl::TStringList copy;
  for (const Lines& lines : samples) {
    Fill(list, lines);
    copy.SetText(list.Text());
    EXPECT_EQ(Entries(copy), lines);
  }
}

TEST(RtlStringList, SetCommaTextSplitsAtCommasAndBlanks) {
  // A run of blanks separates once and blanks around a comma count for nothing, but every comma
  // outside quotes separates, so "a,,b" has an empty item in the middle.
  const std::pair<String, Lines> cases[] = {
      {u"HTML,P,A,FORM", {u"HTML", u"P", u"A", u"FORM"}},
      {u"", {}},
      {u"   ", {}},
      {u"a b", {u"a", u"b"}},
      {u"  a , b  ", {u"a", u"b"}},
      {u"a,,b", {u"a", u"", u"b"}},
      {u",a", {u"", u"a"}},
      {u"a,", {u"a", u""}},  // a comma at the end adds an empty item
      {u"\"a b\",c", {u"a b", u"c"}},
      {u"\"a,\"\"b\"\"\"", {u"a,\"b\""}},
      {u"\"\"", {u""}},
      {u"\"ab", {u"ab"}},  // an open quote runs to the end
      {u"\"ab\"cd,e", {u"ab", u"cd", u"e"}},
  };
  rtl::TStringList list;
  for (const auto& [text, lines] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    list.SetCommaText(text);
    EXPECT_EQ(Entries(list), lines);
  }
}

TEST(RtlStringList, CommaTextQuotesWhatWouldNotReadBack) {
  // One empty entry needs quotes, because empty text reads back as no entries; after "a," the
  // comma already tells of it.
  const std::pair<Lines, String> cases[] = {
      {{}, u""},
      {{u"a", u"b"}, u"a,b"},
      {{u""}, u"\"\""},
      {{u"a", u""}, u"a,"},
      {{u"a b", u"c,d", u"e\"f", u"\t"},
       Quoted(u"a b") + u"," + Quoted(u"c,d") + u"," + Quoted(u"e\"\"f") + u"," + Quoted(u"\t")},
  };
  rtl::TStringList list;
  rtl::TStringList copy;
  for (const auto& [lines, text] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    Fill(list, lines);
    EXPECT_EQ(list.CommaText(), text);
    copy.SetCommaText(list.CommaText());
    EXPECT_EQ(Entries(copy), lines);
  }
}

TEST(RtlStringList, SettersMayReadTheirOwnEntries) {
  // Under AddressSanitizer, reading an entry after the list dropped it fails.
  rtl::TStringList list;
  list.Add(u"first line\r\nsecond line");
  // The argument comes from the list being replaced, so the setter must be done with the text
  // before the old entries go.
  list.SetText(list.Get(0));
  EXPECT_EQ(Entries(list), (Lines{u"first line", u"second line"}));
  list.SetCommaText(list.Get(1));
  EXPECT_EQ(Entries(list), (Lines{u"second", u"line"}));
  list.SetEntries({u"x", u"y"});
  EXPECT_EQ(Entries(list), (Lines{u"x", u"y"}));
}
