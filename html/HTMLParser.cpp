#include "html/HTMLParser.h"

#include <algorithm>
#include <cassert>

#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Scan.h"

using rtl::String;

namespace {

// The parse state survives between chunks as one 32-bit word; only this view
// shifts or masks it.
class TParseState {
public:
  enum TTagPhase : std::uint8_t {
    tpNone = 0,
    tpTagName = 1,
    tpAfterTag = 2,
    tpAttrName = 3,
    tpAttrValue = 6
  };

  explicit TParseState(std::uint32_t& word) : fWord(word) {}

  bool InTag() const { return fWord & kInTag; }
  bool InScript() const { return fWord & kInScript; }
  bool InComment() const { return fWord & kInComment; }
  bool ScriptCommentLine() const { return fWord & kScriptCommentLine; }
  bool InQuote() const { return fWord & kInQuote; }
  bool InBlockComment() const { return fWord & kInBlockComment; }
  char16_t QuoteChar() const { return char16_t((fWord >> 16) & 0xFF); }
  std::uint8_t TagPhase() const { return std::uint8_t(fWord >> 24); }

  void SetInTag(bool on) { Set(kInTag, on); }
  void SetInScript(bool on) { Set(kInScript, on); }
  void SetInComment(bool on) { Set(kInComment, on); }
  void SetScriptCommentLine(bool on) { Set(kScriptCommentLine, on); }
  void SetInQuote(bool on) { Set(kInQuote, on); }
  void SetInBlockComment(bool on) { Set(kInBlockComment, on); }
  // Quotes are U+0022 and U+0027 only, so one byte holds them.
  void OpenQuote(char16_t quote) {
    assert(quote == u'"' || quote == u'\'');
    fWord = (fWord & ~0x00FF0000u) | (std::uint32_t(quote) << 16) | kInQuote;
  }
  void SetTagPhase(std::uint8_t phase) {
    fWord = (fWord & 0x00FFFFFFu) | (std::uint32_t(phase) << 24);
  }
  // No comment, quote or block comment open any more: one change of the word.
  void EndCommentsAndQuote() { fWord &= ~(kInComment | kInQuote | kInBlockComment); }
  // The ">" of a tag outside a script: after the tag, and nothing in it open.
  void CloseTag() {
    fWord = (fWord & 0x00FFFFFFu & ~(kInTag | kInComment | kInQuote | kInBlockComment)) |
            (std::uint32_t(tpAfterTag) << 24);
  }

private:
  static constexpr std::uint32_t kInTag = 1;
  static constexpr std::uint32_t kInScript = 2;
  static constexpr std::uint32_t kInComment = 4;
  static constexpr std::uint32_t kScriptCommentLine = 8;
  static constexpr std::uint32_t kInQuote = 16;
  static constexpr std::uint32_t kInBlockComment = 64;

  void Set(std::uint32_t bit, bool on) { fWord = on ? (fWord | bit) : (fWord & ~bit); }

  std::uint32_t& fWord;
};

constexpr std::u16string_view kEndScript = u"/SCRIPT";
constexpr std::u16string_view kBuiltInContainers =
    u"HTML,P,A,FORM,FRAME,NOFRAME,TITLE,HEAD,STYLE,TABLE,TR,UL,OL,OPTION,MENU,DIV,SPAN,LAYER,"
    u"OBJECT,APPLET,PRE";

// The characters that a mode must see one by one. Outside scripts the
// current word is never looked at (a "<" empties it before a script can
// begin) and the previous character only matters to a quote, so there
// blanks and the characters that only matter in scripts need no handler.
// Inside a tag what a character does depends on the tag phase: a blank ends
// a name or a value, "=" starts a value, and only a value opens quotes.
enum TMode { mText, mTagName, mTagAttrName, mTagAttrValue, mTagQuote, mScript, kModes };

struct TSpecialTable {
  bool Special[kModes][128] = {};
  constexpr TSpecialTable() {
    for (char16_t c : std::u16string_view(u"<>")) Special[mText][c] = true;
    for (char16_t c : std::u16string_view(u"\b\t\n\r !<>")) Special[mTagName][c] = true;
    for (char16_t c : std::u16string_view(u"!<=>")) Special[mTagAttrName][c] = true;
    for (char16_t c : std::u16string_view(u"\b\t\n\r !\"'<>")) Special[mTagAttrValue][c] = true;
    for (char16_t c : std::u16string_view(u"\"'<")) Special[mTagQuote][c] = true;
    for (char16_t c : std::u16string_view(u"\b\t\n\r !\"'*/<=>")) Special[mScript][c] = true;
  }
};
constexpr TSpecialTable kSpecial{};

// What a character does inside a tag that is neither a comment nor in a
// script, as long as no quote is open; the tag's own scan also wants blanks,
// double quotes and the other characters below U+0020.
enum TTagClass : std::uint8_t {
  tcOrdinary,
  tcSpace,
  tcOtherBlank,
  tcControl,
  tcEquals,
  tcDoubleQuote,
  tcSingleQuote,
  tcStop
};

struct TTagClassTable {
  TTagClass Class[128] = {};
  constexpr TTagClassTable() {
    for (char16_t c = 0; c < 0x20; ++c) Class[c] = tcControl;
    for (char16_t c : std::u16string_view(u"\b\t\n\r")) Class[c] = tcOtherBlank;
    Class[u' '] = tcSpace;
    Class[u'='] = tcEquals;
    Class[u'"'] = tcDoubleQuote;
    Class[u'\''] = tcSingleQuote;
    for (char16_t c : std::u16string_view(u"!<>")) Class[c] = tcStop;
  }
};
constexpr TTagClassTable kTagClass{};

std::unique_ptr<rtl::TStringList>& ContainerList() {
  static std::unique_ptr<rtl::TStringList> list;
  return list;
}

}  // namespace

