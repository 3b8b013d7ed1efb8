// html/HTMLTokenizer.h: how a document's text becomes elements. The text is
// read as a browser reads it: a "<" starts a tag only before a letter, "/",
// "!" or "?"; a tag ends at the first ">" outside a quoted attribute value;
// "<!--" starts a comment that ends at "-->" (or "--!>"; "<!-->" and "<!--->"
// are empty comments); any other "<!" or "<?" and "</" before anything but a
// letter end at the first ">". SCRIPT holds its text up to the first
// "</script" followed by a blank, "/" or ">" that is not hidden by the script's
// own "<!--" and "<script" escapes; STYLE, TEXTAREA, TITLE, XMP, IFRAME,
// NOEMBED and NOFRAMES hold text up to their own end tag; PLAINTEXT holds the
// rest of the input.
//
// SVG and MathML are foreign content, read as the tree builder reads them as
// far as it decides where text, tags, comments and CDATA begin and end; the
// tokenizer keeps only the foreign elements open and, above each, how many
// HTML elements are open in it. A start tag of "svg" or "math" read by HTML's
// rules (and not closed by "/>") opens foreign content. In it, no element
// holds raw text, "/>" closes the element it opens, and "<![CDATA[" runs to
// "]]>" as long as the element open last is foreign. An end tag closes the
// foreign element of its name opened last (and all opened after it) when no
// HTML element stands between; one that names none closes the foreign
// elements opened in the HTML element around them, as the author closing
// that element does (the tokenizer does not know which HTML elements are
// open), unless an integration point stands between or it names no element
// that can stand around foreign content (BODY, HTML, an element whose content
// is text or that has none, one of SVG's and MathML's own): then it is
// ignored. An end tag is looked for among the last 512 foreign elements only,
// and ignored when none of those names it and more stand below. The start
// tags B, BIG, BLOCKQUOTE, BODY, BR, CENTER, CODE, DD, DIV, DL, DT, EM, EMBED,
// H1-H6, HEAD, HR, I, IMG, LI, LISTING, MENU, META, NOBR, OL, P, PRE, RUBY, S,
// SMALL, SPAN, STRONG, STRIKE, SUB, SUP, TABLE, TT, U, UL, VAR and a FONT with
// COLOR, FACE or SIZE, and the end tags of BR and P, close the foreign
// elements down to an integration point (or all) and are read by HTML's
// rules. HTML's rules read every tag in SVG's FOREIGNOBJECT, DESC and TITLE
// and in a MathML ANNOTATION-XML whose ENCODING is "text/html" or
// "application/xhtml+xml", every start tag in MathML's MI, MO, MN, MS and
// MTEXT but MGLYPH and MALIGNMARK, and an SVG start tag in any ANNOTATION-XML;
// there, an HTML element opens by its start tag (unless it is void) and
// closes by any end tag.
//
// Every character belongs to exactly one element, in order: plain text (which
// carries comments, declarations and the text of the elements above but
// SCRIPT), a tag (its text between "<" and ">"), or a script's text. A stray
// ">" in plain text and a "<" inside a tag are reported as errors and kept.
//
// The tokenizer is a set of named states, the HTML standard's, and a short
// driver. The state and the text still being collected carry from one chunk
// to the next, so that a chunk boundary never changes the result.
#pragma once
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "html/CharRefs.h"
#include "html/ElementList.h"
#include "html/HTMLObjs.h"
#include "html/TagSyntax.h"
#include "rtl/Scan.h"
#include "rtl/Strings.h"

