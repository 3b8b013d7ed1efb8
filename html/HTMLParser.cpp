#include "html/HTMLParser.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "html/HTMLTokenizer.h"
#include "html/TagSyntax.h"
#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Scan.h"

using rtl::String;

namespace {

constexpr std::u16string_view kBuiltInContainers =
    u"HTML,P,A,FORM,FRAME,NOFRAME,TITLE,HEAD,STYLE,TABLE,TR,UL,OL,OPTION,MENU,DIV,SPAN,LAYER,"
    u"OBJECT,APPLET,PRE";

std::unique_ptr<rtl::TStringList>& ContainerList() {
  static std::unique_ptr<rtl::TStringList> list;
  return list;
}

}  // namespace

// The sink of the document's tokenizer: every element is raised, and knows
// its document from then on, so that no pass over all of them is needed
// after a chunk.
class THTMLObject::TReader {
public:
  explicit TReader(THTMLObject& Document)
      : Tokenizer(*this), fDocument(Document), fTags(*Document.fTags) {}

  THTMLTokenizer<TReader> Tokenizer;

  bool HearsElements() const { return bool(fDocument.FOnElementComplete); }
  bool HearsErrors() const { return bool(fDocument.FOnError); }

  // Plain text is in the list before its event; a tag and a script's text
  // after theirs.
  bool Text(TSharedText Source, std::u16string_view Text) {
    auto plain = TNormalText::CreateFromShared(nullptr, std::move(Source), Text);
    THTMLElement* raw = plain.get();
    Append(std::move(plain));
    return Raise(etNormalText, raw);
  }
  bool Script(TSharedText Source, std::u16string_view Text) {
    auto contents = TScriptObject::CreateFromShared(nullptr, std::move(Source), Text);
    THTMLElement* raw = contents.get();
    if (!Raise(etScript, raw)) return false;
    Append(std::move(contents));
    return true;
  }
  bool Tag(TSharedText Source, std::u16string_view Text, std::u16string_view& Name) {
    auto tag = TTagObject::CreateFromShared(nullptr, std::move(Source), Text);
    TTagObject* raw = tag.get();
    if (!Raise(etTag, raw)) return false;
    Append(std::move(tag));
    Name = raw->TagName;
    return true;
  }
  // Positions count from 1 within the text of the chunk.
  bool Error(std::size_t Index, std::u16string_view What) {
    bool go = true;
    fDocument.FOnError(&fDocument, 1, rtl::IntToStr(std::int64_t(Index) + 1) + u": " + String(What),
                       go);
    return go;
  }

  void DeferFrom(const TSharedText& Source) { fTags.DeferFrom(Source, &fDocument); }
  bool AddDeferred(TObjectsList::TDeferredKind Kind, std::size_t Offset, std::size_t Length) {
    return fTags.AddDeferred(Kind, Offset, Length);
  }
  [[gnu::always_inline]] void* DeferredEntry(TObjectsList::TDeferredKind Kind, std::size_t Offset,
                                             std::size_t Length) const {
    return fTags.DeferredEntry(Kind, Offset, Length);
  }
  [[gnu::always_inline]] void* DeferredTagEntry(std::size_t Offset, std::size_t Length) const {
    return fTags.DeferredTagEntry(Offset, Length);
  }
  void AddDeferredEntries(void* const* Entries, std::size_t Count) {
    fTags.AddDeferredEntries(Entries, Count);
  }

private:
  void Append(std::unique_ptr<THTMLElement> Element) {
    Element->SetPosition(fTags.Count());
    fTags.Add(std::move(Element));
  }
  bool Raise(TElementType Type, THTMLElement* Element) {
    Element->SetDocument(&fDocument);
    bool go = true;
    if (fDocument.FOnElementComplete) fDocument.FOnElementComplete(&fDocument, Type, Element, go);
    return go;
  }

  THTMLObject& fDocument;
  TObjectsList& fTags;
};

THTMLObject::THTMLObject()
    : fTags(std::make_unique<TObjectsList>()),
      fFirstLevelTags(std::make_unique<THTMLElements>()),
      fReader(std::make_unique<TReader>(*this)) {}

THTMLObject::~THTMLObject() = default;

