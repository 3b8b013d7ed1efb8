/*
 * Checks how TTagObject reads, writes and compares the attributes of a tag, and how it collects
 * what stands between a tag and its end tag. Attribute tests make a tag from a text, call a typed
 * reader or writer and compare either the value or the whole written tag, so that a change to a
 * neighbouring entry shows up as well. The typed calls differ mainly in what they make of a
 * missing, empty, bare or malformed value, and the tables list those cases side by side. The tests
 * of inner content need a document too: a tag finds its followers through its document's element
 * list and its own Position. No tag or document is shared between tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "html/ElementList.h"
#include "html/HTMLObjs.h"
#include "rtl/Exceptions.h"

using rtl::String;

namespace {

// A number text with the given decimal separator in place of "_".
String Number(std::u16string_view pattern, char16_t separator) {
  // The placeholder lets one table serve any locale: "1_5%" becomes "1,5%" or "1.5%", depending on
  // the separator passed in.
  String text(pattern);
  std::replace(text.begin(), text.end(), u'_', separator);
  return text;
}

// The text is normally given without brackets. The returned pointer owns the tag, so in
// Tag(text)->ReadString(...) the temporary tag lives until the whole expression has been
// evaluated.
std::unique_ptr<TTagObject> Tag(std::u16string_view text) {
  return TTagObject::CreateFromText(nullptr, text);
}

// The smallest document: an element list made from a text in which "<...>"
// is a tag and everything else plain text. Each element knows its document
// and holds its index as Position.
class TTestDocument : public THTMLDocumentBase {
public:
  // Splits the text from left to right, one element per round. "<b>x</b>" gives the tag "b" at 0,
  // the text "x" at 1 and the tag "/b" at 2. Each "<" needs a ">" after it, because the tag's
  // length and the next start are both computed from that position.
  explicit TTestDocument(std::u16string_view html) {
    size_t i = 0;
    while (i < html.size()) {
      if (html[i] == u'<') {
        size_t end = html.find(u'>', i);
        // Both brackets are left out: in "<br >" i is 0 and end is 4, so three characters from
        // index 1 are taken, "br " with its blank.
        Append(TTagObject::CreateFromText(nullptr, html.substr(i + 1, end - i - 1)));
        i = end + 1;
      } else {
        // After the last tag find returns npos, which std::min turns into the length of the text,
        // so trailing text such as "tail" becomes an element and the loop ends.
        size_t end = std::min(html.find(u'<', i), html.size());
        Append(TNormalText::CreateFromText(nullptr, html.substr(i, end - i)));
        i = end;
      }
    }
  }
  // The accessor is const but hands out a list that callers may change, which is why fTags is
  // mutable.
  TObjectsList* Tags() const override { return &fTags; }
  // The list holds plain rtl::TObject pointers, hence the cast. An index outside the list raises
  // the list's own error instead of giving null.
  THTMLElement* Element(std::int32_t i) const {
    return dynamic_cast<THTMLElement*>(fTags.GetObjs(i));
  }
  // Gives null when the element at that index is a text, so a test has to pick the index of a tag.
  TTagObject* TagAt(std::int32_t i) const { return dynamic_cast<TTagObject*>(Element(i)); }
  // Takes ownership of the element. The position is set before the element is added, while Count()
  // still equals the index it is about to get: 0 for the first, 1 for the second. Swapping the two
  // steps would shift the positions by one and make a tag skip its first follower.
  void Append(std::unique_ptr<THTMLElement> element) {
    element->SetDocument(this);
    element->SetPosition(fTags.Count());
    fTags.Add(std::move(element));
  }

private:
  mutable TObjectsList fTags;
};

}  // namespace

// Quotes are removed only from values of three or more characters: the opening quote goes, and a
// closing one goes only if it is the same character. So "xy without an end gives xy, while 'x"
// loses its first character and keeps the last.
TEST(HTMLObjsProperties, ReadStringUnquotesTheValueFoundByName) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"meta", u""},
      {u"meta content=\"\"", u"\"\""},  // an emptied value keeps its quotes
      {u"meta content=\"a b\"", u"a b"},
      {u"meta content=\" \"", u" "},
      {u"meta content=x", u"x"},
      {u"meta content=''", u"''"},
      {u"meta CONTENT=\"x\"", u"x"},
      {u"meta content=\"x\"/", u"x"},  // the "/" is no part of the value
      {u"meta content=", u""},
      {u"meta content=\"xy", u"xy"},
      {u"meta content=xy\"", u"xy\""},  // unquoted: a quote is part of it
      {u"meta content='a b'", u"a b"},
      {u"meta content='x\"", u"x\""},
      {u"meta content = \"x\"", u"x"},
      {u"meta content=\r\n  \"x y\"", u"x y"},
      {u"meta content=\"x", u"\"x"},  // two characters stay as they are
      {u"meta content=\"'x'\"", u"'x'"},
      {u"meta content=a=b", u"a=b"},
      {u"meta content", u""},  // bare: no value
      {u"meta contents=x content=y content=z", u"y"},
  };
  for (const auto& [text, value] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    EXPECT_EQ(Tag(text)->ReadString(u"content", u""), value);
  }
  // With an empty default the table above cannot tell "no value" from "empty value". The "?" shows
  // that a missing and a bare attribute both yield the default.
  EXPECT_EQ(Tag(u"meta")->ReadString(u"content", u"?"), u"?");
  EXPECT_EQ(Tag(u"input checked")->ReadString(u"checked", u"?"), u"?");
  EXPECT_EQ(Tag(u"meta ÄB=1")->ReadString(u"äb", u"?"), u"?");  // only ASCII folds
}

TEST(HTMLObjsProperties, WritingChangesTheWrittenTag) {
  // One write operation and the complete tag text expected after it.
  struct Case {
    const char* operation;
    std::function<void(TTagObject&)> write;
    std::u16string_view written;
  };
  // An empty string removes the entry, but a blank one keeps it as content="": the check for
  // emptiness looks at the value as passed, before it is trimmed. Colours hold red in the lowest
  // byte, so 0x0000FF is written as #FF0000.
  const Case cases[] = {
      {"WriteString blank", [](TTagObject& t) { t.WriteString(u"content", u" "); },
       u"<meta name=\"a\" content=\"\">"},
      {"WriteString empty", [](TTagObject& t) { t.WriteString(u"content", u""); },
       u"<meta name=\"a\">"},
      {"WriteString renames", [](TTagObject& t) { t.WriteString(u"CONTENT", u" new "); },
       u"<meta name=\"a\" CONTENT=\"new\">"},
      {"WriteString appends", [](TTagObject& t) { t.WriteString(u"lang", u"de"); },
       u"<meta name=\"a\" content=\"b\" lang=\"de\">"},
      {"WriteString trims", [](TTagObject& t) { t.WriteString(u"title", u" a b "); },
       u"<meta name=\"a\" content=\"b\" title=\"a b\">"},
      {"WriteString trims an appended name", [](TTagObject& t) { t.WriteString(u" lang ", u"de"); },
       u"<meta name=\"a\" content=\"b\" lang=\"de\">"},
      {"WriteString escapes quotes", [](TTagObject& t) { t.WriteString(u"title", u"a \"b\""); },
       u"<meta name=\"a\" content=\"b\" title=\"a &quot;b&quot;\">"},
      {"WriteBoolean", [](TTagObject& t) { t.WriteBoolean(u"x", true); },
       u"<meta name=\"a\" content=\"b\" x=\"TRUE\">"},
      {"WriteBoolean false", [](TTagObject& t) { t.WriteBoolean(u"x", false); },
       u"<meta name=\"a\" content=\"b\" x=\"FALSE\">"},
      {"WriteBool", [](TTagObject& t) { t.WriteBool(u"x", true); },
       u"<meta name=\"a\" content=\"b\" x>"},
      {"WriteInteger", [](TTagObject& t) { t.WriteInteger(u"width", -5); },
       u"<meta name=\"a\" content=\"b\" width=\"-5\">"},
      {"WriteHTMLValue",
       [](TTagObject& t) {
         t.WriteHTMLValue(u"width", {utPercentage, 50});
       },
       u"<meta name=\"a\" content=\"b\" width=\"50%\">"},
      {"WriteColor", [](TTagObject& t) { t.WriteColor(u"bgcolor", 0x0000FF); },
       u"<meta name=\"a\" content=\"b\" bgcolor=\"#FF0000\">"},
      {"WriteColor none", [](TTagObject& t) { t.WriteColor(u"content", kNoColor); },
       u"<meta name=\"a\">"},
      {"RemoveProperty", [](TTagObject& t) { t.RemoveProperty(u"NAME"); }, u"<meta content=\"b\">"},
      {"RemoveProperty missing", [](TTagObject& t) { t.RemoveProperty(u"lang"); },
       u"<meta name=\"a\" content=\"b\">"},
      {"SetID", [](TTagObject& t) { t.SetID(u"main"); },
       u"<meta name=\"a\" content=\"b\" id=\"main\">"},
      {"SetDHTMLClass", [](TTagObject& t) { t.SetDHTMLClass(u"c"); },
       u"<meta name=\"a\" content=\"b\" class=\"c\">"},
      {"SetSTYLE", [](TTagObject& t) { t.SetSTYLE(u"x:y"); },
       u"<meta name=\"a\" content=\"b\" style=\"x:y\">"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    // A fresh tag for each case, so that no case depends on what an earlier one wrote.
    auto tag = Tag(u"meta name=\"a\" content=\"b\"");
    c.write(*tag);
    EXPECT_EQ(tag->Text(), c.written);
  }
}

// The name is matched without regard to case, but the entry is written with the caller's spelling
// and stays in its place. RemoveProperty takes out one entry per call, so the second entry of the
// name survives, still unquoted as it stood.
TEST(HTMLObjsProperties, WriteStringChangesOnlyTheFirstEntryOfItsName) {
  auto tag = Tag(u"p class=a Class=b");
  tag->WriteString(u"CLASS", u"x");
  EXPECT_EQ(tag->Text(), u"<p CLASS=\"x\" Class=b>");
  tag->RemoveProperty(u"class");
  EXPECT_EQ(tag->Text(), u"<p Class=b>");
}

TEST(HTMLObjsProperties, AQuotedValueStaysOneEntry) {
  auto tag = Tag(u"img src=x");
  // The inner quotes must be escaped, or the first of them would end the value when the text is
  // split again. Reading does not undo the escape, so the value comes back with &quot; in it.
  tag->WriteString(u"alt", u"say \"hi\" twice");
  // Text() includes the brackets, and they do not disturb the split: the two entries are src and
  // alt.
  auto again = Tag(tag->Text());
  EXPECT_EQ(again->Properties()->Count(), 2);
  EXPECT_EQ(again->ReadString(u"alt", u""), u"say &quot;hi&quot; twice");
}

TEST(HTMLObjsProperties, ShortcutsReadWhatTheyWrite) {
  auto tag = Tag(u"div");
  tag->SetID(u"main");
  tag->SetDHTMLClass(u"wide");
  tag->SetSTYLE(u"color:red");
  EXPECT_EQ(tag->ID(), u"main");
  EXPECT_EQ(tag->DHTMLClass(), u"wide");
  EXPECT_EQ(tag->STYLE(), u"color:red");
  // New entries are appended in the order in which they were written.
  EXPECT_TRUE(tag->Text().ends_with(u" id=\"main\" class=\"wide\" style=\"color:red\">"));
  // Setting a shortcut to an empty text removes its attribute, down to the bare "<div>".
  tag->SetID(u"");
  tag->SetDHTMLClass(u"");
  tag->SetSTYLE(u"");
  EXPECT_EQ(tag->Text(), u"<div>");
  EXPECT_EQ(tag->ID(), u"");
}

// Once the attribute has a "=", only the word "true" in any case counts as true and everything
// else is false. The default matters only when there is no value to read.
TEST(HTMLObjsProperties, ReadBooleanWantsTrue) {
  const std::pair<std::u16string_view, bool> cases[] = {
      {u"x=TRUE", true},     {u"x=true", true},  {u"x=True", true},
      {u"x=\"true\"", true}, {u"x=1", false},    {u"x=yes", false},
      {u"x=checked", false}, {u"x=\"\"", false},  // an empty quoted value is not the default
      {u"x=", false},
  };
  for (const auto& [attribute, value] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(attribute));
    auto tag = Tag(u"input " + String(attribute));
    // Asking with both defaults proves that the result comes from the value: a fallback would
    // differ between the two calls.
    EXPECT_EQ(tag->ReadBoolean(u"x", true), value);
    EXPECT_EQ(tag->ReadBoolean(u"x", false), value);
  }
  // Missing, or bare (no value to read): the default.
  for (std::u16string_view text : {u"input", u"input x"}) {
    EXPECT_TRUE(Tag(text)->ReadBoolean(u"x", true));
    EXPECT_FALSE(Tag(text)->ReadBoolean(u"x", false));
  }
}

// A bare entry such as "checked" and an entry with a value are separate things here. ReadBool and
// WriteBool deal with the bare form only, while PropertyExists and RemoveProperty look for a name
// followed by a value.
TEST(HTMLObjsProperties, BareAttributes) {
  EXPECT_TRUE(Tag(u"input checked")->ReadBool(u"checked"));
  EXPECT_TRUE(Tag(u"input CHECKED")->ReadBool(u"checked"));
  EXPECT_FALSE(Tag(u"input checked=\"checked\"")->ReadBool(u"checked"));
  EXPECT_FALSE(Tag(u"input")->ReadBool(u"checked"));

  auto bare = Tag(u"input checked type=x");
  EXPECT_FALSE(bare->PropertyExists(u"checked"));
  bare->RemoveProperty(u"checked");  // a bare entry has no name to remove by
  EXPECT_EQ(bare->Text(), u"<input checked type=x>");
  EXPECT_TRUE(bare->PropertyExists(u"TYPE"));
  bare->WriteBool(u"CHECKED", true);  // replaced in its place
  EXPECT_EQ(bare->Text(), u"<input CHECKED type=x>");
  bare->WriteBool(u"checked", false);
  EXPECT_EQ(bare->Text(), u"<input type=x>");
  // Removing a bare entry that is no longer there changes nothing.
  bare->WriteBool(u"checked", false);
  EXPECT_EQ(bare->Text(), u"<input type=x>");

  auto valued = Tag(u"input checked=\"checked\"");
  valued->WriteBool(u"checked", false);
  // WriteBool(false) finds no bare entry and leaves the one with a value alone. For the same
  // reason WriteBool(true) appends a bare entry next to it instead of replacing it.
  EXPECT_EQ(valued->Text(), u"<input checked=\"checked\">");
  valued->WriteBool(u"checked", true);
  EXPECT_EQ(valued->Text(), u"<input checked=\"checked\" checked>");
}

// The default 7 comes back when the attribute is missing or its text is no integer. Decimal
// numbers must fit the signed 32-bit range, but hexadecimal ones may use all 32 bits: $FFFFFFFF
// reads as -1, and a minus sign before it then gives 1.
TEST(HTMLObjsProperties, ReadIntegerFollowsTheIntegerTextRules) {
  const std::pair<std::u16string_view, std::int32_t> cases[] = {
      {u"width=100", 100},
      {u"width=\"100\"", 100},
      {u"width=\"100%\"", 7},
      {u"width=\"\"", 7},
      {u"width=", 7},
      {u"height=1", 7},
      {u"width=$10", 16},
      {u"width=x1F", 31},
      {u"width=X1f", 31},
      {u"width=0x10", 16},
      {u"width=0X10", 16},
      {u"width=-$10", -16},
      {u"width=+5", 5},
      {u"width=-5", -5},
      {u"width=007", 7},
      {u"width=\"  12\"", 12},  // leading blanks are skipped
      {u"width=\"12 \"", 7},    // trailing ones are not
      {u"width=\"\t12\"", 7},
      {u"width=2147483647", 2147483647},
      {u"width=-2147483648", INT32_MIN},
      {u"width=2147483648", 7},
      {u"width=99999999999999999999", 7},
      {u"width=$FFFFFFFF", -1},
      {u"width=$7FFFFFFF", INT32_MAX},
      {u"width=$000000010", 16},  // leading zeros are not significant
      {u"width=$100000000", 7},   // nine significant digits
      {u"width=-$80000000", INT32_MIN},
      {u"width=-$FFFFFFFF", 1},  // the sign wraps in 32 bits
      {u"width=$", 7},
      {u"width=0x", 7},
      {u"width=-", 7},
      {u"width=\"+\"", 7},
      {u"width=$G", 7},
      {u"width=1e3", 7},
      {u"width=12px", 7},
      {u"width=١٢", 7},  // only ASCII digits count
  };
  for (const auto& [attribute, value] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(attribute));
    EXPECT_EQ(Tag(u"td " + String(attribute))->ReadInteger(u"width", 7), value);
  }
}

// An empty or missing value yields the default 5, whereas a text that is no known colour yields 0.
TEST(HTMLObjsProperties, ColorsReadAndWrite) {
  EXPECT_EQ(Tag(u"body bgcolor=red")->ReadColor(u"bgcolor", 5), 0x0000FF);
  EXPECT_EQ(Tag(u"body bgcolor=\"#00FF00\"")->ReadColor(u"bgcolor", 5), 0x00FF00);
  EXPECT_EQ(Tag(u"body bgcolor=grey")->ReadColor(u"bgcolor", 5), 0);  // unknown text is black
  EXPECT_EQ(Tag(u"body bgcolor=")->ReadColor(u"bgcolor", 5), 5);
  EXPECT_EQ(Tag(u"body")->ReadColor(u"bgcolor", 5), 5);
  auto tag = Tag(u"body");
  // The lowest byte is red and is written first: 0x0C0B0A has red 0A, green 0B and blue 0C, which
  // gives #0A0B0C.
  tag->WriteColor(u"text", 0x0C0B0A);
  EXPECT_EQ(tag->ReadColor(u"text", 5), 0x0C0B0A);
  EXPECT_EQ(tag->ReadString(u"text", u""), u"#0A0B0C");
  tag->WriteColor(u"link", kNoColor);  // removing what is missing is no error
  tag->WriteColor(u"text", kNoColor);
  EXPECT_EQ(tag->Text(), u"<body>");
}

TEST(HTMLObjsProperties, HTMLValuesReadAndWrite) {
  // Numbers are read and written with the separator of the running system, so the expected texts
  // are built from it. The other separator serves as a number that must be refused.
  const char16_t separator = rtl::DecimalSeparator();
  const char16_t other = separator == u',' ? u'.' : u',';
  struct Case {
    String attribute;
    THTMLValueType unit;
    double value;
  };
  // A "%" at the end sets the unit and is cut off before the rest is converted. A missing or empty
  // value gives 0 as a plain value, without an error.
  const Case cases[] = {
      {u"width=\"50%\"", utPercentage, 50},
      {u"width=120", utValue, 120},
      {Number(u"width=\"1_5%\"", separator), utPercentage, 1.5},
      {u"width=-2E2", utValue, -200},
      {u"width=", utValue, 0},  // nothing to read
      {u"height=1", utValue, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.attribute));
    THTMLValue read = Tag(u"td " + c.attribute)->ReadHTMLValue(u"width");
    EXPECT_EQ(read.UnitType, c.unit);
    // Exact comparison works here because numbers such as 1.5 and 0.5 have an exact binary form.
    EXPECT_EQ(read.Value, c.value);
  }
  // Unlike ReadInteger, which falls back to a default, ReadHTMLValue raises EConvertError for a
  // text that is no number.
  const String notNumbers[] = {u"100px", u"50%%", u"%", u"%50", Number(u"1_5", other)};
  for (const String& text : notNumbers) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    auto tag = Tag(u"td width=\"" + text + u"\"");
    try {
      tag->ReadHTMLValue(u"width");
      ADD_FAILURE() << "no EConvertError";
    } catch (const rtl::EConvertError& e) {
      // The message names the text that was converted. The "%" is missing from it only if it is
      // the last character and also the first "%": "%" leaves an empty text, but in "50%%" the
      // first one is at index 2 and the last at 3, so the whole text is named.
      String number = text.ends_with(u"%") && text.find(u'%') == text.size() - 1
                          ? text.substr(0, text.size() - 1)
                          : text;
      EXPECT_EQ(e.Message(), rtl::Format(u"'%s' ist kein gültiger Gleitkommawert", {number}));
    }
  }
  auto tag = Tag(u"td");
  tag->WriteHTMLValue(u"width", {utValue, 0.5});
  EXPECT_EQ(tag->ReadString(u"width", u""), Number(u"0_5", separator));
  THTMLValue back = tag->ReadHTMLValue(u"width");
  EXPECT_EQ(back.UnitType, utValue);
  EXPECT_EQ(back.Value, 0.5);
}

// NameIs compares the complete name, and the "/" of an end tag belongs to it. CompareValue
// compares the value without its quotes.
TEST(HTMLObjsProperties, ComparisonsIgnoreAsciiCase) {
  auto tag = Tag(u"META name=\"Keywords\"");
  EXPECT_TRUE(tag->NameIs(u"meta"));
  EXPECT_FALSE(tag->NameIs(u"/meta"));
  EXPECT_FALSE(tag->NameIs(u"met"));
  EXPECT_TRUE(Tag(u"/Meta")->NameIs(u"/META"));
  EXPECT_TRUE(tag->CompareValue(u"name", u"KEYWORDS"));
  EXPECT_FALSE(tag->CompareValue(u"name", u"keyword"));
  EXPECT_TRUE(tag->CompareValue(u"content", u""));  // missing reads as empty
}

// One blank after the name merely ends the name. A second blank or a "/" already counts as content
// of the tag.
TEST(HTMLObjsProperties, IsEmptyCountsEntriesOnly) {
  const std::pair<std::u16string_view, bool> cases[] = {
      {u"br", true}, {u"br ", true}, {u"br  ", false}, {u"br /", false}, {u"", true},
  };
  for (const auto& [text, empty] : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(text));
    EXPECT_EQ(Tag(text)->IsEmpty(), empty);
  }
}

// The comparison is one-sided: each attribute of this tag is looked up by name in both tags and
// the values are compared without case. Swapping the tags can therefore change the result, as "a
// href=x" and "a" show. With "href=x href=y" the lookup finds x for both entries, so y is never
// compared.
TEST(HTMLObjsProperties, IsEqualToComparesThisTagsAttributes) {
  struct Case {
    std::u16string_view own, other;
    bool equal;
  };
  const Case cases[] = {
      {u"a href=x", u"a href=x", true},
      {u"a href=x", u"b HREF=\"X\"", true},  // names of tags and case play no part
      {u"a href=x", u"a href=y", false},
      {u"a href=x", u"a", false},
      {u"a", u"a href=x", true},                       // only this tag's attributes are visited
      {u"a href=x href=y", u"a href=x href=z", true},  // the first of a name counts
      {u"a title=\"\"", u"a title=\"\"", true},
      {u"a title=x checked", u"a title=x", true},     // a bare entry reads as empty
      {u"a title=x checked", u"a title=x =y", true},  // "=y" is a name, and bare
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.own) + " / " + rtl::StringToUtf8(c.other));
    EXPECT_EQ(Tag(c.own)->IsEqualTo(*Tag(c.other)), c.equal);
  }
}

// Each short form must match its long counterpart, and the pair that is easily confused is _RB,
// which stands for ReadBool.
TEST(HTMLObjsProperties, ShortFormsAreTheirLongForms) {
  auto tag = Tag(u"input checked value=\"x\" size=$10 color=red");
  EXPECT_EQ(tag->_RS(u"value", u"?"), tag->ReadString(u"value", u"?"));
  EXPECT_EQ(tag->_RS(u"none", u"?"), u"?");
  EXPECT_TRUE(tag->_RB(u"checked"));  // the bare form, not ReadBoolean
  EXPECT_FALSE(tag->ReadBoolean(u"checked", false));
  EXPECT_EQ(tag->_RI(u"size", 0), 16);
  EXPECT_EQ(tag->_RC(u"color", 5), 0x0000FF);
  tag->_WS(u"value", u"y");
  tag->_WB(u"checked", false);
  tag->_WB(u"disabled", true);
  tag->_WI(u"size", 3);
  tag->_WC(u"color", 0xFF0000);
  // The changed entries keep their places, the removed one leaves no gap, and the new bare entry
  // goes to the end. The colour 0xFF0000 has only its highest byte set, which is blue.
  EXPECT_EQ(tag->Text(), u"<input value=\"y\" size=\"3\" color=\"#0000FF\" disabled>");
}

TEST(HTMLObjsInner, TextAndHtmlUpToTheEndTag) {
  // The field tag is an index into the element list, where texts count as well: in
  // "<b>x<i>y</i>z</b>" the "i" tag is element 2.
  struct Case {
    std::u16string_view html;
    std::int32_t tag;
    std::u16string_view text, inner;
  };
  // Collecting stops at the first tag named "/" plus the own name. If there is none, the result is
  // empty, not the text gathered so far. innerHTML joins the written form of each element, so "<br
  // >" comes out as "<br>".
  const Case cases[] = {
      {u"<b>x<i>y</i>z</b>", 0, u"xyz", u"x<i>y</i>z"},
      {u"<b>x<i>y</i>z</b>", 2, u"y", u"y"},
      {u"<b>x<b>y</b>z</b>", 0, u"xy", u"x<b>y"},  // no counting of nested tags
      {u"<b>x<i>y</i>z", 0, u"", u""},             // no end tag
      {u"<B>x</b>", 0, u"x", u"x"},
      {u"<b></b>", 0, u"", u""},
      {u"<p>a<br >b</P>tail", 0, u"ab", u"a<br>b"},
      {u"<i>x</i>", 2, u"", u""},  // an end tag looks for "//i"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.html));
    TTestDocument document(c.html);
    TTagObject* tag = document.TagAt(c.tag);
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->innerText(), c.text);
    EXPECT_EQ(tag->innerHTML(), c.inner);
  }
}

TEST(HTMLObjsInner, ScriptContentCountsAsText) {
  TTestDocument document(u"<script>");
  // The script is appended by hand because the constructor would take the "<" in "1 < 2" for the
  // start of a tag.
  document.Append(TScriptObject::CreateFromText(nullptr, u"var a = 1 < 2;"));
  document.Append(TTagObject::CreateFromText(nullptr, u"/SCRIPT"));
  EXPECT_EQ(document.TagAt(0)->innerText(), u"var a = 1 < 2;");
  EXPECT_EQ(document.TagAt(0)->innerHTML(), u"var a = 1 < 2;");
}

// The visit begins at the element after Position. The list here is b, x, /b, y, /b, so position 2
// starts at "y" and ends at the last element.
TEST(HTMLObjsInner, PositionDecidesWhereTheVisitStarts) {
  TTestDocument document(u"<b>x</b>y</b>");
  TTagObject* tag = document.TagAt(0);
  tag->SetPosition(2);  // starts after the first end tag
  EXPECT_EQ(tag->innerText(), u"y");
  tag->SetPosition(-1);  // starts at the tag itself, which is no end tag
  EXPECT_EQ(tag->innerText(), u"x");
  // Positions further below zero also start at the first element.
  tag->SetPosition(-100);
  EXPECT_EQ(tag->innerText(), u"x");
  // The index after this position does not fit into 32 bits, and the result must still be empty.
  tag->SetPosition(INT32_MAX);
  EXPECT_EQ(tag->innerText(), u"");
  EXPECT_EQ(tag->innerHTML(), u"");
}

TEST(HTMLObjsInner, WithoutDocumentNothing) {
  auto tag = Tag(u"b");
  EXPECT_EQ(tag->innerText(), u"");
  // A tag is an object but no THTMLDocumentBase, so it offers no element list, and the result is
  // empty as it is without a document.
  auto notADocument = Tag(u"x");
  tag->SetDocument(notADocument.get());
  EXPECT_EQ(tag->innerHTML(), u"");
}