// The states of the tokenizer and the word that carries them, its own.
namespace htmltokenizer {

enum TState : std::uint8_t {
  sData,
  sTagOpen,     // "<"
  sEndTagOpen,  // "</"
  sMarkupOpen,  // "<!"
  sMarkupDash,  // "<!-"
  sBogusComment,
  sCommentStart,      // "<!--"
  sCommentStartDash,  // "<!---"
  sComment,
  sCommentEndDash,  // "-"
  sCommentEnd,      // "--"
  sCommentEndBang,  // "--!"
  sTagName,
  sBeforeAttrName,
  sAttrName,
  sAfterAttrName,
  sBeforeAttrValue,
  sAttrValueDouble,
  sAttrValueSingle,
  sAttrValueUnquoted,
  sAfterAttrValue,
  sSelfClosing,
  sScript,
  sScriptLt,                 // "<"
  sScriptEndTagOpen,         // "</" and Match letters of "script"
  sScriptEscapeStart,        // "<!"
  sScriptEscapeStartDash,    // "<!-"
  sScriptEscaped,            // after "<!--"
  sScriptEscapedDash,        // "-"
  sScriptEscapedDashDash,    // "--"
  sScriptEscapedLt,          // "<"
  sScriptEscapedEndTagOpen,  // "</" and Match letters of "script"
  sScriptDoubleEscapeStart,  // "<" and Match letters of "script"
  sScriptDoubleEscaped,      // after "<script"
  sScriptDoubleEscapedDash,  // "-"
  sScriptDoubleEscapedDashDash,
  sScriptDoubleEscapedLt,  // "<"
  sScriptDoubleEscapeEnd,  // "</" and Match letters of "script"
  sRawText,
  sRawLt,          // "<"
  sRawEndTagOpen,  // "</" and Match letters of the element's name
  sPlainText,
  sCdataOpen,     // "<![" and Match characters of "[CDATA["
  sCdata,         // in foreign content
  sCdataBracket,  // "]"
  sCdataEnd,      // "]]"
};

// The elements whose content is text, with the name that ends it; Raw in the
// state is the index here plus one.
inline constexpr std::u16string_view kRawNames[] = {u"script",  u"style",    u"textarea",
                                                    u"title",   u"xmp",      u"iframe",
                                                    u"noembed", u"noframes", u"plaintext"};
constexpr std::size_t kLongestRawName = 9;
constexpr std::uint8_t kRawScript = 1;
constexpr std::uint8_t kRawPlainText = 9;
constexpr std::uint8_t kNoMatch = 0xFF;  // letters seen that cannot be the name
inline constexpr std::u16string_view kCdataOpen = u"[CDATA[";

// The tokenizer's state between chunks, in one 32-bit word: the state, how
// much of an end tag's name matched, and which raw-text element is open.
constexpr std::uint32_t PackWord(TState state, std::uint8_t match, std::uint8_t raw) {
  return std::uint32_t(state) | (std::uint32_t(match) << 8) | (std::uint32_t(raw) << 16);
}
constexpr TState StateOf(std::uint32_t word) {
  return TState(word & 0xFF);
}
constexpr std::uint8_t MatchOf(std::uint32_t word) {
  return std::uint8_t(word >> 8);
}
constexpr std::uint8_t RawOf(std::uint32_t word) {
  return std::uint8_t(word >> 16);
}

// What a start tag of that name opens: a raw-text element, foreign
// content, or nothing (0). By length and first letter, as most names are
// none of these.
constexpr std::uint8_t kOpensSvg = 10;
constexpr std::uint8_t kOpensMath = 11;
inline std::uint8_t RawKindOf(std::u16string_view name) {
  if (name.size() < 3 || name.size() > kLongestRawName) return 0;
  const auto is = [name](std::u16string_view known, std::uint8_t kind) -> std::uint8_t {
    return rtl::SameTextAscii(known, name) ? kind : 0;
  };
  const char16_t first = tagsyntax::LowerAscii(name[0]);
  switch (name.size()) {
  case 3: return first == u's' ? is(u"svg", kOpensSvg) : first == u'x' ? is(u"xmp", 5) : 0;
  case 4: return first == u'm' ? is(u"math", kOpensMath) : 0;
  case 5: return first == u's' ? is(u"style", 2) : first == u't' ? is(u"title", 4) : 0;
  case 6: return first == u's' ? is(u"script", 1) : first == u'i' ? is(u"iframe", 6) : 0;
  case 7: return first == u'n' ? is(u"noembed", 7) : 0;
  case 8: return first == u't' ? is(u"textarea", 3) : first == u'n' ? is(u"noframes", 8) : 0;
  default: return first == u'p' ? is(u"plaintext", 9) : 0;
  }
}

// An open foreign element: what it is, where its name (in lower case) begins
// in the names of all of them, and how many HTML elements are open in it.
enum TForeignKind : std::uint8_t {
  fkSvg,
  fkSvgHtmlPoint,  // FOREIGNOBJECT, DESC, TITLE
  fkMath,
  fkMathText,           // MI, MO, MN, MS, MTEXT
  fkAnnotationXml,      // of another encoding
  fkAnnotationXmlHtml,  // of an HTML encoding
};
struct TForeignElement {
  std::size_t NameAt;
  TForeignKind Kind;
  std::uint32_t HtmlOpen;
};

// Whether an element of that kind is read by HTML's rules inside.
constexpr bool IsIntegrationPoint(TForeignKind kind) {
  return kind == fkSvgHtmlPoint || kind == fkMathText || kind == fkAnnotationXmlHtml;
}

// The start tags that end foreign content.
inline bool IsBreakout(std::u16string_view name) {
  static constexpr std::u16string_view kNames[] = {
      u"b",       u"big",   u"blockquote", u"body",   u"br",     u"center", u"code", u"dd",
      u"div",     u"dl",    u"dt",         u"em",     u"embed",  u"h1",     u"h2",   u"h3",
      u"h4",      u"h5",    u"h6",         u"head",   u"hr",     u"i",      u"img",  u"li",
      u"listing", u"menu",  u"meta",       u"nobr",   u"ol",     u"p",      u"pre",  u"ruby",
      u"s",       u"small", u"span",       u"strong", u"strike", u"sub",    u"sup",  u"table",
      u"tt",      u"u",     u"ul",         u"var"};
  for (const std::u16string_view known : kNames) {
    if (known.size() == name.size() && rtl::SameTextAscii(known, name)) return true;
  }
  return false;
}

// The HTML elements that have no end tag: they open nothing.
inline bool IsVoid(std::u16string_view name) {
  static constexpr std::u16string_view kNames[] = {
      u"area",  u"base",  u"basefont", u"bgsound", u"br",    u"col",    u"embed",
      u"frame", u"hr",    u"image",    u"img",     u"input", u"keygen", u"link",
      u"meta",  u"param", u"source",   u"track",   u"wbr"};
  for (const std::u16string_view known : kNames) {
    if (known.size() == name.size() && rtl::SameTextAscii(known, name)) return true;
  }
  return false;
}

// The attributes of a tag's text without brackets, read as the tag's split
// reads them: Visit(name, value) for each, the value without its quotes (and
// empty without "="). Gives whether the tag ends in "/>", closing itself.
template <class TVisit>
bool ReadAttributes(std::u16string_view text, TVisit&& Visit) {
  const std::size_t n = text.size();
  std::size_t i = tagsyntax::NameIn(text).size();
  std::size_t last = i;  // where the last attribute, or the name, ended
  for (;;) {
    while (i < n && (tagsyntax::IsBlank(text[i]) || text[i] == u'/')) ++i;
    if (i == n) break;
    const std::size_t end = tagsyntax::AttributeEnd<false>(text.data(), n, i);
    const std::u16string_view attribute = text.substr(i, end - i);
    std::size_t nameEnd = attribute[0] == u'=' ? 1 : 0;
    while (nameEnd < attribute.size() && !tagsyntax::IsBlank(attribute[nameEnd]) &&
           attribute[nameEnd] != u'=') {
      ++nameEnd;
    }
    std::u16string_view value;
    const std::size_t equals = attribute.find(u'=', nameEnd);
    if (equals != std::u16string_view::npos) {
      value = attribute.substr(equals + 1);
      while (!value.empty() && tagsyntax::IsBlank(value[0])) value.remove_prefix(1);
      if (!value.empty() && (value[0] == u'"' || value[0] == u'\'')) {
        const char16_t quote = value[0];
        value.remove_prefix(1);
        if (!value.empty() && value.back() == quote) value.remove_suffix(1);
      }
    }
    Visit(attribute.substr(0, nameEnd), value);
    i = last = end;
  }
  return n > last && text[n - 1] == u'/';
}

}  // namespace htmltokenizer

