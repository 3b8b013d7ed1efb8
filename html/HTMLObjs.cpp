#include "html/HTMLObjs.h"

#include <algorithm>
#include <climits>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "html/ElementList.h"
#include "html/TagSyntax.h"
#include "rtl/Scan.h"

namespace {

using rtl::String;
using tagsyntax::AttributeEnd;
using tagsyntax::IsBlank;
using tagsyntax::UpperAscii;

// clang-format off
const std::u16string_view kColorNames[] = {
    u"BLACK", u"WHITE", u"GREEN", u"BLUE", u"GRAY", u"RED", u"YELLOW", u"OLIVE",
    u"TEAL", u"AQUA", u"FUCHSIA", u"PURPLE", u"SILVER", u"MAROON", u"NAVY", u"LIME"};
const TColor kColorValues[] = {
    0x000000, 0xFFFFFF, 0x008000, 0xFF0000, 0x808080, 0x0000FF, 0x00FFFF, 0x008080,
    0x808000, 0xFFFF00, 0xFF00FF, 0x800080, 0xC0C0C0, 0x000080, 0x800000, 0x00FF00};
// clang-format on

constexpr std::u16string_view kHexDigits = u"0123456789ABCDEF";

// -1 for a character that is no hexadecimal digit.
int HexDigitValue(char16_t c) {
  size_t k = kHexDigits.find(UpperAscii(c));
  return k == std::u16string_view::npos ? -1 : int(k);
}

std::u16string_view TrimmedView(std::u16string_view s) {
  while (!s.empty() && s.front() <= 0x20) s.remove_prefix(1);
  while (!s.empty() && s.back() <= 0x20) s.remove_suffix(1);
  return s;
}

// Hands every token of a tag text without its brackets to Store, in order:
// first the name (up to a blank or "/"; an end tag's name begins with its
// "/"), then each attribute with the blanks around its "=", and each "/"
// on its own. One blank ends a token and each further one gives an empty
// token; blanks at the end give one fewer. Every character but the blanks
// between tokens is in a token, so that writing the tag back loses no other
// character.
template <class TStore>
void ForEachToken(std::u16string_view s, TStore&& Store) {
  const size_t n = s.size();
  size_t i = (n > 0 && s[0] == u'/') ? 1 : 0;
  while (i < n && !IsBlank(s[i]) && s[i] != u'/') ++i;
  Store(s.substr(0, i));
  bool afterBlank = false;
  while (i < n) {
    if (IsBlank(s[i])) {
      if (afterBlank) Store(std::u16string_view());
      afterBlank = true;
      ++i;
      continue;
    }
    afterBlank = false;
    const size_t end = s[i] == u'/' ? i + 1 : AttributeEnd<false>(s.data(), n, i);
    Store(s.substr(i, end - i));
    i = end;
  }
}

// ForEachToken for the tokens after the first, which is the tag's name.
template <class TStore>
void ForEachEntryToken(std::u16string_view s, TStore&& Store) {
  bool first = true;
  ForEachToken(s, [&](std::u16string_view token) {
    if (!first) Store(token);
    first = false;
  });
}

// The tag text without its brackets; empty when nothing is left.
std::u16string_view WithoutBrackets(std::u16string_view s) {
  if (!s.empty() && s.front() == u'<') s.remove_prefix(1);
  if (!s.empty() && s.back() == u'>') s.remove_suffix(1);
  return s;
}

// An entry's name is the text before its first "=" (an "=" that begins it is
// part of it), without the blanks before the "="; an entry without one (a
// bare attribute) has an empty name and an empty value.
std::u16string_view EntryName(std::u16string_view entry) {
  size_t k = entry.find(u'=', 1);
  if (k == std::u16string_view::npos) return {};
  while (k > 0 && IsBlank(entry[k - 1])) --k;
  return entry.substr(0, k);
}

std::u16string_view EntryValue(std::u16string_view entry) {
  size_t k = entry.find(u'=', 1);
  if (k == std::u16string_view::npos) return {};
  ++k;
  while (k < entry.size() && IsBlank(entry[k])) ++k;
  return entry.substr(k);
}

// A value in double or single quotes is read without them. Values of up to
// two characters stay as they are, so that "" reads back as two quotes and an
// emptied value can be told from a missing one.
std::u16string_view Unquoted(std::u16string_view value) {
  if (value.size() < 3) return value;
  const char16_t quote = value.front();
  if (quote != u'"' && quote != u'\'') return value;
  value.remove_prefix(1);
  if (value.back() == quote) value.remove_suffix(1);
  return value;
}

// The integer text of ReadInteger; false for any other text.
bool ParseInteger(std::u16string_view s, std::int32_t& result) {
  size_t i = 0;
  while (i < s.size() && s[i] == u' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  bool hex = false;
  if (i < s.size() && (s[i] == u'$' || s[i] == u'x' || s[i] == u'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X')) {
    hex = true;
    i += 2;
  }
  if (i == s.size()) return false;
  if (hex) {
    std::uint32_t value = 0;
    int significant = 0;
    for (; i < s.size(); ++i) {
      int digit = HexDigitValue(s[i]);
      if (digit < 0) return false;
      if (significant > 0 || digit != 0) ++significant;
      if (significant > 8) return false;
      value = value * 16 + std::uint32_t(digit);
    }
    // The 32 bits are a signed number: $FFFFFFFF is -1, and a sign wraps.
    result = std::int32_t(negative ? 0u - value : value);
    return true;
  }
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    value = value * 10 + (s[i] - u'0');
    if (value > std::int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return false;
  result = std::int32_t(value);
  return true;
}

}  // namespace

// clang-format off
constexpr std::u16string_view HTML4TagNames[hUnknown] = {
    u"A", u"ABBR", u"ACRONYM", u"ADDRESS", u"APPLET", u"AREA",
    u"B", u"BASE", u"BASEFONT", u"BDO", u"BIG", u"BLOCKQUOTE", u"BODY", u"BR", u"BUTTON",
    u"CAPTION", u"CENTER", u"CITE", u"CODE", u"COL", u"COLGROUP",
    u"DD", u"DEL", u"DFN", u"DIR", u"DIV", u"DL", u"DT",
    u"EM",
    u"FIELDSET", u"FONT", u"FORM", u"FRAME", u"FRAMESET",
    u"H1", u"H2", u"H3", u"H4", u"H5", u"H6", u"HEAD", u"HR", u"HTML",
    u"I", u"IFRAME", u"IMG", u"INPUT", u"INS", u"ISINDEX",
    u"KBD",
    u"LABEL", u"LEGEND", u"LI", u"LINK",
    u"MAP", u"MENU", u"META",
    u"NOFRAMES", u"NOSCRIPT",
    u"OBJECT", u"OL", u"OPTGROUP", u"OPTION",
    u"P", u"PARAM", u"PRE",
    u"Q",
    u"S", u"SAMP", u"SCRIPT", u"SELECT", u"SMALL", u"SPAN", u"STRIKE", u"STRONG", u"STYLE",
    u"SUB", u"SUP",
    u"TABLE", u"TBODY", u"TD", u"TEXTAREA", u"TFOOT", u"TH", u"THEAD", u"TITLE", u"TR", u"TT",
    u"U", u"UL",
    u"VAR"};
// clang-format on

namespace {

// A name of up to eight ASCII characters as one number, its length in the
// top byte, so that a comparison is one instruction. Names that are longer,
// or hold other characters, have no key (0).
constexpr std::size_t kKeyChars = 8;
constexpr std::uint64_t NameKey(std::u16string_view name) {
  if (name.empty() || name.size() > kKeyChars) return 0;
  std::uint64_t key = std::uint64_t(name.size()) << 56;
  for (std::size_t k = 0; k < name.size(); ++k) {
    const char16_t c = UpperAscii(name[k]);
    if (c >= 0x80) return 0;
    key |= std::uint64_t(c) << (7 * k);
  }
  return key;
}

// The keys of the names in a small open-addressed table, built by the
// compiler, so that a lookup is one probe or a few.
struct TTagIndex {
  static constexpr unsigned kSlots = 256;
  std::uint64_t Keys[kSlots] = {};
  std::uint8_t Tags[kSlots] = {};
  static constexpr unsigned Slot(std::uint64_t key) {
    return unsigned((key * 0x9E3779B97F4A7C15ull) >> 56);
  }
  constexpr TTagIndex() {
    for (int i = 0; i < hUnknown; ++i) {
      const std::uint64_t key = NameKey(HTML4TagNames[i]);
      if (key == 0) continue;
      unsigned slot = Slot(key);
      while (Keys[slot] != 0) slot = (slot + 1) % kSlots;
      Keys[slot] = key;
      Tags[slot] = std::uint8_t(i);
    }
  }
};
static_assert(hUnknown < TTagIndex::kSlots / 2);
constexpr TTagIndex kTagIndex{};

// Longer names (BLOCKQUOTE) are compared character by character.
[[gnu::noinline]] THTML4Tags LongTagName(std::u16string_view AName) {
  for (int i = 0; i < hUnknown; ++i) {
    if (HTML4TagNames[i].size() > kKeyChars && HTML4TagNames[i].size() == AName.size() &&
        rtl::SameTextAscii(HTML4TagNames[i], AName)) {
      return THTML4Tags(i);
    }
  }
  return hUnknown;
}

// StrToHTML4Tag, kept inline for the name of every tag read.
inline THTML4Tags TagOfName(std::u16string_view AName) {
  if (!AName.empty() && AName.front() == u'/') AName.remove_prefix(1);
  if (AName.empty()) return hUnknown;
  if (const std::uint64_t key = NameKey(AName)) {
    for (unsigned slot = TTagIndex::Slot(key); kTagIndex.Keys[slot] != 0;
         slot = (slot + 1) % TTagIndex::kSlots) {
      if (kTagIndex.Keys[slot] == key) return THTML4Tags(kTagIndex.Tags[slot]);
    }
    return hUnknown;
  }
  return LongTagName(AName);
}

}  // namespace

THTML4Tags StrToHTML4Tag(std::u16string_view AName) {
  return TagOfName(AName);
}

String ColorToHTML(TColor AColor) {
  String result(u"#");
  for (int shift : {0, 8, 16}) {
    unsigned byte = (std::uint32_t(AColor) >> shift) & 0xFF;
    result += kHexDigits[byte >> 4];
    result += kHexDigits[byte & 0xF];
  }
  return result;
}

TColor HTMLToColor(std::u16string_view AText) {
  if (!AText.empty() && AText.front() == u'#') {
    std::u16string_view digits = AText.substr(1);
    // The digits stand as RRGGBB and are read as BBGGRR.
    TColor result = 0;
    for (size_t k : {4, 5, 2, 3, 0, 1}) {
      int digit = k < digits.size() ? HexDigitValue(digits[k]) : 0;
      result = result * 16 + digit;
    }
    return result;
  }
  for (size_t i = 0; i < std::size(kColorNames); ++i) {
    if (rtl::SameTextAscii(AText, kColorNames[i])) return kColorValues[i];
  }
  return 0;
}

TSharedText::TSharedText(String Text) : fBlock(new TBlock{1, std::move(Text)}) {}

String TSharedText::TakeIfUnique() {
  String text;
  if (fBlock != nullptr && fBlock->References == 1) text = std::move(fBlock->Text);
  *this = TSharedText();
  return text;
}

std::unique_ptr<THTMLElement> THTMLElement::Create(TTagObject* AOwner) {
  return Created(new THTMLElement, AOwner);
}

std::unique_ptr<THTMLElement> THTMLElement::CreateFromText(TTagObject* AOwner,
                                                           std::u16string_view ASource) {
  return CreatedFromText(new THTMLElement, AOwner, ASource);
}

void THTMLElement::InitCreate(TTagObject* AOwner) {
  fOwner = AOwner;
}

void THTMLElement::InitFromText(TTagObject* AOwner, std::u16string_view ASource) {
  TSharedText source{String(ASource)};
  const std::u16string_view text = source.View();
  InitFromShared(AOwner, std::move(source), text);
}

namespace {

// Out of the way of the many elements that never need it.
[[noreturn, gnu::noinline]] void RaiseTooLong() {
  throw std::length_error("element text too long");
}

}  // namespace

void THTMLElement::InitFromShared(TTagObject* AOwner, TSharedText&& Source,
                                  std::u16string_view ASource) {
  InitCreate(AOwner);
  KeepOrignal(std::move(Source), ASource);
}

void THTMLElement::KeepOrignal(TSharedText&& Source, std::u16string_view ASource) {
  const std::u16string_view whole = Source.View();
  // Where ASource begins in Source; one that begins before it wraps round
  // to more than any text holds.
  std::size_t offset = (reinterpret_cast<std::uintptr_t>(ASource.data()) -
                        reinterpret_cast<std::uintptr_t>(whole.data())) /
                       sizeof(char16_t);
  if (ASource.empty()) {
    offset = 0;
  } else if (offset > whole.size() || ASource.size() > whole.size() - offset) [[unlikely]] {
    // Not a part of Source after all.
    return KeepCopy(ASource);
  }
  // Positions and lengths in a document are 32-bit throughout.
  if (offset > UINT32_MAX || ASource.size() > UINT32_MAX) [[unlikely]]
    RaiseTooLong();
  fSource = std::move(Source);
  fOrignalOffset = std::uint32_t(offset);
  fOrignalLength = std::uint32_t(ASource.size());
}

void THTMLElement::KeepCopy(std::u16string_view ASource) {
  if (ASource.size() > UINT32_MAX) RaiseTooLong();
  fSource = TSharedText(String(ASource));
  fOrignalOffset = 0;
  fOrignalLength = std::uint32_t(ASource.size());
}

const rtl::TNotifyEvent& THTMLElement::OnChanged() const {
  static const rtl::TNotifyEvent kNone;
  return fExtras ? fExtras->OnChanged : kNone;
}

void THTMLElement::SetOnChanged(rtl::TNotifyEvent Value) {
  if (Value || fExtras) Extras().OnChanged = std::move(Value);
}

String THTMLElement::GetText() const {
  return String();
}

void THTMLElement::SetText(std::u16string_view) {
  DoChanged();
}

void THTMLElement::DoChanged() {
  if (fExtras && fExtras->OnChanged) fExtras->OnChanged(this);
}

THTMLElement* THTMLElement::First() const {
  if (fOwner == nullptr || fOwner->Subitems()->Count() == 0) return nullptr;
  return fOwner->Subitems()->GetElements(0);
}

THTMLElement* THTMLElement::Last() const {
  if (fOwner == nullptr || fOwner->Subitems()->Count() == 0) return nullptr;
  return fOwner->Subitems()->GetElements(fOwner->Subitems()->Count() - 1);
}

THTMLElement* THTMLElement::Next() const {
  if (fOwner == nullptr) return nullptr;
  const THTMLElements* siblings = fOwner->Subitems();
  std::int32_t k = siblings->IndexOf(this);
  return k + 1 <= siblings->Count() - 1 ? siblings->GetElements(k + 1) : nullptr;
}

THTMLElement* THTMLElement::Prev() const {
  if (fOwner == nullptr) return nullptr;
  const THTMLElements* siblings = fOwner->Subitems();
  std::int32_t k = siblings->IndexOf(this);
  return k - 1 >= 0 ? siblings->GetElements(k - 1) : nullptr;
}

std::unique_ptr<TNormalText> TNormalText::Create(TTagObject* AOwner) {
  return Created(new TNormalText, AOwner);
}

std::unique_ptr<TNormalText> TNormalText::CreateFromText(TTagObject* AOwner,
                                                         std::u16string_view ASource) {
  return CreatedFromText(new TNormalText, AOwner, ASource);
}

std::unique_ptr<TNormalText> TNormalText::CreateFromShared(TTagObject* AOwner, TSharedText Source,
                                                           std::u16string_view ASource) {
  return CreatedFromShared(new TNormalText, AOwner, std::move(Source), ASource);
}

void TNormalText::SetText(std::u16string_view Value) {
  std::optional<String>& content = Extras().Content;
  if (content) {
    content->assign(Value);
  } else {
    content.emplace(Value);
  }
  THTMLElement::SetText(Value);
}

std::unique_ptr<TScriptObject> TScriptObject::Create(TTagObject* AOwner) {
  return Created(new TScriptObject, AOwner);
}

std::unique_ptr<TScriptObject> TScriptObject::CreateFromText(TTagObject* AOwner,
                                                             std::u16string_view ASource) {
  return CreatedFromText(new TScriptObject, AOwner, ASource);
}

std::unique_ptr<TScriptObject> TScriptObject::CreateFromShared(TTagObject* AOwner,
                                                               TSharedText Source,
                                                               std::u16string_view ASource) {
  return CreatedFromShared(new TScriptObject, AOwner, std::move(Source), ASource);
}

std::unique_ptr<TTagObject> TTagObject::Create(TTagObject* AOwner) {
  return Created(new TTagObject, AOwner);
}

std::unique_ptr<TTagObject> TTagObject::CreateFromText(TTagObject* AOwner,
                                                       std::u16string_view ASource) {
  return CreatedFromText(new TTagObject, AOwner, ASource);
}

std::unique_ptr<TTagObject> TTagObject::CreateFromShared(TTagObject* AOwner, TSharedText Source,
                                                         std::u16string_view ASource) {
  return CreatedFromShared(new TTagObject, AOwner, std::move(Source), ASource);
}

TTagObject::~TTagObject() = default;

void TTagObject::InitCreate(TTagObject* AOwner) {
  THTMLElement::InitCreate(AOwner);
}

void TTagObject::InitFromShared(TTagObject* AOwner, TSharedText&& Source,
                                std::u16string_view ASource) {
  THTMLElement::InitFromShared(AOwner, std::move(Source), ASource);
  // A tag of a parsed document stands between brackets in the text it was
  // read from; one made from a text of its own does not, and is rebuilt.
  fInBrackets = StandsInBrackets(SourceText(), OrignalOffset(), Orignal().size());
  const std::u16string_view s = WithoutBrackets(Orignal());
  if (s.empty()) return;
  TakeName(s);
}

void TTagObject::TakeName(std::u16string_view s) {
  // Only the name is looked for; the entries are split when somebody asks
  // for them.
  const std::u16string_view name = tagsyntax::NameIn(s);
  TagName.append(name.data(), name.size());  // empty until now
  TagType = TagOfName(name);
  // A name too long to be kept in 16 bits is found again in Orignal when it
  // is needed.
  fUnsplitNameLength = std::uint16_t(std::min<std::size_t>(name.size(), UINT16_MAX));
  if (TExtras* extras = ExtrasIfAny()) extras->Properties.reset();
  fSplit = false;
}

// A tag's entries, which know whether they are still the tokens the tag was
// read with: a tag asks whenever it is written, and most tags never change.
class TTagEntries final : public rtl::TStringList {
public:
  enum class TAsRead : std::uint8_t { Yes, No, Unknown };
  // Found out when first asked after a change, then kept.
  mutable TAsRead AsRead = TAsRead::Unknown;

  void Put(std::int32_t Index, const String& S) override {
    TStringList::Put(Index, S);
    AsRead = TAsRead::Unknown;
  }
  void Insert(std::int32_t Index, const String& S) override {
    TStringList::Insert(Index, S);
    AsRead = TAsRead::Unknown;
  }
  void Delete(std::int32_t Index) override {
    TStringList::Delete(Index);
    AsRead = TAsRead::Unknown;
  }
  void Clear() override {
    TStringList::Clear();
    AsRead = TAsRead::Unknown;
  }
  std::int32_t Add(const String& S) override {
    AsRead = TAsRead::Unknown;
    return TStringList::Add(S);
  }
  std::int32_t Add(String&& S) override {
    AsRead = TAsRead::Unknown;
    return TStringList::Add(std::move(S));
  }
  void SetEntries(std::vector<String>&& Items) override {
    TStringList::SetEntries(std::move(Items));
    AsRead = TAsRead::Unknown;
  }
};

THTMLElement::TExtras::TExtras() = default;
THTMLElement::TExtras::~TExtras() = default;

rtl::TStrings* TTagObject::Properties() const {
  return &Entries();
}

TTagEntries& TTagObject::Entries() const {
  if (!fSplit) {
    std::vector<String> entries;
    ForEachEntryToken(WithoutBrackets(Orignal()),
                      [&](std::u16string_view token) { entries.emplace_back(token); });
    TTagEntries& split = StoreEntries(std::move(entries));
    split.AsRead = TTagEntries::TAsRead::Yes;
    return split;
  }
  auto& properties = Extras().Properties;
  if (!properties) properties = std::make_unique<TTagEntries>();
  return *properties;
}

TTagEntries& TTagObject::StoreEntries(std::vector<String>&& Items) const {
  auto& properties = Extras().Properties;
  if (!properties) properties = std::make_unique<TTagEntries>();
  properties->SetEntries(std::move(Items));
  fSplit = true;
  return *properties;
}

namespace {

// The lengths of tags that do not come back as they stood are worked out of
// line, so that a tag that does needs no stack frame.
[[gnu::noinline]] std::size_t UnsplitTextLength(std::u16string_view orignal, std::size_t name) {
  size_t entries = 0;
  ForEachEntryToken(WithoutBrackets(orignal),
                    [&](std::u16string_view token) { entries += 1 + token.size(); });
  return name + entries + 2;
}

[[gnu::noinline]] std::size_t SplitTextLength(const rtl::TStringList* entries, std::size_t name) {
  size_t size = name + 2;
  if (entries == nullptr) return size;
  const std::int32_t n = entries->Count();
  for (std::int32_t i = 0; i < n; ++i) size += entries->Get(i).size() + 1;
  return size;
}

}  // namespace

std::size_t TTagObject::TextLength() const {
  // Worked out without a look at the text, which a long document has long
  // since left the cache.
  if (fInBrackets && (!fSplit || EntriesAsRead())) {
    return TagName.size() + Orignal().size() - NameLengthAsRead() + 2;
  }
  if (!fSplit) return UnsplitTextLength(Orignal(), TagName.size());
  return SplitTextLength(SplitEntries(), TagName.size());
}

String TTagObject::GetText() const {
  String result;
  result.reserve(TextLength());
  AppendTextTo(result);
  return result;
}

std::u16string_view TTagObject::BracketedInPlace() const {
  if (!fInBrackets) return {};
  const std::u16string_view bracketed = OrignalWithNeighbours();
  const std::size_t nameLength = NameLengthAsRead();
  if (TagName.size() != nameLength) return {};
  // Names are short: compared here rather than in a library call.
  const char16_t* name = TagName.data();
  for (std::size_t k = 0; k < nameLength; ++k) {
    if (name[k] != bracketed[k + 1]) return {};
  }
  if (fSplit && !EntriesAsRead()) return {};
  return bracketed;
}

std::size_t TTagObject::NameLengthAsRead() const {
  if (fUnsplitNameLength < UINT16_MAX) return fUnsplitNameLength;
  std::size_t length = 0;
  bool first = true;
  ForEachToken(WithoutBrackets(Orignal()), [&](std::u16string_view token) {
    if (first) length = token.size();
    first = false;
  });
  return length;
}

bool TTagObject::EntriesAsRead() const {
  const TTagEntries* entries = SplitEntries();
  if (entries != nullptr && entries->AsRead != TTagEntries::TAsRead::Unknown) {
    return entries->AsRead == TTagEntries::TAsRead::Yes;
  }
  const std::int32_t n = entries != nullptr ? entries->Count() : 0;
  std::int32_t k = 0;
  bool same = true;
  ForEachEntryToken(WithoutBrackets(Orignal()), [&](std::u16string_view token) {
    same = same && k < n && entries->Get(k) == token;
    ++k;
  });
  same = same && k == n;
  if (entries != nullptr)
    entries->AsRead = same ? TTagEntries::TAsRead::Yes : TTagEntries::TAsRead::No;
  return same;
}

void TTagObject::AppendTextTo(String& Out) const {
  if (fInBrackets && (!fSplit || EntriesAsRead())) {
    // The name as it is now, the rest as it stood.
    Out += u'<';
    Out += TagName;
    Out += Orignal().substr(NameLengthAsRead());
    Out += u'>';
    return;
  }
  Out += u'<';
  if (!fSplit) {
    Out += TagName;
    ForEachEntryToken(WithoutBrackets(Orignal()), [&](std::u16string_view token) {
      Out += u' ';
      Out += token;
    });
  } else {
    Out += TagName;
    const rtl::TStringList* entries = SplitEntries();
    for (std::int32_t i = 0, n = entries ? entries->Count() : 0; i < n; ++i) {
      Out += u' ';
      Out += entries->Get(i);
    }
  }
  Out += u'>';
}

void TTagObject::SetText(std::u16string_view Value) {
  const std::u16string_view s = WithoutBrackets(Value);
  if (s.empty()) return;
  // Tokens are ranges of s; only a finished token is copied. Name and
  // entries take their place at the end, as Value may be one of them.
  String name;
  std::vector<String> entries;
  bool naming = true;
  ForEachToken(s, [&](std::u16string_view token) {
    if (naming) {
      name.assign(token);
      naming = false;
    } else {
      entries.emplace_back(token);
    }
  });
  TagName = std::move(name);
  StoreEntries(std::move(entries));
  TagType = StrToHTML4Tag(TagName);
}

std::int32_t TTagObject::IndexOfListName(std::u16string_view AName) const {
  for (std::int32_t i = 0, n = Entries().Count(); i < n; ++i) {
    const String& entry = Entries().Get(i);
    if (entry.find(u'=', 1) != String::npos && rtl::AnsiSameText(EntryName(entry), AName)) return i;
  }
  return -1;
}

std::int32_t TTagObject::IndexOfNamed(std::u16string_view AName) const {
  for (std::int32_t i = 0, n = Entries().Count(); i < n; ++i) {
    if (rtl::SameTextAscii(EntryName(Entries().Get(i)), AName)) return i;
  }
  return -1;
}

std::int32_t TTagObject::IndexOfBare(std::u16string_view AName) const {
  for (std::int32_t i = 0, n = Entries().Count(); i < n; ++i) {
    const String& entry = Entries().Get(i);
    if (entry.find(u'=') == String::npos && rtl::SameTextAscii(TrimmedView(entry), AName)) return i;
  }
  return -1;
}

String TTagObject::ReadString(std::u16string_view AName, std::u16string_view ADefault) const {
  std::int32_t i = IndexOfNamed(AName);
  if (i < 0) return String(ADefault);
  return String(Unquoted(EntryValue(Entries().Get(i))));
}

void TTagObject::WriteString(std::u16string_view AName, std::u16string_view AValue) {
  if (AValue.empty()) {
    RemoveProperty(AName);
    return;
  }
  std::u16string_view value = TrimmedView(AValue);
  String entry;
  entry.reserve(AName.size() + value.size() + 3);
  std::int32_t i = IndexOfListName(AName);
  entry += i >= 0 ? AName : TrimmedView(AName);
  entry += u"=\"";
  for (char16_t c : value) {
    if (c == u'"') {
      entry += u"&quot;";
    } else {
      entry += c;
    }
  }
  entry += u'"';
  if (i >= 0) {
    Entries().Put(i, entry);
  } else {
    Entries().Add(std::move(entry));
  }
}

bool TTagObject::ReadBoolean(std::u16string_view AName, bool ADefault) const {
  return rtl::UpperCaseAscii(ReadString(AName, ADefault ? u"TRUE" : u"FALSE")) == u"TRUE";
}

void TTagObject::WriteBoolean(std::u16string_view AName, bool AValue) {
  WriteString(AName, AValue ? u"TRUE" : u"FALSE");
}

bool TTagObject::ReadBool(std::u16string_view AName) const {
  return IndexOfBare(AName) >= 0;
}

void TTagObject::WriteBool(std::u16string_view AName, bool AValue) {
  std::int32_t i = IndexOfBare(AName);
  if (AValue) {
    if (i >= 0) {
      Entries().Put(i, String(AName));
    } else {
      Entries().Add(String(AName));
    }
  } else if (i >= 0) {
    Entries().Delete(i);
  }
}

std::int32_t TTagObject::ReadInteger(std::u16string_view AName, std::int32_t ADefault) const {
  String s = ReadString(AName, u"");
  std::int32_t result = ADefault;
  if (s.empty() || !ParseInteger(s, result)) return ADefault;
  return result;
}

void TTagObject::WriteInteger(std::u16string_view AName, std::int32_t AValue) {
  WriteString(AName, rtl::IntToStr(AValue));
}

TColor TTagObject::ReadColor(std::u16string_view AName, TColor ADefault) const {
  String s = ReadString(AName, u"");
  return s.empty() ? ADefault : HTMLToColor(s);
}

void TTagObject::WriteColor(std::u16string_view AName, TColor AValue) {
  if (AValue == kNoColor) {
    RemoveProperty(AName);
  } else {
    WriteString(AName, ColorToHTML(AValue));
  }
}

THTMLValue TTagObject::ReadHTMLValue(std::u16string_view AName) const {
  THTMLValue result;
  String s = ReadString(AName, u"");
  if (s.empty()) return result;
  if (s.find(u'%') == s.size() - 1) {
    result.UnitType = utPercentage;
    s.pop_back();
  }
  result.Value = rtl::StrToFloat(s);
  return result;
}

void TTagObject::WriteHTMLValue(std::u16string_view AName, const THTMLValue& AHTMLValue) {
  String text = rtl::FloatToStr(AHTMLValue.Value);
  if (AHTMLValue.UnitType == utPercentage) text += u'%';
  WriteString(AName, text);
}

bool TTagObject::CompareValue(std::u16string_view AName, std::u16string_view AValue) const {
  return rtl::SameTextAscii(ReadString(AName, u""), AValue);
}

void TTagObject::RemoveProperty(std::u16string_view AName) {
  std::int32_t i = IndexOfListName(AName);
  if (i >= 0) Entries().Delete(i);
}

bool TTagObject::PropertyExists(std::u16string_view AName) const {
  return IndexOfListName(AName) >= 0;
}

bool TTagObject::NameIs(std::u16string_view ATestName) const {
  return rtl::SameTextAscii(TagName, ATestName);
}

bool TTagObject::IsEmpty() const {
  if (!fSplit) return Entries().Count() == 0;
  const rtl::TStringList* entries = SplitEntries();
  return entries == nullptr || entries->Count() == 0;
}

bool TTagObject::IsEqualTo(const TTagObject& ATag) const {
  // The value each name reads is that of its first entry; indexing both tags
  // once keeps the comparison linear in their entries.
  using TFirstValues = std::unordered_map<String, std::u16string_view>;
  auto firstValues = [](const rtl::TStrings& entries) {
    TFirstValues values;
    for (std::int32_t i = 0, n = entries.Count(); i < n; ++i) {
      const String& entry = entries.Get(i);
      values.emplace(rtl::UpperCaseAscii(EntryName(entry)), Unquoted(EntryValue(entry)));
    }
    return values;
  };
  const TFirstValues own = firstValues(Entries());
  const TFirstValues other = firstValues(ATag.Entries());
  for (const auto& [name, value] : own) {
    auto found = other.find(name);
    std::u16string_view otherValue = found == other.end() ? std::u16string_view() : found->second;
    if (!rtl::SameTextAscii(value, otherValue)) return false;
  }
  return true;
}

String TTagObject::innerText() const {
  return Inner(false);
}

String TTagObject::innerHTML() const {
  return Inner(true);
}

String TTagObject::Inner(bool WithTags) const {
  auto* document = dynamic_cast<const THTMLDocumentBase*>(Document());
  if (document == nullptr) return String();
  TObjectsList* tags = document->Tags();
  const String endName = u"/" + TagName;
  String result;
  // A Position outside the list starts the visit at its first element or
  // after its last, never outside it.
  const std::int64_t start = std::max<std::int64_t>(std::int64_t(Position()) + 1, 0);
  for (std::int64_t i = start; i < tags->Count(); ++i) {
    rtl::TObject* item = tags->GetObjs(std::int32_t(i));
    if (auto* text = dynamic_cast<const TNormalText*>(item)) {
      result += text->GetText();
    } else if (auto* tag = dynamic_cast<const TTagObject*>(item)) {
      if (tag->NameIs(endName)) return result;
      if (WithTags) result += tag->GetText();
    }
  }
  return String();
}