// The tokenizer of one call: a short loop over the characters that hands each
// to the handler of its class. Every element leaves through Finish..., which
// appends it and raises OnElementComplete; a handler that says stop ends the
// call at once.
//
// The texts being collected (the element text and, in a script, the script
// text) are never copied character by character: each is what was carried
// from earlier chunks followed by the part of this chunk from its start up to
// the current character. An element made of this chunk alone shares the
// chunk's text instead of holding a copy.
class THTMLObject::TParser {
public:
  TParser(THTMLObject& document, std::uint32_t& word)
      : fDoc(document), fState(word), fText(document.fChunkText), fIndex(fText.size()) {}

  // False when a handler stopped the parse.
  bool Run() {
    const std::u16string_view text = fText;
    const size_t n = text.size();
    size_t i = 0;
    // TagRun stops only at a character its mode must handle.
    bool atHandled = false;
    while (i < n && fContinue) {
      // Characters that change nothing in the current mode are taken as one
      // run; only the others go through their handler one by one.
      if (!atHandled) {
        const size_t run = OrdinaryRun(text, i);
        if (run > i) {
          AppendRun(text.substr(i, run - i));
          i = run;
          continue;
        }
      }
      atHandled = false;
      const char16_t c = text[i];
      fIndex = i;
      fConsumed = false;
      bool ok = true;
      switch (c) {
      case 0x08:
      case 0x09:
      case 0x0A:
      case 0x0D:
      case 0x20: ok = Whitespace(c); break;
      case u'!': Bang(); break;
      case u'"':
      case u'\'': Quote(c); break;
      case u'*': Star(); break;
      case u'/': Slash(); break;
      case u'<': ok = Open(i); break;
      case u'=': Equals(); break;
      case u'>': ok = Close(i); break;
      default: break;
      }
      if (!ok) return false;
      if (fConsumed) {
        // A consumed character always leaves both texts empty.
        fDoc.fElementStart = fDoc.fScriptStart = i + 1;
        if (c == u'<' && fState.InTag()) {
          fDoc.fPreviousChar = c;
          i = TagRun(text, i + 1);
          atHandled = true;
          continue;
        }
      } else if (fState.InScript()) {
        if (c == u'>') {
          // A ">" that did not end the script cannot end it either when
          // another follows, and each would leave the state as this one
          // does: they are taken with it.
          while (i + 1 < n && text[i + 1] == u'>') ++i;
        }
        // The trackers matter only in a script, and both start afresh
        // before one begins.
        if (!fDoc.fElementHasEndScript) MatchEndScript(c);
        AppendCurrentWord(c);
      } else {
        fDoc.fCurrentWord.Overflow = true;
      }
      fDoc.fPreviousChar = c;
      ++i;
    }
    return fContinue;
  }

  // The pending texts at the end of the input become elements, so that no
  // character that was read is lost. False when a handler stopped.
  bool EndOfInput() {
    if (fState.InScript()) {
      if (fState.ScriptCommentLine()) {
        // An open "<!--" line: the script before it, then the line.
        const TPiece line = ElementText();
        if (!FinishScriptText(ScriptText(ScriptLength() - ElementLength()))) return false;
        return FinishPlainText(line);
      }
      return FinishScriptText(ScriptText(ScriptLength()));
    }
    if (fState.InTag()) return FinishPlainText(Bracketed(false));
    if (ElementLength() > 0) return FinishPlainText(ElementText());
    return true;
  }

private:
  // A text for an element: a part of a shared text.
  struct TPiece {
    TSharedText Source;
    std::u16string_view Text;
  };

  static TPiece Own(String text) {
    TSharedText source(std::move(text));
    const std::u16string_view view = source.View();
    return {std::move(source), view};
  }

