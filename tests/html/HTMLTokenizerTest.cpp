#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "html/HTMLTokenizer.h"
#include "rtl/Strings.h"

using rtl::String;

namespace {

using Lines = std::vector<std::string>;

std::string U8(std::u16string_view s) {
  return rtl::StringToUtf8(s);
}

// A sink that writes down what it is told, one line a record: "N text",
// "S text" and "T text" (a tag's text between its brackets) for an element,
// made or left for later alike, and "E position what" for an error, the
// position counted from 0 in the whole input.
struct TRecorder {
  // Whether the elements are heard (then each is made as it is read), and
  // the errors.
  bool Listen = true;
  bool HearErrors = true;
  // Entries left for later longer than this are refused, as the list
  // refuses some, and made instead.
  std::size_t LongestDeferred = SIZE_MAX;
  // The record, counted from 0, whose call says stop; -1 for none.
  int StopAt = -1;
  // A tag named From is told to be named To (a handler renaming it).
  std::u16string RenameFrom, RenameTo;

  // Where the chunk fed next begins in the whole input.
  std::size_t ChunkAt = 0;
  Lines Records;
  int Made = 0, Deferred = 0;

  bool HearsElements() const { return Listen; }
  bool HearsErrors() const { return HearErrors; }
  bool Text(TSharedText, std::u16string_view text) { return Made++, Add("N " + U8(text)); }
  bool Script(TSharedText, std::u16string_view text) { return Made++, Add("S " + U8(text)); }
  bool Tag(TSharedText, std::u16string_view text, std::u16string_view& name) {
    ++Made;
    // The name outlives the call, as the text need not.
    fName = NameOf(text);
    if (!RenameFrom.empty() && fName == RenameFrom) fName = RenameTo;
    name = fName;
    return Add("T " + U8(text));
  }
  bool Error(std::size_t index, std::u16string_view what) {
    return Add("E " + std::to_string(ChunkAt + index) + " " + U8(what));
  }

  // As the element list: the text of the entries is the first one given
  // since anything was left for later.
  void DeferFrom(const TSharedText& source) {
    if (Deferred == 0) fSource = source;
  }
  void* DeferredEntry(TObjectsList::TDeferredKind kind, std::size_t offset,
                      std::size_t length) const {
    const std::u16string_view text = fSource.View();
    if (length == 0 || length > LongestDeferred || offset + length > text.size()) return nullptr;
    if (kind == TObjectsList::TDeferredKind::Tag && !StandsInBrackets(text, offset, length)) {
      return nullptr;
    }
    return reinterpret_cast<void*>(std::uintptr_t(offset) << 32 | std::uintptr_t(length) << 2 |
                                   std::uintptr_t(kind));
  }
  void* DeferredTagEntry(std::size_t offset, std::size_t length) const {
    return DeferredEntry(TObjectsList::TDeferredKind::Tag, offset, length);
  }
  bool AddDeferred(TObjectsList::TDeferredKind kind, std::size_t offset, std::size_t length) {
    void* const entry = DeferredEntry(kind, offset, length);
    if (entry != nullptr) Take(entry);
    return entry != nullptr;
  }
  void AddDeferredEntries(void* const* entries, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Take(entries[i]);
  }

private:
  static std::u16string_view NameOf(std::u16string_view text) {
    std::size_t end = 1;
    while (end < text.size() && !tagsyntax::IsBlank(text[end]) && text[end] != u'/') ++end;
    return text.substr(0, end);
  }
  bool Add(std::string line) {
    Records.push_back(std::move(line));
    return int(Records.size()) - 1 != StopAt;
  }
  void Take(void* entry) {
    const auto bits = reinterpret_cast<std::uintptr_t>(entry);
    const auto kind = TObjectsList::TDeferredKind(bits & 3);
    const std::u16string_view text = fSource.View().substr(bits >> 32, (bits >> 2) & 0x3FFFFFFF);
    const char* const prefix = kind == TObjectsList::TDeferredKind::Tag      ? "T "
                               : kind == TObjectsList::TDeferredKind::Script ? "S "
                                                                             : "N ";
    ++Deferred;
    Records.push_back(prefix + U8(text));
  }

