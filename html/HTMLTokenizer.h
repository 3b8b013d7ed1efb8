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
// far as it decides where text, tags, comments and CDATA begin and end: the
// elements the tree builder has open are followed as TTreeShape says (the
// HTML ones around and inside foreign content included), from the first
// "svg" or "math" start tag on. A start tag read by HTML's rules opens what
// it opens in HTML; in foreign content, no element holds raw text, "/>"
// closes the element it opens, and "<![CDATA[" runs to "]]>" as long as the
// element open last is foreign. An end tag closes the foreign element of its
// name opened last (and all opened after it) when no HTML element stands
// between, and is otherwise read by HTML's rules for the HTML elements open:
// "</div>" inside SVG closes it only when a DIV is open around it. The start
// tags B, BIG, BLOCKQUOTE, BODY, BR, CENTER, CODE, DD, DIV, DL, DT, EM, EMBED,
// H1-H6, HEAD, HR, I, IMG, LI, LISTING, MENU, META, NOBR, OL, P, PRE, RUBY, S,
// SMALL, SPAN, STRONG, STRIKE, SUB, SUP, TABLE, TT, U, UL, VAR and a FONT with
// COLOR, FACE or SIZE, and the end tags of BR and P, close the foreign
// elements down to an integration point (or all) and are read by HTML's
// rules. HTML's rules read every start tag in SVG's FOREIGNOBJECT, DESC and
// TITLE and in a MathML ANNOTATION-XML whose ENCODING is "text/html" or
// "application/xhtml+xml", every start tag in MathML's MI, MO, MN, MS and
// MTEXT but MGLYPH and MALIGNMARK, and an SVG start tag in any ANNOTATION-XML.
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

#include "html/ElementList.h"
#include "html/HTMLObjs.h"
#include "html/TagSyntax.h"
#include "html/TreeShape.h"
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