void THTMLObject::BeginLoad() {
  fTags->Clear();
  // With the elements gone, nobody reads the last text any more.
  String spare = fReader->Tokenizer.Begin();
  if (spare.capacity() > fSpareText.capacity()) fSpareText = std::move(spare);
  // Only a load from a file sets these again.
  fEncoding = rtl::TTextEncoding::Ansi;
  fOddByte = -1;
  fBytesAsRead = false;
}

bool THTMLObject::ParseChunk(TSharedText Text) {
  if (fReader->Tokenizer.Feed(std::move(Text))) return true;
  BeginLoad();
  return false;
}

void THTMLObject::EndLoad(bool stopped) {
  // The elements keep what they need of the text; the document keeps the
  // text only for its room, which the next load uses again.
  if (!stopped && !fReader->Tokenizer.End()) BeginLoad();
  AfterLoad();
}

namespace {

// A large text's elements are counted ahead (at most one tag for each "<"
// and one text before each tag and at the end), so that their lists are not
// copied, and held twice, as they grow. Where the text is copied or decoded
// anyway, the "<" are counted there, while the bytes are in the cache.
constexpr std::size_t kLarge = 4 * 1024 * 1024;

}  // namespace

void THTMLObject::LoadText(TSharedText Text, std::size_t Brackets) {
  BeginLoad();
  ParseText(std::move(Text), Brackets);
}

void THTMLObject::ParseText(TSharedText Text, std::size_t Brackets) {
  // A load from one text can leave its elements to be made when asked for.
  fReader->Tokenizer.SetDeferring(true);
  if (const std::u16string_view text = Text.View(); text.size() >= kLarge) {
    if (Brackets == kUncounted) Brackets = rtl::CountOf(text, u'<');
    fTags->Reserve(2 * Brackets + 1);
  }
  const bool stopped = !ParseChunk(std::move(Text));
  EndLoad(stopped);
}

void THTMLObject::SetText(std::u16string_view Value) {
  // Copied before the old elements go, as Value may be a part of one of them;
  // the spare text is read by nobody.
  String text = std::move(fSpareText);
  if (Value.size() < kLarge) {
    text.assign(Value);
    LoadText(TSharedText(std::move(text)));
    return;
  }
  // A piece at a time, each counted while it is in the cache.
  constexpr std::size_t kPiece = 32 * 1024;
  text.clear();
  text.reserve(Value.size());
  std::size_t brackets = 0;
  for (std::size_t at = 0; at < Value.size(); at += kPiece) {
    const std::u16string_view piece = Value.substr(at, kPiece);
    text.append(piece);
    brackets += rtl::CountOf(piece, u'<');
  }
  LoadText(TSharedText(std::move(text)), brackets);
}

void THTMLObject::LoadFromStrings(const rtl::TStrings& Strings) {
  LoadText(TSharedText(Strings.Text()));
}

void THTMLObject::LoadFromFile(std::u16string_view Filename) {
  // A failed read leaves the elements, but not the bytes they were read from.
  fBytesAsRead = false;
  rtl::ReadFileBytes(Filename, fBytes);
  LoadFileBytes();
}

void THTMLObject::LoadFromBytes(std::string& Bytes) {
  fBytesAsRead = false;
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
  // Every "<" of the text is a byte 3C, in any encoding: a count of those
  // bytes, half as many as the characters, is enough.
  const std::size_t brackets = bytes.size() >= kLarge ? rtl::CountOf(bytes, '<') : kUncounted;
  String text = std::move(fSpareText);
  rtl::DecodeText(bytes, fEncoding, text);
  // The bytes stay, so that a save can copy what nobody changed.
  fBytesAsRead = true;
  ParseText(TSharedText(std::move(text)), brackets);
}

void THTMLObject::LoadFromStream(rtl::TStream& Stream) {
  BeginLoad();
  bool stopped = false;
  rtl::TAnsiChunkDecoder decoder;
  const std::int64_t size = Stream.Size();
  char chunk[4096];
  while (!stopped && Stream.Position() < size) {
    std::int64_t wanted = std::min<std::int64_t>(sizeof chunk, size - Stream.Position());
    std::size_t read = Stream.Read(chunk, std::size_t(wanted));
    if (read == 0) break;  // the stream promised more than it has
    stopped = !ParseChunk(TSharedText(decoder.Decode(std::string_view(chunk, read))));
  }
  if (!stopped) stopped = !ParseChunk(TSharedText(decoder.Finish()));
  EndLoad(stopped);
}

