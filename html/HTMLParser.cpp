#include "html/HTMLParser.h"

#include <algorithm>
#include <utility>

#include "html/HTMLSave.h"
#include "html/HTMLTokenizer.h"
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

  void DeferFrom(const TSharedText& Source) { fTags.DeferFrom(Source); }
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
    : fTags(std::make_unique<TObjectsList>(this)),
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

void THTMLObject::LoadFromBytes(std::string Bytes) {
  fBytesAsRead = false;
  fBytes = std::move(Bytes);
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

String THTMLObject::Text() const {
  String text;
  text.reserve(fTags->TextLength());
  ForEachTextPiece(
      *fTags, [&](const TObjectsList::TTextPiece& piece) { text += piece.Run; },
      [&](const THTMLElement& element) { element.AppendTextTo(text); });
  return text;
}

void THTMLObject::SaveToFile(std::u16string_view Filename) const {
  std::string bytes;
  if (fBytesAsRead) {
    bytes = fBytes;
    htmlsave::EncodeOver(bytes, fReader->Tokenizer.LastChunk(), *fTags, fEncoding, fOddByte);
  } else {
    htmlsave::Encode(*fTags, fEncoding, fOddByte, bytes);
  }
  rtl::WriteFileAtomic(Filename, bytes);
}

std::string THTMLObject::SaveToBytes() {
  std::string bytes;
  if (fBytesAsRead) {
    fBytesAsRead = false;
    bytes = std::move(fBytes);
    fBytes = std::string();
    htmlsave::EncodeOver(bytes, fReader->Tokenizer.LastChunk(), *fTags, fEncoding, fOddByte);
  } else {
    htmlsave::Encode(*fTags, fEncoding, fOddByte, bytes);
  }
  return bytes;
}

std::string THTMLObject::TakeBytesRoom() {
  fBytesAsRead = false;
  return std::exchange(fBytes, std::string());
}

void THTMLObject::KeepBytesRoom(std::string Bytes) {
  if (fBytesAsRead || Bytes.capacity() <= fBytes.capacity()) return;
  fBytes = std::move(Bytes);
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
  // Within the list, or EListError.
  fTags->OrignalLengthAt(Value);
  fPosition = std::uint32_t(fTags->OrignalLengthOfFirst(Value + 1));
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
    fPosition += std::uint32_t(fTags->TextLengthAt(i));
    if (TTagObject* tag = fTags->TagAt(i, fTagName)) {
      fCurrent = i;
      return tag;
    }
  }
  return nullptr;
}

TTagObject* THTMLObject::Prev() {
  for (std::int32_t i = fCurrent - 1; i >= 0; --i) {
    fPosition -= std::uint32_t(fTags->OrignalLengthAt(i + 1));
    if (TTagObject* tag = fTags->TagAt(i, fTagName)) {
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
    TTagObject* tag = AName.empty() ? AsTag(fTags->GetObjs(i)) : fTags->TagAt(i, AName);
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