  TSharedText fSource;
  std::u16string fName;
};

using TTokenizer = THTMLTokenizer<TRecorder>;

// Feeds input to a tokenizer begun anew, in chunks that end at the cuts
// (in order; a cut repeated gives an empty chunk), and ends it. False when
// the sink stopped.
bool Feed(TTokenizer& tokenizer, TRecorder& sink, std::u16string_view input,
          std::vector<std::size_t> cuts = {}, bool deferring = false) {
  tokenizer.Begin();
  tokenizer.SetDeferring(deferring);
  cuts.push_back(input.size());
  std::size_t at = 0;
  for (const std::size_t cut : cuts) {
    sink.ChunkAt = at;
    if (!tokenizer.Feed(TSharedText(String(input.substr(at, cut - at))))) return false;
    at = cut;
  }
  return tokenizer.End();
}

Lines Records(std::u16string_view input, std::vector<std::size_t> cuts = {}) {
  TRecorder sink;
  TTokenizer tokenizer(sink);
  EXPECT_TRUE(Feed(tokenizer, sink, input, std::move(cuts)));
  return sink.Records;
}

struct TokenCase {
  std::u16string_view input;
  Lines records;
};

const TokenCase kCases[] = {
    {u"", {}},
    {u"plain", {"N plain"}},
    {u"a<p>b", {"N a", "T p", "N b"}},
    {u"<p>", {"T p"}},
    {u"</p>", {"T /p"}},
    {u"<p class=\"x>y\" id='z>'>", {"T p class=\"x>y\" id='z>'"}},
    {u"<a href=x/>t</a>", {"T a href=x/", "N t", "T /a"}},
    {u"<a\tb=1\nc>", {"T a\tb=1\nc"}},
    // A ">" in plain text and a "<" in a tag are errors, and kept.
    {u"a > b", {"E 2 \">\" Symbol is ignored", "N a > b"}},
    {u"<p>>", {"T p", "E 3 \">\" Symbol is ignored", "N >"}},
    {u"<a <b>", {"E 3 \"<\" Symbol is ignored", "T a <b"}},
    {u"<a b=<c>", {"E 5 \"<\" Symbol is ignored", "T a b=<c"}},
    // A "<" before anything but a letter, "/", "!" or "?" is text.
    {u"a<1b < c", {"N a<1b < c"}},
    {u"a<", {"N a<"}},
    {u"a</", {"N a", "N </"}},
    // Comments and declarations are plain text of their own.
    {u"x<!-- a -- > b -->y", {"N x", "N <!-- a -- > b -->", "N y"}},
    {u"<!-->z", {"N <!-->", "N z"}},
    {u"<!--->z", {"N <!--->", "N z"}},
    {u"<!--a--!>z", {"N <!--a--!>", "N z"}},
    {u"<!--a", {"N <!--a"}},
    {u"<!DOCTYPE html><p>", {"N <!DOCTYPE html>", "T p"}},
    {u"<?php x ?>", {"N <?php x ?>"}},
    {u"</ x>", {"N </ x>"}},
    // An unfinished tag is text, its "<" included.
    {u"a<b c='>", {"N a", "N <b c='>"}},
    // Scripts and the elements whose content is text.
    {u"<script>if (a<b) s='</scr'+'ipt>';</script>x",
     {"T script", "S if (a<b) s='</scr'+'ipt>';", "T /script", "N x"}},
    {u"<script></script>", {"T script", "S ", "T /script"}},
    {u"<script>a", {"T script", "S a"}},
    {u"<SCRIPT>x</Script >", {"T SCRIPT", "S x", "T /Script "}},
    {u"<script>a</scripts>b</script>", {"T script", "S a</scripts>b", "T /script"}},
    {u"<script><!--<script>a</script>b--></script>c",
     {"T script", "S <!--<script>a</script>b-->", "T /script", "N c"}},
    {u"<script><!--a</script>b", {"T script", "S <!--a", "T /script", "N b"}},
    {u"<title>a<b>c>d</title>e", {"T title", "N a<b>c>d", "T /title", "N e"}},
    {u"<style></style>", {"T style", "T /style"}},
    {u"<textarea>x</textareax></textarea>", {"T textarea", "N x</textareax>", "T /textarea"}},
    {u"<plaintext>a</plaintext><p>", {"T plaintext", "N a</plaintext><p>"}},
    {u"</script>a<b>", {"T /script", "N a", "T b"}},
    // In SVG and MathML no element holds raw text, and "/>" closes one.
    {u"<svg><style><meta name=description content=x></style></svg>",
     {"T svg", "T style", "T meta name=description content=x", "T /style", "T /svg"}},
    {u"<svg><script href=\"a.js\"/></svg><meta content=x>",
     {"T svg", "T script href=\"a.js\"/", "T /svg", "T meta content=x"}},
    {u"<svg><style/><title/><textarea/></svg><meta>",
     {"T svg", "T style/", "T title/", "T textarea/", "T /svg", "T meta"}},
    {u"<math><script/><meta>", {"T math", "T script/", "T meta"}},
    {u"<svg><style><!--</style><meta content=x>--></svg>",
     {"T svg", "T style", "N <!--</style><meta content=x>-->", "T /svg"}},
    // CDATA runs to "]]>" where the element open last is foreign, and is a
    // declaration to the first ">" elsewhere.
    {u"<svg><![CDATA[<meta content=x>]]></svg>",
     {"T svg", "N <![CDATA[<meta content=x>]]>", "T /svg"}},
    {u"<svg><![CDATA[a]b]]c]]]>x", {"T svg", "N <![CDATA[a]b]]c]]]>", "N x"}},
    {u"<svg><![CDATA[a", {"T svg", "N <![CDATA[a"}},
    {u"<svg><![cdata[<b>]]>", {"T svg", "N <![cdata[<b>", "E 19 \">\" Symbol is ignored", "N ]]>"}},
    {u"<![CDATA[<b>]]>", {"N <![CDATA[<b>", "E 14 \">\" Symbol is ignored", "N ]]>"}},
    {u"<svg><foreignObject><![CDATA[<b>]]>", {"T svg", "T foreignObject", "N <![CDATA[<b>]]>"}},
    {u"<svg><foreignObject><p><![CDATA[<b>]]>",
     {"T svg", "T foreignObject", "T p", "N <![CDATA[<b>", "E 37 \">\" Symbol is ignored",
      "N ]]>"}},
    // Integration points read HTML's way.
    {u"<svg><foreignObject><style><!--</style>-->",
     {"T svg", "T foreignObject", "T style", "N <!--", "T /style", "E 41 \">\" Symbol is ignored",
      "N -->"}},
    {u"<svg><desc><title>a<b></title><x/>",
     {"T svg", "T desc", "T title", "N a<b>", "T /title", "T x/"}},
    {u"<svg><title>a</title><style><!--</style>-->",
     {"T svg", "T title", "N a", "T /title", "T style", "N <!--</style>-->"}},
    {u"<math><mi><style>a<b></style>", {"T math", "T mi", "T style", "N a<b>", "T /style"}},
    {u"<math><mi><mglyph><style><!--</style>-->",
     {"T math", "T mi", "T mglyph", "T style", "N <!--</style>-->"}},
    {u"<math><mi><mglyph/><style>a<b></style>",
     {"T math", "T mi", "T mglyph/", "T style", "N a<b>", "T /style"}},
    {u"<math><annotation-xml encoding=\"text/html\"><style>a<b></style>",
     {"T math", "T annotation-xml encoding=\"text/html\"", "T style", "N a<b>", "T /style"}},
    {u"<math><annotation-xml encoding=TEXT&#47;HTML><style>a<b></style>",
     {"T math", "T annotation-xml encoding=TEXT&#47;HTML", "T style", "N a<b>", "T /style"}},
    {u"<math><annotation-xml><style><!--</style>-->",
     {"T math", "T annotation-xml", "T style", "N <!--</style>-->"}},
    {u"<math><annotation-xml><svg><style><!--</style>-->",
     {"T math", "T annotation-xml", "T svg", "T style", "N <!--</style>-->"}},
    // What ends foreign content: its end tags, breakout tags, an HTML
    // element's end tag; not an end tag an integration point hides.
    {u"<SVG><G></g></Svg><style>a<b></style>",
     {"T SVG", "T G", "T /g", "T /Svg", "T style", "N a<b>", "T /style"}},
    {u"<svg><math></math><style><!--</style>-->",
     {"T svg", "T math", "T /math", "T style", "N <!--</style>-->"}},
    {u"<svg><p><style>a<b></style>", {"T svg", "T p", "T style", "N a<b>", "T /style"}},
    {u"<svg><font color=red><style>a<b></style>",
     {"T svg", "T font color=red", "T style", "N a<b>", "T /style"}},
    {u"<svg><font><style><!--</style>-->", {"T svg", "T font", "T style", "N <!--</style>-->"}},
    {u"<svg></p><style>a<b></style>", {"T svg", "T /p", "T style", "N a<b>", "T /style"}},
    {u"<div><svg></div><style>a<b></style>",
     {"T div", "T svg", "T /div", "T style", "N a<b>", "T /style"}},
    {u"<svg></body><style><!--</style>-->", {"T svg", "T /body", "T style", "N <!--</style>-->"}},
    {u"<math></script></img></mtext><style><!--</style>-->",
     {"T math", "T /script", "T /img", "T /mtext", "T style", "N <!--</style>-->"}},
    {u"<span><svg></span><style><!--</style>-->",
     {"T span", "T svg", "T /span", "T style", "N <!--", "T /style", "E 39 \">\" Symbol is ignored",
      "N -->"}},
    {u"<math><mi><mglyph></span><style><!--</style>-->",
     {"T math", "T mi", "T mglyph", "T /span", "T style", "N <!--</style>-->"}},
    {u"<svg><foreignObject><svg><style><!--</style>-->",
     {"T svg", "T foreignObject", "T svg", "T style", "N <!--</style>-->"}},
    {u"<svg><desc><x></desc><style><!--</style>-->",
     {"T svg", "T desc", "T x", "T /desc", "T style", "N <!--", "T /style",
      "E 42 \">\" Symbol is ignored", "N -->"}},
    {u"<svg><desc><x></y><style>a<b></style>",
     {"T svg", "T desc", "T x", "T /y", "T style", "N a<b>", "T /style"}},
    // An end tag that reaches the HTML elements around foreign content is
    // read by their rules: it closes the foreign content only when it
    // closes one of them.
    {u"<svg></div><style><!--</style>-->", {"T svg", "T /div", "T style", "N <!--</style>-->"}},
    {u"<p><svg></div><style><!--</style>-->",
     {"T p", "T svg", "T /div", "T style", "N <!--</style>-->"}},
    {u"<span><p><svg></span><style><!--</style>-->",
     {"T span", "T p", "T svg", "T /span", "T style", "N <!--</style>-->"}},
    {u"<ul><li><svg></ol><style><!--</style>-->",
     {"T ul", "T li", "T svg", "T /ol", "T style", "N <!--</style>-->"}},
    {u"<ul><li><svg></ul><style>a<b></style>",
     {"T ul", "T li", "T svg", "T /ul", "T style", "N a<b>", "T /style"}},
    {u"<h1><svg></h2><style>a<b></style>",
     {"T h1", "T svg", "T /h2", "T style", "N a<b>", "T /style"}},
    {u"<div><table><tr><td><svg></div><style><!--</style>-->",
     {"T div", "T table", "T tr", "T td", "T svg", "T /div", "T style", "N <!--</style>-->"}},
    {u"<table><tr><td><svg></td><style>a<b></style>",
     {"T table", "T tr", "T td", "T svg", "T /td", "T style", "N a<b>", "T /style"}},
    {u"<table><td><svg></table><style>a<b></style>",
     {"T table", "T td", "T svg", "T /table", "T style", "N a<b>", "T /style"}},
    // A form's end tag takes out only the form.
    {u"<form><svg></form><style><!--</style>-->",
     {"T form", "T svg", "T /form", "T style", "N <!--</style>-->"}},
    // A formatting element closes through a block, and is reopened.
    {u"<b><div><svg></b><style>a<b></style>",
     {"T b", "T div", "T svg", "T /b", "T style", "N a<b>", "T /style"}},
    {u"<p><b></p><svg></b><style>a<b></style>",
     {"T p", "T b", "T /p", "T svg", "T /b", "T style", "N a<b>", "T /style"}},
    {u"<b></b><svg></b><style><!--</style>-->",
     {"T b", "T /b", "T svg", "T /b", "T style", "N <!--</style>-->"}},
    // Inside an integration point, HTML elements stay open until their own
    // end tag, and hide the foreign element around them.
    {u"<svg><foreignObject><div></span></foreignObject><style>a<b></style>",
     {"T svg", "T foreignObject", "T div", "T /span", "T /foreignObject", "T style", "N a<b>",
      "T /style"}},
    {u"<svg><title><title>a</title><style>a<b></style>",
     {"T svg", "T title", "T title", "N a", "T /title", "T style", "N a<b>", "T /style"}},
    // An SVG name a browser writes in mixed case names no HTML element in
    // its end tag; SELECT bounds the scope of the elements around it.
    {u"<clippath><svg></clippath><style><!--</style>-->",
     {"T clippath", "T svg", "T /clippath", "T style", "N <!--</style>-->"}},
    {u"<div><select><svg></div><style><!--</style>-->",
     {"T div", "T select", "T svg", "T /div", "T style", "N <!--</style>-->"}},
    // Text read by HTML's rules reopens a formatting element, which then
    // stands around what follows; a comment does not.
    {u"<math><mi><g><font></g>x</mi><style>a<b></style>",
     {"T math", "T mi", "T g", "T font", "T /g", "N x", "T /mi", "T style", "N a<b>", "T /style"}},
    {u"<math><mi><g><font></g><!--x--></mi><style><!--</style>-->",
     {"T math", "T mi", "T g", "T font", "T /g", "N <!--x-->", "T /mi", "T style",
      "N <!--</style>-->"}},
    {u"<math><annotation-xml encoding=\"text/html\"><code><font></code>x<![CDATA[<b>]]>",
     {"T math", "T annotation-xml encoding=\"text/html\"", "T code", "T font", "T /code", "N x",
      "N <![CDATA[<b>", "E 77 \">\" Symbol is ignored", "N ]]>"}},
    {u"<table><font><colgroup>x<tbody><svg><![CDATA[<b>]]>",
     {"T table", "T font", "T colgroup", "N x", "T tbody", "T svg", "N <![CDATA[<b>]]>"}},
    // In mixed case an end tag names SVG's elements only, in lower case
    // MathML's only; a NOSCRIPT in the head is closed by MATH.
    {u"<svg><foreignObject><math></foreignobject><mo><style>a<b></style>",
     {"T svg", "T foreignObject", "T math", "T /foreignobject", "T mo", "T style", "N a<b>",
      "T /style"}},
    {u"<noscript><math></noscript><style><!--</style>-->",
     {"T noscript", "T math", "T /noscript", "T style", "N <!--</style>-->"}},
    {u"<template></template><col><svg></svg><style>a<b></style>",
     {"T template", "T /template", "T col", "T svg", "T /svg", "T style", "N a<b>", "T /style"}},
    {u"x<noscript><math></noscript><style>a<b></style>",
     {"N x", "T noscript", "T math", "T /noscript", "T style", "N a<b>", "T /style"}},
    // After an SVG that closes itself, the HTML elements open decide.
    {u"<span><svg a\"/></span><math></span><style><!--</style>-->",
     {"T span", "T svg a\"/", "T /span", "T math", "T /span", "T style", "N <!--</style>-->"}},
    // Foreign content opened again after a page of HTML knows what is open.
    {u"<div><svg></svg><p>x</p><svg></div><style>a<b></style>",
     {"T div", "T svg", "T /svg", "T p", "N x", "T /p", "T svg", "T /div", "T style", "N a<b>",
      "T /style"}},
    {u"<div></div><svg/><svg></div><style><!--</style>-->",
     {"T div", "T /div", "T svg/", "T svg", "T /div", "T style", "N <!--</style>-->"}},
    // A root that closes itself opens nothing.
    {u"<svg/><style>a<b></style>", {"T svg/", "T style", "N a<b>", "T /style"}},
    {u"<svg a=b/><style>a<b></style>", {"T svg a=b/", "T style", "N a", "T b", "T /style"}},
    {u"<svg a=/><style><!--</style>-->", {"T svg a=/", "T style", "N <!--</style>-->"}},
};

class HTMLTokenizerCases : public ::testing::TestWithParam<TokenCase> {};

TEST_P(HTMLTokenizerCases, MadeOneAtATime) {
  EXPECT_EQ(Records(GetParam().input), GetParam().records);
}

// Left for later, the elements are the same, in the same order; so they
// are when the sink refuses some of them, which are made instead.
TEST_P(HTMLTokenizerCases, LeftForLater) {
  for (const std::size_t longest : {SIZE_MAX, std::size_t(3), std::size_t(1)}) {
    TRecorder sink;
    sink.Listen = false;
    sink.LongestDeferred = longest;
    TTokenizer tokenizer(sink);
    ASSERT_TRUE(Feed(tokenizer, sink, GetParam().input, {}, true));
    EXPECT_EQ(sink.Records, GetParam().records) << "longest " << longest;
  }
}

// Nobody hearing the errors changes nothing else.
TEST_P(HTMLTokenizerCases, ErrorsUnheard) {
  Lines expected;
  for (const std::string& line : GetParam().records) {
    if (line[0] != 'E') expected.push_back(line);
  }
  for (const bool deferring : {false, true}) {
    TRecorder sink;
    sink.Listen = !deferring;
    sink.HearErrors = false;
    TTokenizer tokenizer(sink);
    ASSERT_TRUE(Feed(tokenizer, sink, GetParam().input, {}, deferring));
    EXPECT_EQ(sink.Records, expected) << "deferring " << deferring;
  }
}

// A chunk boundary never changes the result, wherever it falls, an empty
// chunk included.
TEST_P(HTMLTokenizerCases, ChunkBoundaryAnywhere) {
  const std::u16string_view input = GetParam().input;
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    EXPECT_EQ(Records(input, {cut}), GetParam().records) << "cut at " << cut;
    EXPECT_EQ(Records(input, {cut, cut}), GetParam().records) << "empty chunk at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HTMLTokenizerCases, ::testing::ValuesIn(kCases));

// Inputs that keep text, a tag or a script open across chunks: every way
// of cutting them in three gives what one chunk does.
TEST(HTMLTokenizer, ThreeChunksAnywhere) {
  const std::u16string_view inputs[] = {
      u"a<p id='x>'>b> c<!-- d -->",
      u"<script><!--<script>x</script>--></script>y",
      u"<title>a</titl</title><b c=<d>",
      u"<svg><![CDATA[]]]></svg><style><!---->",
  };
  for (const std::u16string_view input : inputs) {
    const Lines whole = Records(input);
    for (std::size_t i = 0; i <= input.size(); ++i) {
      for (std::size_t j = i; j <= input.size(); ++j) {
        ASSERT_EQ(Records(input, {i, j}), whole) << U8(input) << " cut at " << i << ", " << j;
      }
    }
  }
}

// The name the sink gives a tag, not its text, decides what follows.
TEST(HTMLTokenizer, SinkRenamesTag) {
  TRecorder sink;
  sink.RenameFrom = u"x";
  sink.RenameTo = u"script";
  TTokenizer tokenizer(sink);
  ASSERT_TRUE(Feed(tokenizer, sink, u"<x><b></x></script>c"));
  EXPECT_EQ(sink.Records, (Lines{"T x", "S <b></x>", "T /script", "N c"}));

  sink = TRecorder();
  sink.RenameFrom = u"script";
  sink.RenameTo = u"b";
  ASSERT_TRUE(Feed(tokenizer, sink, u"<script><b>"));
  EXPECT_EQ(sink.Records, (Lines{"T script", "T b"}));
}

// Foreign content the input left open is gone for the next input; the name
// the sink gives decides here too.
TEST(HTMLTokenizer, ForeignContentPerInput) {
  TRecorder sink;
  TTokenizer tokenizer(sink);
  ASSERT_TRUE(Feed(tokenizer, sink, u"<svg><g><![CDATA["));
  sink.Records.clear();
  ASSERT_TRUE(Feed(tokenizer, sink, u"<style>a<b></style><![CDATA[>]]>"));
  EXPECT_EQ(sink.Records, (Lines{"T style", "N a<b>", "T /style", "N <![CDATA[>",
                                 "E 31 \">\" Symbol is ignored", "N ]]>"}));

  sink = TRecorder();
  sink.RenameFrom = u"x";
  sink.RenameTo = u"svg";
  ASSERT_TRUE(Feed(tokenizer, sink, u"<x><style><!--</style>-->"));
  EXPECT_EQ(sink.Records, (Lines{"T x", "T style", "N <!--</style>-->"}));
}

// End tags in deep foreign content take linear time, even those an
// integration point makes the tokenizer ignore.
TEST(HTMLTokenizer, DeepForeignContentStaysLinear) {
  constexpr std::size_t kDepth = 50000;
  String input = u"<math><mi><mglyph>";
  for (std::size_t i = 0; i < kDepth; ++i) input += u"<g>";
  for (std::size_t i = 0; i < kDepth; ++i) input += u"</x>";
  input += u"<style><!--</style>-->";
  TRecorder sink;
  sink.Listen = false;
  TTokenizer tokenizer(sink);
  ASSERT_TRUE(Feed(tokenizer, sink, input, {}, true));
  ASSERT_EQ(sink.Records.size(), 3 + 2 * kDepth + 2);
  EXPECT_EQ(sink.Records.back(), "N <!--</style>-->");
}

// So do end tags that reach deep HTML around foreign content, and the
// formatting elements a browser reopens.
TEST(HTMLTokenizer, DeepHtmlAroundForeignContentStaysLinear) {
  constexpr std::size_t kDepth = 20000;
  // Spans hide the SVG from every end tag; the innermost B or DIV is closed
  // by the first of its end tags, and the SVG with it.
  const std::pair<std::u16string_view, const char*> kCases[] = {
      {u"<span>", "N <!--</style>-->"}, {u"<b>", "N -->"}, {u"<div>", "N -->"}};
  for (const auto& [open, last] : kCases) {
    String input;
    for (std::size_t i = 0; i < kDepth; ++i) {
      input += open;
      if (open == u"<b>") input += u"<i id=" + rtl::IntToStr(std::int64_t(i)) + u">";
    }
    input += u"<svg>";
    for (std::size_t i = 0; i < kDepth; ++i) input += u"</div></b></x>";
    input += u"<style><!--</style>-->";
    for (const bool deferring : {false, true}) {
      TRecorder sink;
      sink.Listen = !deferring;
      TTokenizer tokenizer(sink);
      ASSERT_TRUE(Feed(tokenizer, sink, input, {}, deferring));
      EXPECT_EQ(sink.Records.back(), last) << U8(open) << " deferring " << deferring;
    }
  }
}

// A stop from the sink, at any record: nothing more is told, in this chunk,
// later chunks or at the end, until the tokenizer begins again.
TEST(HTMLTokenizer, SinkStops) {
  const std::u16string_view input = u"a<p>b>c<script>d</script><e f<g>";
  const Lines whole = Records(input);
  ASSERT_EQ(whole.size(), 9u);
  for (const std::size_t cut : {std::size_t(0), std::size_t(12), input.size()}) {
    for (std::size_t stop = 0; stop < whole.size(); ++stop) {
      TRecorder sink;
      sink.StopAt = int(stop);
      TTokenizer tokenizer(sink);
      EXPECT_FALSE(Feed(tokenizer, sink, input, {cut}));
      EXPECT_EQ(sink.Records, Lines(whole.begin(), whole.begin() + stop + 1))
          << "stop at " << stop << ", cut at " << cut;
      EXPECT_FALSE(tokenizer.Feed(TSharedText(String(u"<q>"))));
      EXPECT_FALSE(tokenizer.End());
      EXPECT_EQ(sink.Records.size(), stop + 1);

      sink.StopAt = -1;
      sink.Records.clear();
      EXPECT_TRUE(Feed(tokenizer, sink, u"<q>r"));
      EXPECT_EQ(sink.Records, (Lines{"T q", "N r"}));
    }
  }
}

// An error stops the loop that leaves elements for later; those read before
// it are recorded, those after are not.
TEST(HTMLTokenizer, SinkStopsAtErrorWhileLeavingForLater) {
  TRecorder sink;
  sink.Listen = false;
  sink.StopAt = 2;
  TTokenizer tokenizer(sink);
  EXPECT_FALSE(Feed(tokenizer, sink, u"a<p>b>c<q>", {}, true));
  EXPECT_EQ(sink.Records, (Lines{"N a", "T p", "E 5 \">\" Symbol is ignored"}));
  EXPECT_EQ(sink.Made, 0);
}

// Heard from the first error on, the elements are made from there.
TEST(HTMLTokenizer, ListenerFromAnErrorOn) {
  struct TLate : TRecorder {
    bool Error(std::size_t index, std::u16string_view what) {
      Listen = true;
      return TRecorder::Error(index, what);
    }
  };
  TLate sink;
  sink.Listen = false;
  THTMLTokenizer<TLate> tokenizer(sink);
  tokenizer.Begin();
  tokenizer.SetDeferring(true);
  ASSERT_TRUE(tokenizer.Feed(TSharedText(String(u"a<p>b>c<q>"))));
  ASSERT_TRUE(tokenizer.End());
  EXPECT_EQ(sink.Records, (Lines{"N a", "T p", "E 5 \">\" Symbol is ignored", "N b>c", "T q"}));
  EXPECT_EQ(sink.Deferred, 2);
  EXPECT_EQ(sink.Made, 2);
}

// Begin hands back the last chunk's text when nobody else reads it, for its
// room to serve again.
TEST(HTMLTokenizer, BeginHandsBackUnsharedChunk) {
  TRecorder sink;
  TTokenizer tokenizer(sink);
  ASSERT_TRUE(Feed(tokenizer, sink, u"<p>a", {2}));
  EXPECT_EQ(tokenizer.LastChunk().View(), u">a");
  EXPECT_EQ(tokenizer.Begin(), u">a");
  EXPECT_TRUE(tokenizer.LastChunk().View().empty());

  // The entries left for later read the text, and so it stays theirs.
  sink.Listen = false;
  ASSERT_TRUE(Feed(tokenizer, sink, u"<p>a", {}, true));
  EXPECT_EQ(tokenizer.Begin(), u"");
}

}  // namespace