// The sink of a second reading of a part of a page, for the shape alone:
// it takes every tag, in order, and leaves the rest.
class TShapeReader {
public:
  explicit TShapeReader(TTreeShape& Shape) : fShape(Shape) {}
  bool HearsElements() const { return false; }
  bool HearsErrors() const { return false; }
  bool Text(TSharedText, std::u16string_view Text) {
    if (fShape.WantsText()) fShape.Text(Text);
    return true;
  }
  bool Script(TSharedText, std::u16string_view) { return true; }
  bool Tag(TSharedText, std::u16string_view Text, std::u16string_view& Name) {
    Name = tagsyntax::NameIn(Text);
    fShape.Tag(Name, Text);
    return true;
  }
  bool Error(std::size_t, std::u16string_view) { return true; }
  void DeferFrom(const TSharedText& Source) { fText = Source.View(); }
  bool AddDeferred(TObjectsList::TDeferredKind Kind, std::size_t Offset, std::size_t Length) {
    if (Kind == TObjectsList::TDeferredKind::Tag) {
      Read(Offset, Length);
    } else if (Kind == TObjectsList::TDeferredKind::Text && fShape.WantsText()) {
      fShape.Text(fText.substr(Offset, Length));
    }
    return true;
  }
  void* DeferredEntry(TObjectsList::TDeferredKind Kind, std::size_t Offset, std::size_t Length) {
    AddDeferred(Kind, Offset, Length);
    return this;
  }
  void* DeferredTagEntry(std::size_t Offset, std::size_t Length) {
    Read(Offset, Length);
    return this;
  }
  void AddDeferredEntries(void* const*, std::size_t) {}

private:
  void Read(std::size_t Offset, std::size_t Length) {
    const std::u16string_view text = fText.substr(Offset, Length);
    fShape.Tag(tagsyntax::NameIn(text), text);
  }
  TTreeShape& fShape;
  std::u16string_view fText;
};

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
    fShape.Clear();
    fTracking = false;
    fShapeAt = 0;
    fShapeChunks.clear();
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
    if (!fTracking && !fDeferring) fShapeChunks.push_back(fChunk);
    bool read;
    {
      TRun run(*this);
      read = run.Run();
    }
    fStopped = !read;
    return read;
  }
  // Reads only From..To of Text, as if what lies before From had been read
  // and had left the tokenizer between two elements; what is still being
  // collected at To is let go. For reading a part of a page a second time.
  void ReadRange(const TSharedText& Text, std::size_t From, std::size_t To) {
    Begin();
    fDeferring = true;
    fChunk = Text;
    fChunkText = fChunk.View().substr(0, To);
    fStart = From;
    fSink.DeferFrom(fChunk);
    {
      TRun run(*this);
      run.Run(From);
    }
    fChunkText = {};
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
  // The elements open as the tree builder has them, followed only while
  // foreign content may be open. Outside it the shape stands as it stood
  // at fShapeAt of the first of fShapeChunks (the chunks fed since; an
  // input of one chunk keeps it anyway), and those are read again for it
  // when an SVG or MathML element opens.
  TTreeShape fShape;
  bool fTracking = false;
  std::size_t fShapeAt = 0;
  std::vector<TSharedText> fShapeChunks;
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
  [[gnu::flatten]] bool Run(size_t from = 0) {
    const std::u16string_view text = fText;
    const size_t n = text.size();
    size_t i = from;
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
      if (fFast && !fTok.fShape.ForeignOpen()) return DataAndTags(text, i);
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
    LeaveShapeAt(i);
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
        if (fState != sData || !fFast || fTok.fShape.ForeignOpen()) return true;
        // It may have opened and closed foreign content ("<svg/>").
        LeaveShapeAt(i);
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
    if (opens != 0) AfterOpener(opens, opener, opener.data() - p - 1);
    return true;
  }

  // Every tag before i is known to the shape; those from here on, in the
  // loop of DataAndTags, are not.
  void LeaveShapeAt(size_t i) {
    if (!fTok.fTracking) return;
    fTok.fTracking = false;
    fTok.fShapeAt = i;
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
    ShapeText(length);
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
    AfterTag(fText.substr(start, std::min(fNameLength, i - start)), fText.substr(start, i - start),
             std::ptrdiff_t(start) - 1, i + 1);
    return true;
  }

  // Out of line, away from the loads that leave their elements for later.
  [[gnu::noinline]] bool FinishMadeTag(size_t i) {
    // Where its "<" stands, for a shape that reads it again: before this
    // chunk when the tag began in one before.
    const std::ptrdiff_t lt = std::ptrdiff_t(i) - std::ptrdiff_t(Pending(i)) - 1;
    TPiece piece = InBrackets(i);
    Restart(i + 1, 0);
    fState = sData;
    // The sink may have renamed the tag: its name now decides. The text
    // stays for its attributes, read after the sink.
    std::u16string_view name;
    if (!TellTag(piece, name)) return false;
    AfterTag(name, piece.Text, lt, i + 1);
    return true;
  }
  // Apart, so that the compiler does not take the sink's release of its
  // reference for the last one.
  [[gnu::noinline]] bool TellTag(const TPiece& piece, std::u16string_view& name) {
    return fSink.Tag(piece.Source, piece.Text, name);
  }

  // What the tag of that name and text (without brackets), whose "<" stands
  // at lt, does: a start tag may open a raw-text element, and the shape
  // follows the elements open while foreign content may be open.
  void AfterTag(std::u16string_view name, std::u16string_view text, std::ptrdiff_t lt, size_t end) {
    if (!fTok.fTracking) {
      const std::uint8_t kind = htmltokenizer::RawKindOf(name);
      if (kind < htmltokenizer::kOpensSvg) {
        if (kind != 0) OpenRaw(kind);
        return;
      }
      CatchUp(lt);
    }
    const std::uint8_t raw = fTok.fShape.Tag(name, text);
    if (raw != 0) OpenRaw(raw);
    // The loop of DataAndTags notes for itself where the shape stands.
    if (!fTok.fDeferring && !fTok.fShape.ForeignOpen()) {
      fTok.fTracking = false;
      fTok.fShapeAt = end;
      fTok.fShapeChunks.assign(1, fTok.fChunk);
    }
  }
  // A start tag read while nobody follows the shape that opens something,
  // in an input of one chunk.
  void AfterOpener(std::uint8_t kind, std::u16string_view text, size_t lt) {
    assert(!fTok.fTracking);
    if (kind < htmltokenizer::kOpensSvg) {
      OpenRaw(kind);
      return;
    }
    CatchUp(std::ptrdiff_t(lt));
    const std::uint8_t raw = fTok.fShape.Tag(tagsyntax::NameIn(text), text);
    if (raw != 0) OpenRaw(raw);
  }

  // The shape sees the first length characters collected, plain text, when
  // they may matter to it.
  void ShapeText(size_t length) {
    if (fTok.fTracking && fTok.fShape.WantsText()) ShapeTextApart(length);
  }
  [[gnu::noinline]] void ShapeTextApart(size_t length) { fTok.fShape.Text(Piece(length).Text); }

  // The raw-text element of that kind opens.
  void OpenRaw(std::uint8_t kind) {
    fRaw = kind;
    fState = kind == htmltokenizer::kRawScript      ? sScript
             : kind == htmltokenizer::kRawPlainText ? sPlainText
                                                    : sRawText;
  }

  // Whether the element open last is foreign, as "<![CDATA[" needs.
  bool InForeign() const { return fTok.fShape.InForeign(); }

  // The shape learns the tags read since it stood, up to the one whose "<"
  // stands at end in this chunk, and follows every tag from there on. Out
  // of line: pages seldom hold foreign content.
  [[gnu::noinline]] void CatchUp(std::ptrdiff_t end) {
    htmltokenizer::TShapeReader reader(fTok.fShape);
    THTMLTokenizer<htmltokenizer::TShapeReader> again(reader);
    if (fTok.fDeferring) {
      again.ReadRange(fTok.fChunk, fTok.fShapeAt, std::size_t(end));
    } else {
      // The chunks since, joined, up to the "<".
      auto& chunks = fTok.fShapeChunks;
      String joined;
      for (std::size_t k = 0; k + 1 < chunks.size(); ++k) joined += chunks[k].View();
      joined += fText;
      joined.resize(std::size_t(std::ptrdiff_t(joined.size() - fText.size()) + end));
      chunks.clear();
      const std::size_t from = std::min(fTok.fShapeAt, joined.size());
      const std::size_t to = joined.size();
      again.ReadRange(TSharedText(std::move(joined)), from, to);
    }
    fTok.fTracking = true;
  }

  // The first length characters collected become an element of that kind.
  bool FinishCollected(TObjectsList::TDeferredKind kind, size_t length) {
    if (kind == TDeferredKind::Text) ShapeText(length);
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