namespace {

// Hands on the texts of the elements in order, in as few pieces as it can:
// the texts of elements that stand as they were read, one right after the
// other in the same text, go to Run together; every other element goes to
// Element. Elements not made yet stand as they were read.
template <class TRun, class TElement>
void ForEachTextPiece(const TObjectsList& tags, TRun&& Run, TElement&& Element) {
  std::u16string_view run;
  const void* runSource = nullptr;
  for (std::int32_t i = 0, n = tags.Count(); i < n; ++i) {
    std::u16string_view inPlace;
    const void* source;
    const THTMLElement* element = nullptr;
    if (const auto deferred = tags.DeferredAt(i)) {
      // With those after it that are not made yet either, as far as they
      // follow each other.
      const char16_t* begin = tags.DeferredInPlace(*deferred).data();
      std::size_t end;
      i = tags.DeferredRun(i, end) - 1;
      inPlace = std::u16string_view(begin,
                                    std::size_t(tags.DeferredSource().View().data() + end - begin));
      source = tags.DeferredSource().Key();
    } else {
      element = static_cast<const THTMLElement*>(tags.GetObjs(i));
      inPlace = element->TextInPlace();
      source = element->SourceKey();
    }
    if (inPlace.data() != nullptr && source != nullptr && source == runSource &&
        run.data() + run.size() == inPlace.data()) {
      run = std::u16string_view(run.data(), run.size() + inPlace.size());
      continue;
    }
    if (!run.empty()) Run(run);
    if (inPlace.data() != nullptr) {
      run = inPlace;
      runSource = source;
    } else {
      run = {};
      runSource = nullptr;
      if (element == nullptr) element = static_cast<const THTMLElement*>(tags.GetObjs(i));
      Element(*element);
    }
  }
  if (!run.empty()) Run(run);
}

// The length of the text of the element at i, and of its source text (a
// tag's without its brackets), without making it.
std::size_t TextLengthAt(const TObjectsList& tags, std::int32_t i) {
  if (const auto deferred = tags.DeferredAt(i)) {
    return tags.DeferredInPlace(*deferred).size();
  }
  return static_cast<const THTMLElement*>(tags.GetObjs(i))->TextLength();
}
std::size_t OrignalLengthAt(const TObjectsList& tags, std::int32_t i) {
  if (const auto deferred = tags.DeferredAt(i)) return deferred->Length();
  return static_cast<const THTMLElement*>(tags.GetObjs(i))->Orignal().size();
}

// The element at i when it is a tag that passes the filter Name (empty: any
// tag), made if it was not; nullptr otherwise.
TTagObject* TagAt(const TObjectsList& tags, std::int32_t i, std::u16string_view Name) {
  if (const auto deferred = tags.DeferredAt(i)) {
    if (deferred->Kind() != TObjectsList::TDeferredKind::Tag) return nullptr;
    if (!Name.empty()) {
      // Most tags differ from Name in their first character; a name longer
      // than Name is seen one character after its length.
      const std::u16string_view text = tags.DeferredText(*deferred);
      if (tagsyntax::UpperAscii(text[0]) != tagsyntax::UpperAscii(Name[0]) ||
          !rtl::SameTextAscii(tagsyntax::NameIn(text, Name.size() + 1), Name)) {
        return nullptr;
      }
    }
  }
  TTagObject* tag = static_cast<THTMLElement*>(tags.GetObjs(i))->AsTag();
  if (tag == nullptr || !(Name.empty() || rtl::SameTextAscii(tag->TagName, Name))) return nullptr;
  return tag;
}

}  // namespace

String THTMLObject::Text() const {
  const std::int32_t n = fTags->Count();
  std::size_t length = 0;
  for (std::int32_t i = 0; i < n; ++i) length += TextLengthAt(*fTags, i);
  String text;
  text.reserve(length);
  ForEachTextPiece(
      *fTags, [&](std::u16string_view run) { text += run; },
      [&](const THTMLElement& element) { element.AppendTextTo(text); });
  return text;
}

void THTMLObject::SaveToFile(std::u16string_view Filename) const {
  if (!EncodeOverBytesRead()) Encode(fBytes);
  rtl::WriteFileAtomic(Filename, fBytes);
}