  // The first length characters of carry followed by this chunk from start.
  TPiece Collected(const String& carry, size_t start, size_t length) const {
    // Most texts lie in this chunk alone.
    if (carry.empty() && length > 0) return {fDoc.fChunk, fText.substr(start, length)};
    return CollectedWithCarry(carry, start, length);
  }
  // Kept out of line, away from the texts of one chunk.
  [[gnu::noinline]] TPiece CollectedWithCarry(const String& carry, size_t start,
                                              size_t length) const {
    if (length <= carry.size()) {
      if (length == 0) return {};
      return Own(carry.substr(0, length));
    }
    const std::u16string_view part = fText.substr(start, length - carry.size());
    String joined;
    joined.reserve(length);
    joined += carry;
    joined += part;
    return Own(std::move(joined));
  }

  size_t ElementLength() const { return fDoc.fElementCarry.size() + (fIndex - fDoc.fElementStart); }
  size_t ScriptLength() const { return fDoc.fScriptCarry.size() + (fIndex - fDoc.fScriptStart); }
  TPiece ElementText() const {
    return Collected(fDoc.fElementCarry, fDoc.fElementStart, ElementLength());
  }
  // The element text is the end of the script text, so a shorter length
  // gives the script before it.
  TPiece ScriptText(size_t length) const {
    return Collected(fDoc.fScriptCarry, fDoc.fScriptStart, length);
  }
  // "<" and the element text, and ">" with closed: a comment or an
  // unfinished tag as it stood, shared when it lies in this chunk.
  TPiece Bracketed(bool closed) const {
    const size_t start = fDoc.fElementStart;
    const size_t end = fIndex + (closed ? 1 : 0);
    if (fDoc.fElementCarry.empty() && start > 0 && fText[start - 1] == u'<' &&
        (!closed || (end <= fText.size() && fText[end - 1] == u'>'))) {
      return {fDoc.fChunk, fText.substr(start - 1, end - start + 1)};
    }
    const TPiece element = ElementText();
    String text;
    text.reserve(element.Text.size() + 2);
    text += u'<';
    text += element.Text;
    if (closed) text += u'>';
    return Own(std::move(text));
  }

