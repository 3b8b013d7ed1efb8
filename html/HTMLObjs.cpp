#include "html/HTMLObjs.h"

#include <algorithm>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

using rtl::String;

// clang-format off
const std::u16string_view kColorNames[] = {
    u"BLACK", u"WHITE", u"GREEN", u"BLUE", u"GRAY", u"RED", u"YELLOW", u"OLIVE",
    u"TEAL", u"AQUA", u"FUCHSIA", u"PURPLE", u"SILVER", u"MAROON", u"NAVY", u"LIME"};
const TColor kColorValues[] = {
    0x000000, 0xFFFFFF, 0x008000, 0xFF0000, 0x808080, 0x0000FF, 0x00FFFF, 0x008080,
    0x808000, 0xFFFF00, 0xFF00FF, 0x800080, 0xC0C0C0, 0x000080, 0x800000, 0x00FF00};
// clang-format on

constexpr std::u16string_view kHexDigits = u"0123456789ABCDEF";

char16_t UpperAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
}

// -1 for a character that is no hexadecimal digit.
int HexDigitValue(char16_t c) {
  size_t k = kHexDigits.find(UpperAscii(c));
  return k == std::u16string_view::npos ? -1 : int(k);
}

bool IsTagSeparator(char16_t c) {
  return c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

std::u16string_view TrimmedView(std::u16string_view s) {
  while (!s.empty() && s.front() <= 0x20) s.remove_prefix(1);
  while (!s.empty() && s.back() <= 0x20) s.remove_suffix(1);
  return s;
}

// An entry's name is the text before its first "="; an entry without one
// (a bare attribute) has an empty name and an empty value.
std::u16string_view EntryName(std::u16string_view entry) {
  size_t k = entry.find(u'=');
  return k == std::u16string_view::npos ? std::u16string_view() : entry.substr(0, k);
}

std::u16string_view EntryValue(std::u16string_view entry) {
  size_t k = entry.find(u'=');
  return k == std::u16string_view::npos ? std::u16string_view() : entry.substr(k + 1);
}

// Values of up to two characters stay as they are, so that "" reads back as
// two quotes and an emptied value can be told from a missing one.
std::u16string_view Unquoted(std::u16string_view value) {
  if (value.size() < 3) return value;
  if (value.front() == u'"') value.remove_prefix(1);
  if (value.back() == u'"') value.remove_suffix(1);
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
const std::u16string_view HTML4TagNames[hUnknown] = {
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

THTML4Tags StrToHTML4Tag(std::u16string_view AName) {
  if (!AName.empty() && AName.front() == u'/') AName.remove_prefix(1);
  if (AName.empty()) return hUnknown;
  // The names that begin with each letter form one stretch of the
  // alphabetical table; only that stretch is compared.
  struct TFirstLetterIndex {
    std::uint8_t Begin[27] = {};
    TFirstLetterIndex() {
      int entry = 0;
      for (int letter = 0; letter < 26; ++letter) {
        Begin[letter] = std::uint8_t(entry);
        while (entry < hUnknown && HTML4TagNames[entry][0] == u'A' + letter) ++entry;
      }
      Begin[26] = std::uint8_t(entry);
    }
  };
  static const TFirstLetterIndex kIndex;
  const char16_t first = UpperAscii(AName.front());
  if (first < u'A' || first > u'Z') return hUnknown;
  for (int i = kIndex.Begin[first - u'A']; i < kIndex.Begin[first - u'A' + 1]; ++i) {
    if (HTML4TagNames[i].size() == AName.size() && rtl::SameTextAscii(HTML4TagNames[i], AName)) {
      return THTML4Tags(i);
    }
  }
  return hUnknown;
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

TObjectsList::~TObjectsList() {
  TObjectsList::Clear();
}

std::int32_t TObjectsList::Add(std::unique_ptr<rtl::TObject> Item) {
  std::int32_t index = TList::Add(Item.get());
  Item.release();
  return index;
}

std::unique_ptr<rtl::TObject> TObjectsList::SetObjs(std::int32_t Index,
                                                    std::unique_ptr<rtl::TObject> Val) {
  std::unique_ptr<rtl::TObject> old(GetObjs(Index));
  TList::Put(Index, Val.release());
  return old;
}

void TObjectsList::FreeItem(std::int32_t Index) {
  if (Index < 0) return;
  std::unique_ptr<rtl::TObject> item(GetObjs(Index));
  TList::Delete(Index);
}

void TObjectsList::RemoveItem(const rtl::TObject* Item) {
  FreeItem(IndexOf(Item));
}

void TObjectsList::Clear() {
  // One pass in list order; the entries are gone before the first is freed.
  for (void* item : TakeItems()) delete static_cast<rtl::TObject*>(item);
}

std::unique_ptr<THTMLElement> THTMLElement::Create(TTagObject* AOwner) {
  std::unique_ptr<THTMLElement> element(new THTMLElement());
  element->InitCreate(AOwner);
  return element;
}

std::unique_ptr<THTMLElement> THTMLElement::CreateFromText(TTagObject* AOwner,
                                                           std::u16string_view ASource) {
  std::unique_ptr<THTMLElement> element(new THTMLElement());
  element->InitFromText(AOwner, ASource);
  return element;
}

void THTMLElement::InitCreate(TTagObject* AOwner) {
  fOwner = AOwner;
}

void THTMLElement::InitFromText(TTagObject* AOwner, std::u16string_view ASource) {
  InitCreate(AOwner);
  fOrignal.assign(ASource);
}

String THTMLElement::GetText() const {
  return String();
}

void THTMLElement::SetText(std::u16string_view) {
  DoChanged();
}

void THTMLElement::DoChanged() {
  if (fOnChanged) fOnChanged(this);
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
  std::unique_ptr<TNormalText> element(new TNormalText());
  element->InitCreate(AOwner);
  return element;
}

std::unique_ptr<TNormalText> TNormalText::CreateFromText(TTagObject* AOwner,
                                                         std::u16string_view ASource) {
  std::unique_ptr<TNormalText> element(new TNormalText());
  element->InitFromText(AOwner, ASource);
  return element;
}

void TNormalText::SetText(std::u16string_view Value) {
  fContent.assign(Value);
  fEdited = true;
  THTMLElement::SetText(Value);
}

std::unique_ptr<TScriptObject> TScriptObject::Create(TTagObject* AOwner) {
  std::unique_ptr<TScriptObject> element(new TScriptObject());
  element->InitCreate(AOwner);
  return element;
}

std::unique_ptr<TScriptObject> TScriptObject::CreateFromText(TTagObject* AOwner,
                                                             std::u16string_view ASource) {
  std::unique_ptr<TScriptObject> element(new TScriptObject());
  element->InitFromText(AOwner, ASource);
  return element;
}

std::unique_ptr<TTagObject> TTagObject::Create(TTagObject* AOwner) {
  std::unique_ptr<TTagObject> element(new TTagObject());
  element->InitCreate(AOwner);
  return element;
}

std::unique_ptr<TTagObject> TTagObject::CreateFromText(TTagObject* AOwner,
                                                       std::u16string_view ASource) {
  std::unique_ptr<TTagObject> element(new TTagObject());
  element->InitFromText(AOwner, ASource);
  return element;
}

TTagObject::~TTagObject() = default;

void TTagObject::InitCreate(TTagObject* AOwner) {
  THTMLElement::InitCreate(AOwner);
}

void TTagObject::InitFromText(TTagObject* AOwner, std::u16string_view ASource) {
  THTMLElement::InitFromText(AOwner, ASource);
  SetText(ASource);
}

std::size_t TTagObject::TextLength() const {
  const std::int32_t n = fProperties.Count();
  size_t size = TagName.size() + 2;
  for (std::int32_t i = 0; i < n; ++i) size += fProperties.Get(i).size() + 1;
  return size;
}

String TTagObject::GetText() const {
  String result;
  result.reserve(TextLength());
  AppendTextTo(result);
  return result;
}

void TTagObject::AppendTextTo(String& Out) const {
  Out += u'<';
  Out += TagName;
  for (std::int32_t i = 0, n = fProperties.Count(); i < n; ++i) {
    Out += u' ';
    Out += fProperties.Get(i);
  }
  Out += u'>';
}

void TTagObject::SetText(std::u16string_view Value) {
  if (Value.empty()) return;
  std::u16string_view s = Value;
  if (s.front() == u'<') {
    s.remove_prefix(1);
    if (s.empty()) return;
  }
  if (s.back() == u'>') {
    s.remove_suffix(1);
    if (s.empty()) return;
  }
  // Tokens are ranges of s; only a finished token is copied. Name and
  // entries take their place at the end, as Value may be one of them.
  String name;
  std::vector<String> entries;
  bool naming = true;
  bool inQuote = false;
  size_t start = 0;
  auto store = [&](std::u16string_view token) {
    if (naming) {
      name.assign(token);
      naming = false;
    } else {
      entries.emplace_back(token);
    }
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (c == u'"') inQuote = !inQuote;
    if (inQuote || !(IsTagSeparator(c) || i + 1 == s.size())) continue;
    store(TrimmedView(s.substr(start, i + 1 - start)));
    start = i + 1;
  }
  // A double quote left open swallowed the rest; it is kept whole, so that
  // writing the tag back loses no character.
  if (start < s.size()) store(s.substr(start));
  TagName = std::move(name);
  fProperties.SetEntries(std::move(entries));
  TagType = StrToHTML4Tag(TagName);
}

std::int32_t TTagObject::IndexOfNamed(std::u16string_view AName) const {
  for (std::int32_t i = 0, n = fProperties.Count(); i < n; ++i) {
    if (rtl::SameTextAscii(EntryName(fProperties.Get(i)), AName)) return i;
  }
  return -1;
}

std::int32_t TTagObject::IndexOfBare(std::u16string_view AName) const {
  for (std::int32_t i = 0, n = fProperties.Count(); i < n; ++i) {
    const String& entry = fProperties.Get(i);
    if (entry.find(u'=') == String::npos && rtl::SameTextAscii(TrimmedView(entry), AName)) return i;
  }
  return -1;
}

String TTagObject::ReadString(std::u16string_view AName, std::u16string_view ADefault) const {
  std::int32_t i = IndexOfNamed(AName);
  if (i < 0) return String(ADefault);
  return String(Unquoted(EntryValue(fProperties.Get(i))));
}

void TTagObject::WriteString(std::u16string_view AName, std::u16string_view AValue) {
  if (AValue.empty()) {
    RemoveProperty(AName);
    return;
  }
  std::u16string_view value = TrimmedView(AValue);
  String entry;
  entry.reserve(AName.size() + value.size() + 3);
  std::int32_t i = fProperties.IndexOfName(AName);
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
    fProperties.Put(i, entry);
  } else {
    fProperties.Add(std::move(entry));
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
      fProperties.Put(i, String(AName));
    } else {
      fProperties.Add(String(AName));
    }
  } else if (i >= 0) {
    fProperties.Delete(i);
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
  std::int32_t i = fProperties.IndexOfName(AName);
  if (i >= 0) fProperties.Delete(i);
}

bool TTagObject::PropertyExists(std::u16string_view AName) const {
  return fProperties.IndexOfName(AName) >= 0;
}

bool TTagObject::NameIs(std::u16string_view ATestName) const {
  return rtl::SameTextAscii(TagName, ATestName);
}

bool TTagObject::IsEmpty() const {
  return fProperties.Count() == 0;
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
  const TFirstValues own = firstValues(fProperties);
  const TFirstValues other = firstValues(ATag.fProperties);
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
  const TObjectsList* tags = document->Tags();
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