void THTMLObject::SaveToBytes(std::string& Bytes) const {
  // The new bytes take the room of the bytes read, and the room Bytes had
  // serves the next load.
  if (!EncodeOverBytesRead()) Encode(fBytes);
  std::swap(Bytes, fBytes);
}

namespace {

// Text to be encoded, collected and encoded a piece at a time, so that the
// whole text is never held a second time. The halves of a surrogate pair
// are encoded together.
class TPieceEncoder {
public:
  explicit TPieceEncoder(rtl::TTextEncoding Encoding) : fEncoding(Encoding) {
    fPiece.reserve(2 * kPiece);
  }
  // Where an element appends its text; Flush when it is Full.
  String& Piece() { return fPiece; }
  bool Full() const { return fPiece.size() >= kPiece; }
  bool EndsInHighSurrogate() const {
    return !fPiece.empty() && fPiece.back() >= 0xD800 && fPiece.back() <= 0xDBFF;
  }
  // Adds Text; Flush is called whenever the piece is full.
  template <class TFlush>
  void Add(std::u16string_view Text, TFlush&& Flush) {
    while (!Text.empty()) {
      const std::size_t take = std::min(Text.size(), kPiece);
      fPiece += Text.substr(0, take);
      Text.remove_prefix(take);
      if (Full()) Flush();
    }
  }
  // Appends the bytes of the piece to Bytes and empties it; but unless this
  // is the Last piece, a high surrogate at its end waits for the text that
  // follows.
  void Encode(bool Last, std::string& Bytes) {
    std::size_t n = fPiece.size();
    if (!Last && EndsInHighSurrogate()) --n;
    rtl::AppendEncodedText(std::u16string_view(fPiece).substr(0, n), fEncoding, Bytes);
    fPiece.erase(0, n);
  }

private:
  static constexpr std::size_t kPiece = 8 * 1024;
  const rtl::TTextEncoding fEncoding;
  String fPiece;
};

// Writes a file's new bytes over its old ones, in the same buffer as long as
// no write reaches bytes still to be copied, and in a buffer of its own from
// the first that would.
class TOverwriter {
public:
  explicit TOverwriter(std::string& bytes, std::size_t start) : fBytes(bytes), fEnd(start) {}

  // The next Length bytes read, from From on; they lie after those copied before.
  void Copy(std::size_t From, std::size_t Length) {
    // Never past the bytes, whatever the text was decoded from.
    if (From > fBytes.size() || Length > fBytes.size() - From) {
      throw std::logic_error("a run of the text lies outside the bytes read");
    }
    Write(fBytes.data() + From, Length, From + Length);
  }
  // New bytes; no bytes read are copied from before Keep any more.
  void Add(std::string_view Bytes, std::size_t Keep) { Write(Bytes.data(), Bytes.size(), Keep); }
  void Finish() {
    if (fOwn) {
      std::swap(fBytes, fOut);
    } else {
      fBytes.resize(fEnd);
    }
  }

private:
  void Write(const char* Data, std::size_t Length, std::size_t Keep) {
    if (!fOwn && fEnd + Length > Keep) {
      fOut.reserve(fBytes.size() + fBytes.size() / 8 + Length);
      fOut.assign(fBytes, 0, fEnd);
      fOwn = true;
    }
    if (fOwn) {
      fOut.append(Data, Length);
    } else {
      std::memmove(fBytes.data() + fEnd, Data, Length);
    }
    fEnd += Length;
  }

  std::string& fBytes;
  std::string fOut;
  std::size_t fEnd;
  bool fOwn = false;
};

}  // namespace