// The tokenizer of one input, fed in chunks. It tells its sink what it
// finds, in order:
//
//   bool HearsElements() const;  // each element must be made as it is read
//   bool HearsErrors() const;
//   // An element made of its text, which lies in Source. Tag hands back the
//   // name that decides whether the tag opens a raw-text element, in a text
//   // of the sink's own that outlives the call.
//   bool Text(TSharedText Source, std::u16string_view Text);
//   bool Script(TSharedText Source, std::u16string_view Text);
//   bool Tag(TSharedText Source, std::u16string_view Text, std::u16string_view& Name);
//   // Index counts from 0 within the chunk fed last.
//   bool Error(std::size_t Index, std::u16string_view What);
//
// Each of these returns false to stop. While nobody hears the elements, an
// input that is one chunk leaves them to be made when asked for, as the
// element list records them (TObjectsList): the sink takes DeferFrom,
// AddDeferred, DeferredEntry, DeferredTagEntry and AddDeferredEntries as
// the list does, and may refuse any entry, which is then made instead.
//
// The sink is a template parameter rather than an interface: most of a page
// goes by in the loop of DataAndTags, a record for every dozen characters or
// so, and a call through a table there would cost more than the record does.
template <class TSink>
class THTMLTokenizer {
public:
  explicit THTMLTokenizer(TSink& Sink) : fSink(Sink) {}
  THTMLTokenizer(const THTMLTokenizer&) = delete;
  THTMLTokenizer& operator=(const THTMLTokenizer&) = delete;

  // Forgets the input before and begins a new one. The last chunk's text is
  // handed back when nobody else reads it any more, so that its room can
  // serve again; it is empty otherwise.
  rtl::String Begin() {
    fWord = 0;
    fStart = 0;
    fChunkText = {};
    fCarry = rtl::String();
    fDeferring = false;
    fStopped = false;
    fForeign.clear();
    fForeignNames.clear();
    return fChunk.TakeIfUnique();
  }
  // The chunk fed last, which stays until Begin.
  const TSharedText& LastChunk() const { return fChunk; }
  // Whether this input may leave its elements to be made when asked for, as
  // an input fed in one chunk can; Begin says no.
  void SetDeferring(bool Value) { fDeferring = Value; }

  // Reads the next chunk, on from where the last one left off. False when
  // the sink stopped, now or before: nothing more is read until Begin.
  bool Feed(TSharedText Text) {
    if (fStopped) return false;
    // Entries left for later all lie in the one text DeferFrom gave.
    assert(!fDeferring || fChunkText.empty());
    // What is still being collected in the last chunk is carried over.
    fCarry.append(fChunkText.substr(fStart));
    fStart = 0;
    fChunk = std::move(Text);
    fChunkText = fChunk.View();
    if (fDeferring) fSink.DeferFrom(fChunk);
    bool read;
    {
      TRun run(*this);
      read = run.Run();
    }
    fStopped = !read;
    return read;
  }
  // What is still being collected at the end of the input becomes an
  // element, so that no character that was read is lost. False when the
  // sink stopped, now or before. The carried text is let go either way.
  bool End() {
    bool ended = !fStopped;
    if (ended) {
      TRun run(*this);
      ended = run.EndOfInput();
    }
    fStopped = !ended;
    fChunkText = {};
    fCarry = rtl::String();
    return ended;
  }

private:
  class TRun;

  TSink& fSink;
  // The state, carried from one chunk to the next.
  std::uint32_t fWord = 0;
  // The text being collected for the next element is fCarry followed by the
  // last chunk from fStart on.
  TSharedText fChunk;
  std::u16string_view fChunkText;
  rtl::String fCarry;
  std::size_t fStart = 0;
  bool fDeferring = false;
  bool fStopped = false;
  // The foreign elements open, the last opened last, and their names one
  // after the other.
  std::vector<htmltokenizer::TForeignElement> fForeign;
  rtl::String fForeignNames;
};

// The tokenizer of one call. The text being collected (the element to come)
// is what was carried from earlier chunks followed by this chunk from the
// start index up to the current character; an element made of this chunk
// alone shares the chunk's text instead of holding a copy.
template <class TSink>
class THTMLTokenizer<TSink>::TRun {
  using TState = htmltokenizer::TState;
  using enum htmltokenizer::TState;
  using TDeferredKind = TObjectsList::TDeferredKind;
  using String = rtl::String;

public:
  explicit TRun(THTMLTokenizer& tokenizer)
      : fTok(tokenizer), fSink(tokenizer.fSink), fText(tokenizer.fChunkText) {
    fState = htmltokenizer::StateOf(fTok.fWord);
    fMatch = htmltokenizer::MatchOf(fTok.fWord);
    fRaw = htmltokenizer::RawOf(fTok.fWord);
    fFast = CanDefer();
  }
  ~TRun() { fTok.fWord = htmltokenizer::PackWord(fState, fMatch, fRaw); }

  // False when the sink stopped. The states and their scans are one
  // function, as they were when the document held the tokenizer: left to
  // itself, the compiler keeps the loop of DataAndTags or the scans out of
  // line, and a page then takes some 5 % more instructions.
  [[gnu::flatten]] bool Run() {
    const std::u16string_view text = fText;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
      if (!Step(text, i)) return false;
    }
    return true;
  }

  // What is still being collected at the end of the input becomes an
  // element, so that no character that was read is lost. False when the
  // sink stopped.
  bool EndOfInput() {
    const size_t end = fText.size();
    const size_t pending = Pending(end);
    switch (fState) {
    case sTagName:
    case sBeforeAttrName:
    case sAttrName:
    case sAfterAttrName:
    case sBeforeAttrValue:
    case sAttrValueDouble:
    case sAttrValueSingle:
    case sAttrValueUnquoted:
    case sAfterAttrValue:
    case sSelfClosing: {
      // An unfinished tag is text, its "<" included.
      const TPiece tag = Piece(pending);
      String text;
      text.reserve(tag.Text.size() + 1);
      text += u'<';
      text += tag.Text;
      return FinishPlainText(Own(std::move(text)));
    }
    default: break;
    }
    if (pending == 0) return true;
    if (InScript()) return FinishCollected(TDeferredKind::Script, pending);
    return FinishCollected(TDeferredKind::Text, pending);
  }