  // The text of a tag that ends at the current ">", in a text where it stands
  // between "<" and ">", so that the tag can be written back as it stood.
  TPiece InBrackets(TPiece tag) const {
    const std::u16string_view text = tag.Text;
    if (tag.Source.SameText(fDoc.fChunk) && text.data() > fText.data() && text.data()[-1] == u'<' &&
        text.data() + text.size() == fText.data() + fIndex && fIndex < fText.size()) {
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

  void ClearElementText() {
    fDoc.fElementCarry.clear();
    fDoc.fElementStart = fIndex;
    fDoc.fEndScriptMatch = 0;
    fDoc.fElementHasEndScript = false;
  }
  void ClearScriptText() {
    fDoc.fScriptCarry.clear();
    fDoc.fScriptStart = fIndex;
  }

  bool Whitespace(char16_t c) {
    if (fState.InScript() && fState.InTag()) fState.SetInTag(false);
    if (fState.InTag() && !fState.InQuote() &&
        (fState.TagPhase() == TParseState::tpTagName ||
         fState.TagPhase() == TParseState::tpAttrValue)) {
      fState.SetTagPhase(TParseState::tpAttrName);
    }
    if (fState.InScript() && CurrentWordIsCommentStart()) fState.SetScriptCommentLine(true);
    if ((c == u'\r' || c == u'\n') && fState.ScriptCommentLine()) {
      // The marked line ends: the script before it and the line itself
      // become elements of their own, and the script starts afresh.
      TPiece line = ElementText();
      if (!FinishScriptText(ScriptText(ScriptLength() - line.Text.size()))) return false;
      fState.SetInQuote(false);
      fState.SetInComment(false);
      fState.SetInBlockComment(false);
      fState.SetScriptCommentLine(false);
      auto text = TNormalText::CreateFromShared(nullptr, std::move(line.Source), line.Text);
      THTMLElement* raw = text.get();
      if (!Raise(etNormalText, raw)) return false;
      Append(std::move(text));
      ClearElementText();
    } else if ((c == u'\r' || c == u'\n') && fState.InScript() && fState.InComment() &&
               !fState.InBlockComment()) {
      fState.SetInComment(false);  // a "//" comment ends with its line, whatever its line end
    }
    ClearCurrentWord();
    return true;
  }

  void Bang() {
    if (fState.InTag() && !fState.InQuote() && !fState.InComment()) fState.SetInComment(true);
  }

  void Quote(char16_t c) {
    if (fState.InQuote() && !fState.InComment() && !fState.InBlockComment()) {
      if (c == fState.QuoteChar() && fDoc.fPreviousChar != u'\\') fState.SetInQuote(false);
    } else if (fState.InScript() && !fState.InComment() && !fState.InBlockComment()) {
      fState.OpenQuote(c);
    } else if (fState.InTag() && fState.TagPhase() == TParseState::tpAttrValue) {
      fState.OpenQuote(c);
    }
  }

  void Star() {
    if (fState.InScript() && !fState.InQuote() && !fState.InBlockComment() &&
        fDoc.fPreviousChar == u'/') {
      fState.SetInBlockComment(true);
      fState.SetInComment(true);
    }
  }

  void Slash() {
    if (!fState.InScript()) return;
    if (fDoc.fPreviousChar == u'/' && !fState.InComment() && !fState.InQuote() &&
        !fState.InBlockComment()) {
      fState.SetInComment(true);
    } else if (fDoc.fPreviousChar == u'*' && fState.InBlockComment()) {
      fState.SetInBlockComment(false);
      fState.SetInComment(false);
    }
  }

  bool Open(size_t index) {
    ClearCurrentWord();
    if (fState.InScript() || fState.InQuote()) {
      if (fState.InScript() && !fState.InQuote()) {
        // Perhaps the closing tag of the script.
        fState.SetTagPhase(TParseState::tpTagName);
        ClearElementText();
        fState.SetInTag(true);
      }
    } else if (fState.InTag()) {
      ReportError(index, u": \"<\" Symbol is ignored");
    } else {
      fState.SetInTag(true);
      fConsumed = true;
      fState.SetTagPhase(TParseState::tpTagName);
      if (ElementLength() > 0) {
        if (!FinishPlainText(ElementText())) return false;
        ClearElementText();
      }
    }
    fState.EndCommentsAndQuote();
    return true;
  }

  void Equals() {
    if (fState.InTag() && !fState.InQuote() && !(fState.InScript() && fState.ScriptCommentLine()) &&
        fState.TagPhase() == TParseState::tpAttrName) {
      fState.SetTagPhase(TParseState::tpAttrValue);
    }
  }

  bool Close(size_t index) {
    if (fState.InScript() || fState.InQuote() || fState.ScriptCommentLine()) {
      if ((!fState.InQuote() || fState.ScriptCommentLine()) && fState.InScript() &&
          fState.InTag() && fDoc.fElementHasEndScript) {
        if (!FinishScript()) return false;
      }
      ClearCurrentWord();
      return true;
    }
    if (fState.InTag()) {
      if (!FinishTag()) return false;
      fState.CloseTag();
      fConsumed = true;
      return true;
    }
    ReportError(index, u": \">\" Symbol is ignored");
    return true;
  }

  // The ">" of a tag, declaration or comment.
  bool FinishTag() {
    std::unique_ptr<THTMLElement> finished;
    TElementType type = etNormalText;
    if (ElementLength() == 0) {
      // "<>" is text to a browser; kept, so that saving loses nothing.
      finished = TNormalText::CreateFromText(nullptr, u"<>");
    } else if (fState.InComment()) {
      TPiece piece = Bracketed(true);
      finished = TNormalText::CreateFromShared(nullptr, std::move(piece.Source), piece.Text);
    } else {
      TPiece piece = InBrackets(ElementText());
      if (piece.Text[0] == u'<') {
        // A "<" that stands first (as in "<<a>") is no part of the tag: it
        // goes before the tag as text.
        if (!FinishPlainText({piece.Source, piece.Text.substr(0, 1)})) return false;
        piece.Text.remove_prefix(1);
      }
      finished = TTagObject::CreateFromShared(nullptr, std::move(piece.Source), piece.Text);
      type = etTag;
    }
    const bool handled = bool(fDoc.FOnElementComplete);
    if (!Raise(type, finished.get())) return false;
    finished->SetDocument(&fDoc);
    // Without a handler that could rename the tag, its type tells which
    // names can be "SCRIPT" at all.
    const auto* tag = type == etTag ? static_cast<TTagObject*>(finished.get()) : nullptr;
    const bool script =
        tag != nullptr && (handled || tag->TagType == hSCRIPT) && tag->NameIs(u"SCRIPT");
    Append(std::move(finished));
    ClearElementText();
    if (script) fState.SetInScript(true);
    return true;
  }

  // The ">" of a closing tag that ends a SCRIPT block.
  bool FinishScript() {
    TPiece closingText = ElementText();
    closingText.Text.remove_prefix(1);  // its "<"
    closingText = InBrackets(std::move(closingText));
    auto closing =
        TTagObject::CreateFromShared(nullptr, std::move(closingText.Source), closingText.Text);
    closing->SetDocument(&fDoc);
    TPiece scriptText = ScriptText(ScriptLength() - ElementLength());
    auto contents =
        TScriptObject::CreateFromShared(nullptr, std::move(scriptText.Source), scriptText.Text);
    contents->SetDocument(&fDoc);
    if (!Raise(etScript, contents.get())) return false;
    Append(std::move(contents));
    if (!Raise(etTag, closing.get())) return false;
    Append(std::move(closing));
    ClearScriptText();
    fState.SetInScript(false);
    fState.SetScriptCommentLine(false);
    fConsumed = true;
    ClearElementText();
    fState.SetInTag(false);
    return true;
  }

  // The script text given as an element of its own, nothing when it is
  // empty; the script text starts afresh either way.
  bool FinishScriptText(TPiece script) {
    ClearScriptText();
    if (script.Text.empty()) return true;
    auto contents = TScriptObject::CreateFromShared(nullptr, std::move(script.Source), script.Text);
    contents->SetDocument(&fDoc);
    THTMLElement* raw = contents.get();
    if (!Raise(etScript, raw)) return false;
    Append(std::move(contents));
    return true;
  }

  // Plain text is in the list before its event.
  bool FinishPlainText(TPiece text) {
    auto plain = TNormalText::CreateFromShared(nullptr, std::move(text.Source), text.Text);
    THTMLElement* raw = plain.get();
    Append(std::move(plain));
    return Raise(etNormalText, raw);
  }

  // Every element knows its document from here on, so that no pass over all
  // of them is needed after a chunk.
  void Append(std::unique_ptr<THTMLElement> element) {
    element->SetPosition(fDoc.fTags->Count());
    element->SetDocument(&fDoc);
    fDoc.fTags->Add(std::move(element));
  }

  // False when the handler stopped the parse.
  bool Raise(TElementType type, THTMLElement* element) {
    if (fDoc.FOnElementComplete) fDoc.FOnElementComplete(&fDoc, type, element, fContinue);
    return fContinue;
  }

  // Positions count from 1 within the text of this call.
  void ReportError(size_t index, std::u16string_view what) {
    if (!fDoc.FOnError) return;
    fDoc.FOnError(&fDoc, 1, rtl::IntToStr(std::int64_t(index) + 1) + String(what), fContinue);
  }

  TMode Mode() const {
    if (fState.InScript() || fState.ScriptCommentLine()) return mScript;
    if (!fState.InTag()) return mText;
    if (fState.InQuote()) return mTagQuote;
    switch (fState.TagPhase()) {
    case TParseState::tpTagName: return mTagName;
    case TParseState::tpAttrValue: return mTagAttrValue;
    default: return mTagAttrName;
    }
  }

  // The end of the run of ordinary characters that begins at i.
  size_t OrdinaryRun(std::u16string_view text, size_t i) const {
    const TMode mode = Mode();
    if (mode == mText) {
      // Tags often follow one another.
      if (text[i] == u'<') return i;
      return rtl::FindAny(text, i, u'<', u'>');
    }
    const bool* special = kSpecial.Special[mode];
    const size_t n = text.size();
    while (i < n && !(text[i] < 128 && special[text[i]])) ++i;
    return i;
  }

  // A tag just opened outside a script: what its handlers would do with
  // blanks, "=" and quotes is done here in one loop, which stops before a
  // character that needs more ("!", "<", ">") or at the end of the chunk.
  // Returns where it stopped.
  size_t TagRun(std::u16string_view text, size_t from) {
    assert(fState.InTag() && !fState.InScript() && !fState.InComment() &&
           !fState.InBlockComment() && !fState.ScriptCommentLine());
    std::uint8_t phase = fState.TagPhase();
    bool inQuote = fState.InQuote();
    char16_t quote = fState.QuoteChar();
    const size_t n = text.size();
    size_t i = from;
    while (i < n) {
      if (inQuote) {
        // Within quotes only the closing quote and "<" count.
        i = rtl::FindAny(text, i, u'"', u'\'', u'<');
        if (i == n) break;
        const char16_t c = text[i];
        if (c == u'<') break;
        const char16_t before = i > from ? text[i - 1] : fDoc.fPreviousChar;
        if (c == quote && before != u'\\') inQuote = false;
        ++i;
        continue;
      }
      // Names and unquoted values are mostly ordinary characters.
      while (text[i] >= 128 || kTagClass.Class[text[i]] == tcOrdinary) {
        if (++i == n) goto stopped;
      }
      {
        const char16_t c = text[i];
        switch (kTagClass.Class[c]) {
        case tcOrdinary:
        case tcControl: break;
        case tcSpace:
        case tcOtherBlank:
          if (phase == TParseState::tpTagName || phase == TParseState::tpAttrValue) {
            phase = TParseState::tpAttrName;
          }
          break;
        case tcEquals:
          if (phase == TParseState::tpAttrName) phase = TParseState::tpAttrValue;
          break;
        case tcDoubleQuote:
        case tcSingleQuote:
          if (phase == TParseState::tpAttrValue) {
            inQuote = true;
            quote = c;
          }
          break;
        case tcStop: goto stopped;
        }
      }
      ++i;
    }
  stopped:
    if (i > from) {
      fState.SetTagPhase(phase);
      if (inQuote) {
        fState.OpenQuote(quote);
      } else {
        fState.SetInQuote(false);
      }
      fDoc.fPreviousChar = text[i - 1];
      fDoc.fCurrentWord.Overflow = true;  // looked at only in scripts, and emptied before one
    }
    return i;
  }

  // A run of ordinary characters belongs to the texts being collected as it
  // stands; only the trackers look at its characters, and only in a script.
  void AppendRun(std::u16string_view run) {
    if (fState.InScript()) {
      for (size_t k = 0; k < run.size() && !fDoc.fElementHasEndScript; ++k) MatchEndScript(run[k]);
      for (size_t k = 0; k < run.size() && !fDoc.fCurrentWord.Overflow; ++k) {
        AppendCurrentWord(run[k]);
      }
    } else {
      fDoc.fCurrentWord.Overflow = true;  // looked at only in scripts, and emptied before one
    }
    fDoc.fPreviousChar = run.back();
  }

  // The element text grows only at its end and is emptied as a whole, so
  // whether it holds "/SCRIPT" is followed as it grows: the test at a ">"
  // costs nothing, however long the text.
  void MatchEndScript(char16_t c) {
    std::uint8_t& matched = fDoc.fEndScriptMatch;
    char16_t upper = (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
    if (upper == kEndScript[matched]) {
      if (++matched == kEndScript.size()) fDoc.fElementHasEndScript = true;
    } else {
      matched = upper == u'/' ? 1 : 0;
    }
  }

  // Only whether the trimmed word is "<!--" or "<!---" matters, so the word
  // is kept in a few characters, whatever its length.
  void AppendCurrentWord(char16_t c) {
    auto& word = fDoc.fCurrentWord;
    if (word.Overflow) return;
    if (c <= 0x20) {
      if (word.Length > 0) ++word.PendingLow;  // leading ones are trimmed away
      return;
    }
    if (word.PendingLow > 0 || word.Length == sizeof word.Chars / sizeof word.Chars[0]) {
      word.Overflow = true;
      return;
    }
    word.Chars[word.Length++] = c;
  }
  void ClearCurrentWord() { fDoc.fCurrentWord = {}; }
  bool CurrentWordIsCommentStart() const {
    const auto& word = fDoc.fCurrentWord;
    if (word.Overflow) return false;
    std::u16string_view kept(word.Chars, word.Length);
    return kept == u"<!--" || kept == u"<!---";
  }

  THTMLObject& fDoc;
  TParseState fState;
  const std::u16string_view fText;
  // The character being handled; the texts being collected end before it.
  size_t fIndex;
  bool fContinue = true;
  bool fConsumed = false;
};

THTMLObject::THTMLObject()
    : fTags(std::make_unique<TObjectsList>()),
      fFirstLevelTags(std::make_unique<THTMLElements>()),
      fErrors(std::make_unique<rtl::TStringList>()) {}

THTMLObject::~THTMLObject() = default;

void THTMLObject::BeginLoad() {
  fTags->Clear();
  fErrors->Clear();
  // With the elements gone, nobody reads the last text any more.
  String spare = fChunk.TakeIfUnique();
  if (spare.capacity() > fSpareText.capacity()) fSpareText = std::move(spare);
  fChunkText = {};
  fElementCarry.clear();
  fElementStart = 0;
  fScriptCarry.clear();
  fScriptStart = 0;
  fCurrentWord = {};
  fPreviousChar = 0;
  fEndScriptMatch = 0;
  fElementHasEndScript = false;
  // Only a load from a file sets these again.
  fEncoding = rtl::TTextEncoding::Ansi;
  fOddByte = -1;
}

bool THTMLObject::ParseChunk(TSharedText Text, std::uint32_t& State) {
  // What is still being collected in the last chunk is carried over; the
  // script text exists only inside a script.
  fElementCarry.append(fChunkText.substr(fElementStart));
  if (TParseState(State).InScript()) fScriptCarry.append(fChunkText.substr(fScriptStart));
  fElementStart = fScriptStart = 0;
  fChunk = std::move(Text);
  fChunkText = fChunk.View();

  TParser parser(*this, State);
  if (!parser.Run()) {
    State = 0;
    BeginLoad();
    return false;
  }
  return true;
}

void THTMLObject::EndLoad(std::uint32_t& State, bool stopped) {
  if (!stopped) {
    TParser parser(*this, State);
    if (!parser.EndOfInput()) {
      State = 0;
      BeginLoad();
    }
  }
  // The elements keep what they need of the text; the document keeps the
  // text only for its room, which the next load uses again.
  fChunkText = {};
  fElementCarry = String();
  fScriptCarry = String();
  fCurrentWord = {};
  AfterLoad();
}

void THTMLObject::LoadText(TSharedText Text) {
  BeginLoad();
  ParseText(std::move(Text));
}

void THTMLObject::ParseText(TSharedText Text) {
  std::uint32_t state = 0;
  bool stopped = !ParseChunk(std::move(Text), state);
  EndLoad(state, stopped);
}

void THTMLObject::SetText(std::u16string_view Value) {
  // Copied before the old elements go, as Value may be a part of one of them;
  // the spare text is read by nobody.
  String text = std::move(fSpareText);
  text.assign(Value);
  LoadText(TSharedText(std::move(text)));
}

void THTMLObject::LoadFromStrings(const rtl::TStrings& Strings) {
  LoadText(TSharedText(Strings.Text()));
}

void THTMLObject::LoadFromFile(std::u16string_view Filename) {
  rtl::ReadFileBytes(Filename, fBytes);
  LoadFileBytes();
}

void THTMLObject::LoadFromBytes(std::string& Bytes) {
  std::swap(Bytes, fBytes);
  LoadFileBytes();
}

void THTMLObject::LoadFileBytes() {
  // The old elements go first, so that the text they read can take the new one.
  BeginLoad();
  std::string_view bytes = fBytes;
  if ((bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) && bytes.size() % 2 != 0) {
    // Half a character of UTF-16 is no character: it is kept aside and
    // written back after the text.
    fOddByte = static_cast<unsigned char>(bytes.back());
    bytes.remove_suffix(1);
  }
  String text = std::move(fSpareText);
  rtl::DecodeText(bytes, fEncoding, text);
  ParseText(TSharedText(std::move(text)));
}

void THTMLObject::LoadFromStream(rtl::TStream& Stream) {
  BeginLoad();
  std::uint32_t state = 0;
  bool stopped = false;
  rtl::TAnsiChunkDecoder decoder;
  const std::int64_t size = Stream.Size();
  char chunk[4096];
  while (!stopped && Stream.Position() < size) {
    std::int64_t wanted = std::min<std::int64_t>(sizeof chunk, size - Stream.Position());
    std::size_t read = Stream.Read(chunk, std::size_t(wanted));
    if (read == 0) break;  // the stream promised more than it has
    stopped = !ParseChunk(TSharedText(decoder.Decode(std::string_view(chunk, read))), state);
  }
  if (!stopped) stopped = !ParseChunk(TSharedText(decoder.Finish()), state);
  EndLoad(state, stopped);
}

namespace {

// Hands on the texts of the elements in order, in as few pieces as it can:
// the texts of elements that stand as they were read, one right after the
// other in the same text, go to Run together; every other element goes to
// Element.
template <class TRun, class TElement>
void ForEachTextPiece(const TObjectsList& tags, TRun&& Run, TElement&& Element) {
  std::u16string_view run;
  const THTMLElement* runStart = nullptr;
  for (std::int32_t i = 0, n = tags.Count(); i < n; ++i) {
    const auto* element = static_cast<const THTMLElement*>(tags.GetObjs(i));
    const std::u16string_view inPlace = element->TextInPlace();
    if (inPlace.data() != nullptr && runStart != nullptr && element->SameSource(*runStart) &&
        run.data() + run.size() == inPlace.data()) {
      run = std::u16string_view(run.data(), run.size() + inPlace.size());
      continue;
    }
    if (!run.empty()) Run(run);
    if (inPlace.data() != nullptr) {
      run = inPlace;
      runStart = element;
    } else {
      run = {};
      runStart = nullptr;
      Element(*element);
    }
  }
  if (!run.empty()) Run(run);
}

}  // namespace

String THTMLObject::Text() const {
  const std::int32_t n = fTags->Count();
  std::size_t length = 0;
  for (std::int32_t i = 0; i < n; ++i) {
    length += static_cast<THTMLElement*>(fTags->GetObjs(i))->TextLength();
  }
  String text;
  text.reserve(length);
  ForEachTextPiece(
      *fTags, [&](std::u16string_view run) { text += run; },
      [&](const THTMLElement& element) { element.AppendTextTo(text); });
  return text;
}

void THTMLObject::SaveToFile(std::u16string_view Filename) const {
  Encode(fBytes);
  rtl::WriteFileAtomic(Filename, fBytes);
}

void THTMLObject::SaveToBytes(std::string& Bytes) const {
  // The bytes read last are not needed any more: their room takes the new
  // ones, and the room Bytes had serves the next load.
  Encode(fBytes);
  std::swap(Bytes, fBytes);
}

void THTMLObject::Encode(std::string& bytes) const {
  // Encoded a piece at a time: the whole text is never held a second time.
  constexpr std::size_t kPiece = 8 * 1024;
  bytes.assign(rtl::ByteOrderMark(fEncoding));
  String piece;
  piece.reserve(2 * kPiece);
  auto encode = [&](bool last) {
    // The halves of a surrogate pair are encoded together.
    std::size_t n = piece.size();
    if (!last && n > 0 && piece[n - 1] >= 0xD800 && piece[n - 1] <= 0xDBFF) --n;
    rtl::AppendEncodedText(std::u16string_view(piece).substr(0, n), fEncoding, bytes);
    piece.erase(0, n);
  };
  ForEachTextPiece(
      *fTags,
      [&](std::u16string_view run) {
        while (!run.empty()) {
          const std::size_t take = std::min(run.size(), kPiece);
          piece += run.substr(0, take);
          run.remove_prefix(take);
          if (piece.size() >= kPiece) encode(false);
        }
      },
      [&](const THTMLElement& element) {
        element.AppendTextTo(piece);
        if (piece.size() >= kPiece) encode(false);
      });
  encode(true);
  if (fOddByte >= 0) bytes += char(fOddByte);
}

void THTMLObject::SaveToStream(rtl::TStream& Stream) const {
  std::string bytes = rtl::StringToAnsi(Text());
  Stream.WriteBuffer(bytes.data(), bytes.size());
}

void THTMLObject::SaveToStrings(rtl::TStrings& Strings) const {
  Strings.SetText(Text());
}

void THTMLObject::SetCurrent(std::int32_t Value) {
  fCurrent = Value;
  fPosition = 0;
  if (fTags->Count() == 0 || Value < 0) return;
  for (std::int32_t i = 0; i <= Value; ++i) {
    fPosition += std::uint32_t(static_cast<THTMLElement*>(fTags->GetObjs(i))->Orignal().size());
  }
}

namespace {

TTagObject* AsTag(rtl::TObject* element) {
  return static_cast<THTMLElement*>(element)->AsTag();
}

}  // namespace

TTagObject* THTMLObject::Next() {
  for (std::int32_t i = fCurrent + 1; i < fTags->Count(); ++i) {
    auto* element = static_cast<THTMLElement*>(fTags->GetObjs(i));
    fPosition += std::uint32_t(element->TextLength());
    TTagObject* tag = AsTag(element);
    if (tag != nullptr && (fTagName.empty() || rtl::SameTextAscii(tag->TagName, fTagName))) {
      fCurrent = i;
      return tag;
    }
  }
  return nullptr;
}

TTagObject* THTMLObject::Prev() {
  for (std::int32_t i = fCurrent - 1; i >= 0; --i) {
    auto* left = static_cast<THTMLElement*>(fTags->GetObjs(i + 1));
    fPosition -= std::uint32_t(left->Orignal().size());
    TTagObject* tag = AsTag(fTags->GetObjs(i));
    if (tag != nullptr && (fTagName.empty() || rtl::SameTextAscii(tag->TagName, fTagName))) {
      fCurrent = i;
      return tag;
    }
  }
  return nullptr;
}

TTagObject* THTMLObject::First() {
  SetCurrent(0);
  return AsTag(fTags->GetObjs(0));
}

TTagObject* THTMLObject::Last() {
  SetCurrent(fTags->Count() - 1);
  return AsTag(fTags->GetObjs(fTags->Count() - 1));
}

TTagObject* THTMLObject::GetTagByname(std::u16string_view AName) {
  for (std::int32_t i = 0; i < fTags->Count(); ++i) {
    TTagObject* tag = AsTag(fTags->GetObjs(i));
    if (tag != nullptr && rtl::SameTextAscii(tag->TagName, AName)) {
      fCurrent = i;
      return tag;
    }
  }
  return nullptr;
}

void THTMLObject::SortTags() {
  fFirstLevelTags->Clear();
  TTagObject* open = nullptr;
  auto file = [&](THTMLElement* element) {
    if (open == nullptr) {
      fFirstLevelTags->Add(element);
    } else {
      open->Subitems()->Add(element);
      element->SetOwner(open);
    }
  };
  for (std::int32_t i = 0; i < fTags->Count(); ++i) {
    auto* element = static_cast<THTMLElement*>(fTags->GetObjs(i));
    TTagObject* tag = AsTag(element);
    if (tag != nullptr && IsContainerTag(tag->TagName)) {
      if (open != nullptr && rtl::SameTextAscii(tag->TagName, open->TagName)) {
        open = open->Owner();
        continue;
      }
      if (open == nullptr) {
        fFirstLevelTags->Add(tag);
        tag->SetOwner(nullptr);
      } else {
        open->Subitems()->Add(tag);
        tag->SetOwner(open);
      }
      tag->Subitems()->Clear();
      open = tag;
    } else if (tag != nullptr) {
      if (open != nullptr && tag->TagName.size() == open->TagName.size() + 1 &&
          tag->TagName[0] == u'/' &&
          rtl::SameTextAscii(std::u16string_view(tag->TagName).substr(1), open->TagName)) {
        open = open->Owner();
        continue;
      }
      if (open == nullptr) {
        fFirstLevelTags->Add(tag);
      } else {
        file(tag);
      }
    } else {
      file(element);
    }
  }
}

bool IsContainerTag(std::u16string_view Name) {
  return ContainerTags().IndexOf(rtl::UpperCaseAscii(Name)) >= 0;
}

void InitContainerTags() {
  auto list = std::make_unique<rtl::TStringList>();
  const String file = u"ptags.txt";
  if (rtl::FileExists(file)) {
    rtl::TTextEncoding encoding;
    list->SetText(rtl::DecodeText(rtl::ReadFileBytes(file), encoding));
  } else {
    list->SetCommaText(kBuiltInContainers);
  }
  ContainerList() = std::move(list);
}

rtl::TStrings& ContainerTags() {
  if (!ContainerList()) ContainerList() = std::make_unique<rtl::TStringList>();
  return *ContainerList();
}