bool THTMLObject::EncodeOverBytesRead() const {
  if (!fBytesAsRead) return false;
  fBytesAsRead = false;  // overwritten from here on

  // The text of the load, decoded from the bytes without a loss: each of its
  // parts that ends on no half of a surrogate pair is the bytes it was read
  // from, which are found by their length.
  const std::u16string_view text = fReader->Tokenizer.LastChunk().View();
  auto bytesOf = [&](std::size_t from, std::size_t length) {
    return rtl::EncodedLength(text.substr(from, length), fEncoding);
  };
  const bool utf16 =
      fEncoding == rtl::TTextEncoding::Utf16LE || fEncoding == rtl::TTextEncoding::Utf16BE;
  std::size_t textAt = 0;
  std::size_t bytesAt = rtl::ByteOrderMark(fEncoding).size();
  TOverwriter out(fBytes, bytesAt);

  // The text of other elements is encoded.
  TPieceEncoder pieces(fEncoding);
  std::string encoded;
  auto encode = [&](bool last) {
    encoded.clear();
    pieces.Encode(last, encoded);
    out.Add(encoded, bytesAt);
  };
  auto flush = [&] { encode(false); };
  const auto textBegin = reinterpret_cast<std::uintptr_t>(text.data());
  ForEachTextPiece(
      *fTags,
      [&](std::u16string_view run) {
        const auto runBegin = reinterpret_cast<std::uintptr_t>(run.data());
        const std::size_t at = (runBegin - textBegin) / sizeof(char16_t);
        // A run read from the text, after what was copied, and not the second
        // half of a pair whose first half ends the piece before it.
        const bool read = runBegin >= textBegin && at >= textAt && at <= text.size() &&
                          run.size() <= text.size() - at;
        const bool joins =
            pieces.EndsInHighSurrogate() && run.front() >= 0xDC00 && run.front() <= 0xDFFF;
        if (!read || joins) {
          pieces.Add(run, flush);
          return;
        }
        // The bytes of what stands before the run in the text read are not
        // copied: the new text of those elements may take their room.
        bytesAt += bytesOf(textAt, at - textAt);
        encode(true);
        // A run that ends the text ends the bytes: the rest of them need no count.
        const bool last =
            !utf16 && fOddByte < 0 && at + run.size() == text.size() && bytesAt <= fBytes.size();
        const std::size_t length = last ? fBytes.size() - bytesAt : bytesOf(at, run.size());
        out.Copy(bytesAt, length);
        bytesAt += length;
        textAt = at + run.size();
      },
      [&](const THTMLElement& element) {
        element.AppendTextTo(pieces.Piece());
        if (pieces.Full()) flush();
      });
  // Nothing is copied any more.
  bytesAt = fBytes.size();
  encode(true);
  if (fOddByte >= 0) {
    const char odd = char(fOddByte);
    out.Add(std::string_view(&odd, 1), bytesAt);
  }
  out.Finish();
  return true;
}

void THTMLObject::Encode(std::string& bytes) const {
  bytes.assign(rtl::ByteOrderMark(fEncoding));
  TPieceEncoder pieces(fEncoding);
  auto flush = [&] { pieces.Encode(false, bytes); };
  ForEachTextPiece(
      *fTags, [&](std::u16string_view run) { pieces.Add(run, flush); },
      [&](const THTMLElement& element) {
        element.AppendTextTo(pieces.Piece());
        if (pieces.Full()) flush();
      });
  pieces.Encode(true, bytes);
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
  for (std::int32_t i = 0; i <= Value; ++i) fPosition += std::uint32_t(OrignalLengthAt(*fTags, i));
}

namespace {

TTagObject* AsTag(rtl::TObject* element) {
  return static_cast<THTMLElement*>(element)->AsTag();
}

}  // namespace

TTagObject* THTMLObject::Next() {
  const char16_t first = fTagName.empty() ? 0 : fTagName[0];
  for (std::int32_t i = fCurrent + 1; i < fTags->Count(); ++i) {
    // Most elements are not made yet, and most of those are not asked for:
    // what stops the skip is a made element or a tag that may fit.
    i = fTags->SkipDeferred(i, first, fPosition);
    if (i >= fTags->Count()) break;
    fPosition += std::uint32_t(TextLengthAt(*fTags, i));
    if (TTagObject* tag = TagAt(*fTags, i, fTagName)) {
      fCurrent = i;
      return tag;
    }
  }
  return nullptr;
}

TTagObject* THTMLObject::Prev() {
  for (std::int32_t i = fCurrent - 1; i >= 0; --i) {
    fPosition -= std::uint32_t(OrignalLengthAt(*fTags, i + 1));
    if (TTagObject* tag = TagAt(*fTags, i, fTagName)) {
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
    // An empty name finds a tag named so, not any tag.
    TTagObject* tag = AName.empty() ? AsTag(fTags->GetObjs(i)) : TagAt(*fTags, i, AName);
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