private:
  struct TPiece {
    TSharedText Source;
    std::u16string_view Text;
  };

  static TPiece Own(String text) {
    TSharedText source(std::move(text));
    const std::u16string_view view = source.View();
    return {std::move(source), view};
  }

  bool InScript() const { return fState >= sScript && fState <= sScriptDoubleEscapeEnd; }

  // How long the text being collected is when the character at i is next.
  size_t Pending(size_t i) const { return fTok.fCarry.size() + (i - fTok.fStart); }

  // The first length characters of the text being collected; it may reach
  // past the current character into this chunk.
  TPiece Piece(size_t length) const {
    const String& carry = fTok.fCarry;
    if (carry.empty() && length > 0) return {fTok.fChunk, fText.substr(fTok.fStart, length)};
    return PieceWithCarry(length);
  }
  // Kept out of line, away from the texts of one chunk.
  [[gnu::noinline]] TPiece PieceWithCarry(size_t length) const {
    const String& carry = fTok.fCarry;
    if (length <= carry.size()) {
      if (length == 0) return {};
      return Own(carry.substr(0, length));
    }
    String joined;
    joined.reserve(length);
    joined += carry;
    joined += fText.substr(fTok.fStart, length - carry.size());
    return Own(std::move(joined));
  }

  // The text being collected becomes its last keep characters before i.
  void Restart(size_t i, size_t keep) {
    String& carry = fTok.fCarry;
    const size_t inChunk = i - fTok.fStart;
    if (keep <= inChunk) {
      carry.clear();
      fTok.fStart = i - keep;
    } else {
      carry.erase(0, carry.size() - (keep - inChunk));
    }
  }

  // The text before the last back characters collected, as plain text, if
  // there is any; then the collected text is those characters.
  bool TextBefore(size_t i, size_t back) {
    const size_t pending = Pending(i);
    if (pending > back && !FinishCollected(TDeferredKind::Text, pending - back)) {
      return false;
    }
    Restart(i, back);
    return true;
  }

  // The text of a tag that ends at the ">" at i, in a text where it stands
  // between "<" and ">", so that the tag can be written back as it stood.
  TPiece InBrackets(size_t i) const {
    TPiece tag = Piece(Pending(i));
    const std::u16string_view text = tag.Text;
    if (tag.Source.SameText(fTok.fChunk) && text.data() > fText.data() && text.data()[-1] == u'<') {
      return tag;
    }
    String bracketed;
    bracketed.reserve(text.size() + 2);
    bracketed += u'<';
    bracketed += text;
    bracketed += u'>';
    TPiece own = Own(std::move(bracketed));
    own.Text = own.Text.substr(1, text.size());
    return own;
  }

  // One step from the character at i: the state's handler, which moves i on
  // (by one character or a run of them) or, changing the state, leaves it
  // where it is for the next state to take. False when the sink stopped.
  bool Step(std::u16string_view text, size_t& i) {
    const size_t n = text.size();
    const char16_t c = text[i];
    switch (fState) {
    case sData: {
      // Foreign content is read by the states, the loop keeps HTML's rules.
      if (fFast && fTok.fForeign.empty()) return DataAndTags(text, i);
      const size_t k = rtl::FindAny(text, i, u'<', u'>');
      if (k == n) {
        i = n;
      } else if (text[k] == u'>') {
        i = k + 1;
        return ReportError(k, u"\">\" Symbol is ignored");
      } else {
        fState = sTagOpen;
        i = k + 1;
      }
      return true;
    }
    case sTagOpen: {
      const TState next = tagsyntax::IsAsciiLetter(c) ? sTagName
                          : c == u'/'                 ? sEndTagOpen
                          : c == u'!'                 ? sMarkupOpen
                          : c == u'?'                 ? sBogusComment
                                                      : sData;
      if (next == sData) {
        fState = sData;  // the "<" is text
        return true;
      }
      if (!TextBefore(i, 1)) return false;
      if (next == sTagName) Restart(i, 0);  // the "<" is the tag's bracket
      fState = next;
      ++i;
      return true;
    }
    case sEndTagOpen:
      if (tagsyntax::IsAsciiLetter(c)) {
        Restart(i, 1);  // the tag's text begins with its "/"
        fState = sTagName;
        ++i;
      } else {
        fState = sBogusComment;
      }
      return true;
    case sMarkupOpen:
    case sMarkupDash:
      if (c == u'-') {
        fState = fState == sMarkupOpen ? sMarkupDash : sCommentStart;
        ++i;
      } else if (c == u'[' && fState == sMarkupOpen && InForeign()) {
        fState = sCdataOpen;
        fMatch = 1;
        ++i;
      } else {
        fState = sBogusComment;
      }
      return true;
    case sCdataOpen:
    case sCdata:
    case sCdataBracket:
    case sCdataEnd: return CdataCharacter(text, i);
    case sBogusComment: {
      const size_t k = rtl::FindAny(text, i, u'>');
      if (k == n) {
        i = n;
        return true;
      }
      i = k + 1;
      return FinishComment(k);
    }
    case sCommentStart:
    case sCommentStartDash:
      if (c == u'>') {
        ++i;
        return FinishComment(i - 1);
      }
      if (c == u'-') {
        fState = fState == sCommentStart ? sCommentStartDash : sCommentEnd;
        ++i;
      } else {
        fState = sComment;
      }
      return true;
    case sComment: {
      const size_t k = rtl::FindAny(text, i, u'-');
      i = k == n ? n : k + 1;
      if (k < n) fState = sCommentEndDash;
      return true;
    }
    case sCommentEndDash:
      if (c == u'-') {
        fState = sCommentEnd;
        ++i;
      } else {
        fState = sComment;
      }
      return true;
    case sCommentEnd:
    case sCommentEndBang:
      if (c == u'>') {
        ++i;
        return FinishComment(i - 1);
      }
      if (c == u'-') {
        fState = fState == sCommentEnd ? sCommentEnd : sCommentEndDash;
        ++i;
      } else if (c == u'!' && fState == sCommentEnd) {
        fState = sCommentEndBang;
        ++i;
      } else {
        fState = sComment;
      }
      return true;
    case sTagName:
    case sAttrName:
    case sAttrValueUnquoted:
    case sAttrValueDouble:
    case sAttrValueSingle:
    case sBeforeAttrName:
    case sAfterAttrName:
    case sBeforeAttrValue:
    case sAfterAttrValue:
    case sSelfClosing: return TagRun(text, i);
    case sScript:
    case sRawText: {
      const size_t k = rtl::FindAny(text, i, u'<');
      i = k == n ? n : k + 1;
      if (k < n) fState = fState == sScript ? sScriptLt : sRawLt;
      return true;
    }
    case sPlainText: i = n; return true;
    default: return ScriptOrRawCharacter(c, i);
    }
  }

  // The states of a CDATA section, apart: pages seldom hold one.
  [[gnu::noinline]] bool CdataCharacter(std::u16string_view text, size_t& i) {
    const size_t n = text.size();
    const char16_t c = text[i];
    switch (fState) {
    case sCdataOpen:
      if (c != htmltokenizer::kCdataOpen[fMatch]) {
        fState = sBogusComment;  // which takes this character
        return true;
      }
      ++i;
      if (++fMatch == htmltokenizer::kCdataOpen.size()) fState = sCdata;
      return true;
    case sCdata: {
      const size_t k = rtl::FindAny(text, i, u']');
      i = k == n ? n : k + 1;
      if (k < n) fState = sCdataBracket;
      return true;
    }
    case sCdataBracket:
    case sCdataEnd:
      if (c == u'>' && fState == sCdataEnd) {
        ++i;
        return FinishComment(i - 1);
      }
      if (c == u']') {
        fState = sCdataEnd;
        ++i;
      } else {
        fState = sCdata;
      }
      return true;
    default: assert(false); return true;
    }
  }

  // Plain text and the tags that make most of a page, in one loop, while
  // their elements are left to be made later: nobody hears them, so nothing
  // sees the steps between. What this loop does not take is left to the
  // states, in the state it begins in.
  bool DataAndTags(std::u16string_view text, size_t& i) {
    const size_t n = text.size();
    const char16_t* p = text.data();
    TSink& sink = fSink;
    // The entries of the elements read go to the list a run at a time, and
    // before anything else may look at it.
    constexpr size_t kHeld = 64;
    void* held[kHeld];
    size_t count = 0;
    const auto hand = [&] {
      sink.AddDeferredEntries(held, count);
      count = 0;
    };
    size_t start = fTok.fStart;
    size_t at = i;
    // The tag that ends the loop by opening something.
    std::uint8_t opens = 0;
    std::u16string_view opener;
    for (;;) {
      if (count > kHeld - 2) hand();
      // A tag often follows a tag.
      const size_t lt = at < n && p[at] == u'<' ? at : rtl::FindAny(text, at, u'<', u'>');
      if (lt == n) {
        at = n;
        break;
      }
      if (p[lt] == u'>') {
        at = lt + 1;
        if (!fSink.HearsErrors()) continue;
        hand();
        i = at;
        fTok.fStart = start;
        return ReportError(lt, u"\">\" Symbol is ignored");
      }
      // A tag's text begins at its first letter, or at the "/" of an end tag.
      const size_t tag = lt + 1;
      const size_t letter = tag < n && p[tag] == u'/' ? tag + 1 : tag;
      if (letter == n || !tagsyntax::IsAsciiLetter(p[letter])) {
        at = tag;
        fState = sTagOpen;
        break;
      }
      if (lt > start) {
        void* const entry = sink.DeferredEntry(TDeferredKind::Text, start, lt - start);
        if (entry == nullptr) {
          at = tag;
          fState = sTagOpen;
          break;
        }
        held[count++] = entry;
      }
      size_t stop = letter + 1;
      while (stop < n && !tagsyntax::IsRunStop(p[stop])) ++stop;
      size_t end = stop;
      if (end < n && p[end] != u'>') {
        end =
            tagsyntax::IsBlank(p[end]) || p[end] == u'/' ? tagsyntax::AttributesEnd(p, n, end) : n;
      }
      void* const entry = end == n ? nullptr : sink.DeferredTagEntry(tag, end - tag);
      if (entry == nullptr) {
        // The rest of the tag is read by its states, from the end of its name.
        hand();
        fTok.fStart = tag;
        fState = sTagName;
        i = stop;
        if (stop == n) return true;
        if (!TagRunApart(text, i)) return false;
        if (fState != sData || !fFast || !fTok.fForeign.empty()) return true;
        start = fTok.fStart;
        at = i;
        continue;
      }
      held[count++] = entry;
      start = end + 1;
      at = start;
      opens = htmltokenizer::RawKindOf(std::u16string_view(p + tag, stop - tag));
      if (opens != 0) {
        opener = std::u16string_view(p + tag, end - tag);
        break;
      }
    }
    hand();
    i = at;
    fTok.fStart = start;
    if (opens != 0) AfterHtmlTag(opens, opener);
    return true;
  }

  // TagRun for the loop of DataAndTags, out of line: inside, it would cost
  // the loop registers.
  [[gnu::noinline]] bool TagRunApart(std::u16string_view text, size_t& i) {
    return TagRun(text, i);
  }

  // The states of a tag, from the character at i to the tag's end or the
  // text's, without a return to the driver for each character that matters.
  bool TagRun(std::u16string_view text, size_t& i) {
    const size_t n = text.size();
    while (i < n) {
      switch (fState) {
      case sTagName:
      case sAttrName:
      case sAttrValueUnquoted:
        // Names and unquoted values are mostly ordinary characters.
        while (i < n && !tagsyntax::IsRunStop(text[i])) ++i;
        if (i == n) return true;
        // The name ends at a blank, "/" or ">"; any other stop is a part of it.
        if (fState == sTagName && tagsyntax::EndsName(text[i])) {
          fNameLength = Pending(i);
        }
        break;
      case sAttrValueDouble:
      case sAttrValueSingle: {
        const size_t k = rtl::FindAny(text, i, fState == sAttrValueDouble ? u'"' : u'\'');
        i = k == n ? n : k + 1;
        if (k < n) fState = sAfterAttrValue;
        continue;
      }
      default: break;
      }
      const char16_t c = text[i];
      if (c == u'>') return FinishTag(i++);
      if (!TagCharacter(c, i)) return false;
    }
    return true;
  }

  // The states of a tag but its quoted values, at a character that matters
  // other than ">".
  bool TagCharacter(char16_t c, size_t& i) {
    if (c == u'<') {
      const size_t at = i++;
      if (fState == sBeforeAttrName || fState == sAfterAttrName) fState = sAttrName;
      if (fState == sBeforeAttrValue || fState == sAfterAttrValue || fState == sSelfClosing) {
        fState = fState == sBeforeAttrValue ? sAttrValueUnquoted : sAttrName;
      }
      return ReportError(at, u"\"<\" Symbol is ignored");
    }
    const bool blank = tagsyntax::IsBlank(c);
    switch (fState) {
    case sTagName:
      if (blank) fState = sBeforeAttrName;
      if (c == u'/') fState = sSelfClosing;
      break;  // any other stop is part of the name
    case sBeforeAttrName:
      if (blank) break;
      if (c == u'/') {
        fState = sSelfClosing;
        break;
      }
      fState = sAttrName;  // an "=" that begins a name is part of it
      break;
    case sAttrName:
      if (blank) fState = sAfterAttrName;
      if (c == u'/') fState = sSelfClosing;
      if (c == u'=') fState = sBeforeAttrValue;
      break;  // quotes are part of the name
    case sAfterAttrName:
      if (blank) break;
      if (c == u'/') {
        fState = sSelfClosing;
      } else if (c == u'=') {
        fState = sBeforeAttrValue;
      } else {
        fState = sAttrName;
        return true;  // the next attribute's first character, taken there
      }
      break;
    case sBeforeAttrValue:
      if (blank) break;
      if (c == u'"') {
        fState = sAttrValueDouble;
      } else if (c == u'\'') {
        fState = sAttrValueSingle;
      } else {
        fState = sAttrValueUnquoted;
        return true;
      }
      break;
    case sAttrValueUnquoted:
      if (blank) fState = sBeforeAttrName;
      break;  // "=", quotes and "/" are part of the value
    case sAfterAttrValue:
    case sSelfClosing:
      if (blank) {
        fState = sBeforeAttrName;
      } else if (c == u'/') {
        fState = sSelfClosing;
      } else {
        fState = sBeforeAttrName;
        return true;
      }
      break;
    default: assert(false);
    }
    ++i;
    return true;
  }

  // The states inside a script or a raw-text element past its first "<".
  bool ScriptOrRawCharacter(char16_t c, size_t& i) {
    switch (fState) {
    case sScriptLt:
      if (c == u'/') {
        fState = sScriptEndTagOpen;
        fMatch = 0;
      } else if (c == u'!') {
        fState = sScriptEscapeStart;
      } else {
        fState = sScript;
        return true;
      }
      break;
    case sScriptEndTagOpen:
    case sScriptEscapedEndTagOpen:
    case sRawEndTagOpen: {
      const std::u16string_view name =
          htmltokenizer::kRawNames[(fState == sRawEndTagOpen ? fRaw : htmltokenizer::kRawScript) -
                                   1];
      const TState back = fState == sScriptEndTagOpen          ? sScript
                          : fState == sScriptEscapedEndTagOpen ? sScriptEscaped
                                                               : sRawText;
      if (fMatch < name.size()) {
        if (tagsyntax::LowerAscii(c) != name[fMatch]) {
          fState = back;
          return true;
        }
        ++fMatch;
        break;
      }
      if (!(tagsyntax::IsBlank(c) || c == u'/' || c == u'>')) {
        fState = back;
        return true;
      }
      return FinishContent(i, name.size());
    }
    case sScriptEscapeStart:
    case sScriptEscapeStartDash:
      if (c != u'-') {
        fState = sScript;
        return true;
      }
      fState = fState == sScriptEscapeStart ? sScriptEscapeStartDash : sScriptEscapedDashDash;
      break;
    case sScriptEscaped:
    case sScriptEscapedDash:
    case sScriptEscapedDashDash: return EscapedCharacter(c, i, sScriptEscaped);
    case sScriptEscapedLt:
      if (c == u'/') {
        fState = sScriptEscapedEndTagOpen;
        fMatch = 0;
      } else if (tagsyntax::IsAsciiLetter(c)) {
        fState = sScriptDoubleEscapeStart;
        fMatch = 0;
        return true;
      } else {
        fState = sScriptEscaped;
        return true;
      }
      break;
    case sScriptDoubleEscapeStart:
    case sScriptDoubleEscapeEnd: {
      const bool start = fState == sScriptDoubleEscapeStart;
      if (tagsyntax::IsBlank(c) || c == u'/' || c == u'>') {
        const bool script = fMatch == 6;
        fState = start == script ? sScriptDoubleEscaped : sScriptEscaped;
      } else if (tagsyntax::IsAsciiLetter(c)) {
        fMatch = fMatch < 6 && tagsyntax::LowerAscii(c) == htmltokenizer::kRawNames[0][fMatch]
                     ? std::uint8_t(fMatch + 1)
                     : htmltokenizer::kNoMatch;
      } else {
        fState = start ? sScriptEscaped : sScriptDoubleEscaped;
        return true;
      }
      break;
    }
    case sScriptDoubleEscaped:
    case sScriptDoubleEscapedDash:
    case sScriptDoubleEscapedDashDash: return EscapedCharacter(c, i, sScriptDoubleEscaped);
    case sScriptDoubleEscapedLt:
      if (c == u'/') {
        fState = sScriptDoubleEscapeEnd;
        fMatch = 0;
      } else {
        fState = sScriptDoubleEscaped;
        return true;
      }
      break;
    case sRawLt:
      if (c == u'/') {
        fState = sRawEndTagOpen;
        fMatch = 0;
      } else {
        fState = sRawText;
        return true;
      }
      break;
    default: assert(false);
    }
    ++i;
    return true;
  }

  // The escaped and the double-escaped states of a script run alike: family
  // is the first of the four, which follow one another (the text, "-", "--",
  // "<").
  bool EscapedCharacter(char16_t c, size_t& i, TState family) {
    const TState dash = TState(family + 1), dashDash = TState(family + 2);
    if (c == u'-') {
      fState = fState == family ? dash : dashDash;
    } else if (c == u'<') {
      fState = TState(family + 3);
    } else if (c == u'>' && fState == dashDash) {
      fState = sScript;
    } else if (fState == family) {
      // Nothing in the run up to the next "-" or "<" matters.
      i = rtl::FindAny(fText, i, u'-', u'<');
      return true;
    } else {
      fState = family;
    }
    ++i;
    return true;
  }

  // The end tag of a script or raw-text element is recognised at i, after
  // "</" and a name of nameLength letters: the content before it becomes
  // an element, and the end tag is read on as a tag from the character at i.
  bool FinishContent(size_t i, size_t nameLength) {
    const size_t content = Pending(i) - 2 - nameLength;
    if (InScript()) {
      if (!FinishCollected(TDeferredKind::Script, content)) return false;
    } else if (content > 0 && !FinishCollected(TDeferredKind::Text, content)) {
      return false;
    }
    Restart(i, 1 + nameLength);  // "/" and the name; the "<" is the tag's bracket
    fState = sTagName;
    fRaw = 0;
    return true;
  }

  // A comment or declaration that ends with the ">" at i.
  bool FinishComment(size_t i) {
    const size_t length = Pending(i) + 1;
    if (Deferred(TDeferredKind::Text, length)) {
      Restart(i + 1, 0);
      fState = sData;
      return true;
    }
    TPiece comment = Piece(length);
    Restart(i + 1, 0);
    fState = sData;
    return FinishPlainText(std::move(comment));
  }

  // The ">" at i ends a tag.
  bool FinishTag(size_t i) {
    const size_t start = fTok.fStart;
    if (!fFast || !fSink.AddDeferred(TDeferredKind::Tag, start, i - start)) {
      return FinishMadeTag(i);
    }
    // The whole tag lies in this chunk, and so does the end of its name.
    fTok.fStart = i + 1;
    fState = sData;
    AfterTag(fText.substr(start, std::min(fNameLength, i - start)), fText.substr(start, i - start));
    return true;
  }

  // Out of line, away from the loads that leave their elements for later.
  [[gnu::noinline]] bool FinishMadeTag(size_t i) {
    TPiece piece = InBrackets(i);
    Restart(i + 1, 0);
    fState = sData;
    // The sink may have renamed the tag: its name now decides. The text
    // stays for its attributes, read after the sink.
    std::u16string_view name;
    if (!TellTag(piece, name)) return false;
    AfterTag(name, piece.Text);
    return true;
  }
  // Apart, so that the compiler does not take the sink's release of its
  // reference for the last one.
  [[gnu::noinline]] bool TellTag(const TPiece& piece, std::u16string_view& name) {
    return fSink.Tag(piece.Source, piece.Text, name);
  }

  // What the tag of that name and text (without brackets) does: a start tag
  // may open a raw-text element or foreign content, and in foreign content
  // any tag may open or close foreign elements.
  void AfterTag(std::u16string_view name, std::u16string_view text) {
    if (fTok.fForeign.empty()) {
      AfterHtmlTag(name, text);
    } else {
      ForeignTag(name, text);
    }
  }
  // The same outside foreign content.
  void AfterHtmlTag(std::u16string_view name, std::u16string_view text) {
    const std::uint8_t kind = htmltokenizer::RawKindOf(name);
    if (kind != 0) AfterHtmlTag(kind, text);
  }
  void AfterHtmlTag(std::uint8_t kind, std::u16string_view text) {
    if (kind >= htmltokenizer::kOpensSvg) {
      OpenForeign(kind, text);
    } else {
      OpenRaw(kind);
    }
  }

  // The raw-text element of that kind opens.
  void OpenRaw(std::uint8_t kind) {
    fRaw = kind;
    fState = kind == htmltokenizer::kRawScript      ? sScript
             : kind == htmltokenizer::kRawPlainText ? sPlainText
                                                    : sRawText;
  }

  static constexpr std::size_t kForeignReach = 512;

  // Whether the element open last is foreign, as "<![CDATA[" needs.
  bool InForeign() const { return !fTok.fForeign.empty() && fTok.fForeign.back().HtmlOpen == 0; }

  // A tag read while foreign elements are open. Out of line: pages seldom
  // hold foreign content.
  [[gnu::noinline]] void ForeignTag(std::u16string_view name, std::u16string_view text) {
    using namespace htmltokenizer;
    auto& open = fTok.fForeign;
    const bool end = !name.empty() && name[0] == u'/';
    if (end) name.remove_prefix(1);
    const TForeignKind kind = open.back().Kind;
    if (open.back().HtmlOpen > 0) {
      HtmlTag(name, text, end);
      return;
    }
    if (!end) {
      if (kind == fkSvgHtmlPoint || kind == fkAnnotationXmlHtml ||
          (kind == fkMathText && !rtl::SameTextAscii(name, u"mglyph") &&
           !rtl::SameTextAscii(name, u"malignmark")) ||
          (kind == fkAnnotationXml && rtl::SameTextAscii(name, u"svg"))) {
        HtmlTag(name, text, false);
        return;
      }
      if (IsBreakout(name) || (rtl::SameTextAscii(name, u"font") && HasFontLook(text))) {
        LeaveForeign();
        AfterTag(name, text);
        return;
      }
      if (!ReadAttributes(text, [](auto, auto) {})) OpenForeignChild(name, text, kind);
      return;
    }
    if (rtl::SameTextAscii(name, u"br") || rtl::SameTextAscii(name, u"p")) {
      LeaveForeign();
      return;
    }
    // The foreign element of that name opened last, unless an HTML element
    // stands between; looked for among the last kForeignReach only, so that
    // a page of end tags in deep foreign content takes linear time.
    std::size_t k = open.size();
    bool special = false;
    while (k-- > 0) {
      if (rtl::SameTextAscii(ForeignName(k), name)) {
        CloseForeign(k);
        return;
      }
      special = special || (open[k].Kind != fkSvg && open[k].Kind != fkMath);
      if (k == 0 || open[k - 1].HtmlOpen > 0) break;
      if (open.size() - k == kForeignReach) return;
    }
    // It may name an HTML element around the foreign ones, which an
    // integration point hides.
    if (!special && MayBeAround(name)) CloseForeign(k);
  }

  // Whether an HTML element of that name may stand around foreign content
  // and close it by its end tag: not BODY or HTML, which close nothing, nor
  // one whose content is text or that has none, nor one of SVG's and
  // MathML's own.
  static bool MayBeAround(std::u16string_view name) {
    static constexpr std::u16string_view kNever[] = {
        u"body",   u"html",      u"svg",   u"math",           u"mi",   u"mo",
        u"mn",     u"ms",        u"mtext", u"annotation-xml", u"desc", u"foreignobject",
        u"mglyph", u"malignmark"};
    for (const std::u16string_view never : kNever) {
      if (rtl::SameTextAscii(name, never)) return false;
    }
    const std::uint8_t kind = htmltokenizer::RawKindOf(name);
    return (kind == 0 || kind >= htmltokenizer::kOpensSvg) && !htmltokenizer::IsVoid(name);
  }

  // A tag read by HTML's rules inside a foreign element: an HTML element
  // opens or closes in it, or foreign content opens anew.
  void HtmlTag(std::u16string_view name, std::u16string_view text, bool end) {
    htmltokenizer::TForeignElement& around = fTok.fForeign.back();
    if (end) {
      // Even one of the foreign element around: the HTML elements hide it.
      if (around.HtmlOpen > 0) --around.HtmlOpen;
      return;
    }
    const std::uint8_t kind = htmltokenizer::RawKindOf(name);
    if (kind >= htmltokenizer::kOpensSvg) {
      OpenForeign(kind, text);
      return;
    }
    if (!htmltokenizer::IsVoid(name)) ++around.HtmlOpen;
    if (kind != 0) OpenRaw(kind);
  }

  // A start tag of "svg" or "math" read by HTML's rules. Out of line, as
  // ForeignTag.
  [[gnu::noinline]] void OpenForeign(std::uint8_t kind, std::u16string_view text) {
    if (htmltokenizer::ReadAttributes(text, [](auto, auto) {})) return;  // closed at once
    const bool svg = kind == htmltokenizer::kOpensSvg;
    PushForeign(svg ? u"svg" : u"math", svg ? htmltokenizer::fkSvg : htmltokenizer::fkMath);
  }

  // A start tag read by the rules of foreign content, in an element of that
  // kind, opens an element of its namespace.
  void OpenForeignChild(std::u16string_view name, std::u16string_view text,
                        htmltokenizer::TForeignKind around) {
    using namespace htmltokenizer;
    const auto named = [name](std::u16string_view known) {
      return rtl::SameTextAscii(name, known);
    };
    if (around == fkSvg || around == fkSvgHtmlPoint) {
      PushForeign(name, named(u"foreignobject") || named(u"desc") || named(u"title")
                            ? fkSvgHtmlPoint
                            : fkSvg);
    } else if (named(u"mi") || named(u"mo") || named(u"mn") || named(u"ms") || named(u"mtext")) {
      PushForeign(name, fkMathText);
    } else if (named(u"annotation-xml")) {
      PushForeign(name, HasHtmlEncoding(text) ? fkAnnotationXmlHtml : fkAnnotationXml);
    } else {
      PushForeign(name, fkMath);
    }
  }

  void PushForeign(std::u16string_view name, htmltokenizer::TForeignKind kind) {
    String& names = fTok.fForeignNames;
    fTok.fForeign.push_back({names.size(), kind, 0});
    for (const char16_t c : name) names += tagsyntax::LowerAscii(c);
  }

  // The foreign element at k closes, and those opened after it.
  void CloseForeign(std::size_t k) {
    fTok.fForeignNames.resize(fTok.fForeign[k].NameAt);
    fTok.fForeign.resize(k);
  }

  // The foreign elements close down to an integration point or an HTML
  // element.
  void LeaveForeign() {
    auto& open = fTok.fForeign;
    while (!open.empty() && open.back().HtmlOpen == 0 &&
           !htmltokenizer::IsIntegrationPoint(open.back().Kind)) {
      CloseForeign(open.size() - 1);
    }
  }

  std::u16string_view ForeignName(std::size_t k) const {
    const auto& open = fTok.fForeign;
    const std::size_t end = k + 1 < open.size() ? open[k + 1].NameAt : fTok.fForeignNames.size();
    return std::u16string_view(fTok.fForeignNames).substr(open[k].NameAt, end - open[k].NameAt);
  }

  // Whether a FONT tag's text has an attribute that makes it HTML's.
  static bool HasFontLook(std::u16string_view text) {
    bool look = false;
    htmltokenizer::ReadAttributes(text, [&look](std::u16string_view name, std::u16string_view) {
      look = look || rtl::SameTextAscii(name, u"color") || rtl::SameTextAscii(name, u"face") ||
             rtl::SameTextAscii(name, u"size");
    });
    return look;
  }

  // Whether an ANNOTATION-XML tag's first ENCODING names HTML.
  static bool HasHtmlEncoding(std::u16string_view text) {
    bool seen = false, html = false;
    htmltokenizer::ReadAttributes(text, [&](std::u16string_view name, std::u16string_view value) {
      if (seen || !rtl::SameTextAscii(name, u"encoding")) return;
      seen = true;
      const String decoded = DecodeCharacterReferences(value);
      html = rtl::SameTextAscii(decoded, u"text/html") ||
             rtl::SameTextAscii(decoded, u"application/xhtml+xml");
    });
    return html;
  }

  // The first length characters collected become an element of that kind.
  bool FinishCollected(TObjectsList::TDeferredKind kind, size_t length) {
    if (Deferred(kind, length)) return true;
    return FinishMade(kind, length);
  }
  // Away from the loads that leave their elements for later, which seldom make one.
  [[gnu::noinline]] bool FinishMade(TObjectsList::TDeferredKind kind, size_t length) {
    return kind == TDeferredKind::Script ? FinishScript(Piece(length))
                                         : FinishPlainText(Piece(length));
  }

  bool FinishScript(TPiece text) { return fSink.Script(std::move(text.Source), text.Text); }
  bool FinishPlainText(TPiece text) { return fSink.Text(std::move(text.Source), text.Text); }

  // Whether the first length characters collected are left as an element of
  // that kind, to be made when somebody asks for it: as they can be when
  // nobody hears its event and they lie in this chunk, in a load from one
  // text.
  bool Deferred(TObjectsList::TDeferredKind kind, size_t length) {
    return fFast && fSink.AddDeferred(kind, fTok.fStart, length);
  }
  bool CanDefer() const { return fTok.fDeferring && fTok.fCarry.empty() && !fSink.HearsElements(); }

  bool ReportError(size_t index, std::u16string_view what) {
    if (!fSink.HearsErrors()) return true;
    const bool go = fSink.Error(index, what);
    // The sink may have begun to hear the elements.
    fFast = CanDefer();
    return go;
  }

  THTMLTokenizer& fTok;
  TSink& fSink;
  const std::u16string_view fText;
  TState fState;
  std::uint8_t fMatch;
  std::uint8_t fRaw;
  // Whether the elements are left to be made later, as they can be when
  // nobody hears their events and they lie in this chunk, in a load from
  // one text.
  bool fFast;
  // The length of the name of the tag being read, once its end was seen.
  size_t fNameLength = 0;
};
