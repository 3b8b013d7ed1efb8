// fuzz/TagFuzz.cpp: the tag splitter, the tag writer and the attribute
// operations on arbitrary text. An input is a tag text, then operations: an
// operation byte followed by its arguments (texts end at a single backslash,
// numbers are four bytes, lowest first). Texts are decoded as lossless UTF-8.
//
// Splitting and writing must lose no character but the separators and must be stable
// (splitting a written tag writes it again, less the one space of a trailing
// empty entry); an attribute written under a plain name must read back; the
// colour and tag-name tables must agree with themselves.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/FuzzInput.h"
#include "html/HTMLObjs.h"
#include "rtl/Exceptions.h"
#include "rtl/Strings.h"

namespace {

using rtl::String;

String Decoded(const std::string& bytes) {
  return rtl::Utf8ToString(bytes);
}

// The text without its separators (TAB, LF, FF, CR, space): the only
// characters a tag that is written again may drop.
String WithoutSeparators(std::u16string_view text) {
  String kept;
  for (char16_t c : text) {
    if (c != 0x09 && c != 0x0A && c != 0x0C && c != 0x0D && c != 0x20) kept += c;
  }
  return kept;
}

// A name that stays one token when written and that every way of looking up
// an attribute finds the same: ASCII letters, digits, "-" and "_".
bool IsPlainName(std::u16string_view name) {
  if (name.empty()) return false;
  for (char16_t c : name) {
    if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
          c == u'-' || c == u'_')) {
      return false;
    }
  }
  return true;
}

// What ReadString gives for a value written by WriteString.
String WrittenValue(std::u16string_view value) {
  String kept;
  for (char16_t c : rtl::Trim(value)) {
    if (c == u'"') {
      kept += u"&quot;";
    } else {
      kept += c;
    }
  }
  return kept.empty() ? String(u"\"\"") : kept;
}

bool EndsWithEmptyEntry(const TTagObject& tag) {
  const rtl::TStrings& entries = *tag.Properties();
  return entries.Count() > 0 && entries.Get(entries.Count() - 1).empty();
}

// Equality of attributes as defined: every name of a's entries reads the same
// value in b.
bool EqualByDefinition(const TTagObject& a, const TTagObject& b) {
  for (std::int32_t i = 0; i < a.Properties()->Count(); ++i) {
    const String& entry = a.Properties()->Get(i);
    // The name is the text before the first "=" after the first character,
    // without the blanks before that "=".
    std::size_t k = entry.find(u'=', 1);
    if (k == String::npos) k = 0;
    while (k > 0 &&
           std::u16string_view(u"\t\n\f\r ").find(entry[k - 1]) != std::u16string_view::npos) {
      --k;
    }
    const String name = entry.substr(0, k);
    if (!rtl::SameTextAscii(a.ReadString(name, u""), b.ReadString(name, u""))) return false;
  }
  return true;
}

void CheckSplitting(const String& text) {
  const std::unique_ptr<TTagObject> tag = TTagObject::CreateFromText(nullptr, text);
  const String written = tag->Text();
  Require(written.size() >= 2 && written.front() == u'<' && written.back() == u'>',
          "a written tag is not enclosed in angle brackets");
  Require(tag->TagType == StrToHTML4Tag(tag->TagName), "a tag's type does not fit its name");

  // The splitter drops one "<" in front and then one ">" at the end; the
  // writer puts both back.
  std::u16string_view body = text;
  if (!body.empty() && body.front() == u'<') body.remove_prefix(1);
  if (!body.empty() && body.back() == u'>') body.remove_suffix(1);
  Require(WithoutSeparators(body) ==
              WithoutSeparators(std::u16string_view(written).substr(1, written.size() - 2)),
          "splitting and writing a tag lost, added or moved a character that is no separator");

  // A trailing empty entry is written as a blank before the ">", which the
  // next split drops; nothing else may change.
  // Written before its entries were split, a tag gives what it gives after.
  const std::size_t lengthBeforeSplit = tag->TextLength();
  const std::unique_ptr<TTagObject> again = TTagObject::CreateFromText(nullptr, written);
  String expected = written;
  if (EndsWithEmptyEntry(*tag)) expected.erase(expected.size() - 2, 1);
  Require(tag->Text() == written && lengthBeforeSplit == written.size() &&
              tag->TextLength() == written.size(),
          "a tag writes itself differently once its entries are split");
  Require(again->Text() == expected, "splitting a written tag does not write it again");
  Require(again->TagName == tag->TagName && again->TagType == tag->TagType,
          "splitting a written tag changed its name");
  Require(tag->IsEqualTo(*again) == EqualByDefinition(*tag, *again) &&
              again->IsEqualTo(*tag) == EqualByDefinition(*again, *tag),
          "IsEqualTo disagrees with its definition");
  Require(tag->IsEqualTo(*tag), "a tag is not equal to itself");
}

void CheckColor(TColor color) {
  const String text = ColorToHTML(color);
  Require(text.size() == 7 && text[0] == u'#', "a colour text is not #RRGGBB");
  Require(HTMLToColor(text) == (color & 0xFFFFFF), "a colour does not survive its text");
}

void RunOperation(TTagObject& tag, TFuzzInput& input) {
  const std::uint8_t operation = input.Byte();
  const String name = Decoded(input.Text());
  const bool plain = IsPlainName(name);
  switch (operation % 12) {
  case 0: {
    const String value = Decoded(input.Text());
    (void)tag.ReadString(name, value);
    (void)tag.ReadBoolean(name, value.empty());
    Require(tag.CompareValue(name, value) == rtl::SameTextAscii(tag.ReadString(name, u""), value),
            "CompareValue disagrees with ReadString");
    break;
  }
  case 1: {
    const String value = Decoded(input.Text());
    const bool existed = tag.PropertyExists(name);
    const std::int32_t count = tag.Properties()->Count();
    tag.WriteString(name, value);
    if (!plain) break;
    if (value.empty()) {
      Require(tag.Properties()->Count() == count - (existed ? 1 : 0),
              "writing an empty value did not remove exactly the attribute");
    } else {
      Require(tag.ReadString(name, u"\x01") == WrittenValue(value),
              "a written value does not read back");
      Require(tag.PropertyExists(name), "a written attribute does not exist");
    }
    break;
  }
  case 2: {
    const bool value = input.Byte() & 1;
    tag.WriteBoolean(name, value);
    if (plain) Require(tag.ReadBoolean(name, !value) == value, "a Boolean does not read back");
    break;
  }
  case 3: {
    const bool value = input.Byte() & 1;
    (void)tag.ReadBool(name);
    tag.WriteBool(name, value);
    if (plain && value) Require(tag.ReadBool(name), "a bare attribute written is not found");
    break;
  }
  case 4: {
    const auto value = std::int32_t(input.Word());
    (void)tag.ReadInteger(name, value);
    tag.WriteInteger(name, value);
    if (plain) {
      Require(tag.ReadInteger(name, std::int32_t(std::uint32_t(value) ^ 1u)) == value,
              "an integer does not read back");
    }
    break;
  }
  case 5: {
    const auto color = TColor(input.Word());
    (void)tag.ReadColor(name, color);
    CheckColor(color);
    tag.WriteColor(name, color);
    if (plain && color != kNoColor) {
      Require(tag.ReadColor(name, kNoColor) == (color & 0xFFFFFF), "a colour does not read back");
    }
    break;
  }
  case 6: {
    try {
      (void)tag.ReadHTMLValue(name);
    } catch (const rtl::EConvertError&) {
    }
    THTMLValue value;
    value.UnitType = input.Byte() & 1 ? utPercentage : utValue;
    const std::uint64_t bits = input.Word64();
    std::memcpy(&value.Value, &bits, sizeof value.Value);
    tag.WriteHTMLValue(name, value);
    // Fifteen significant digits are written, so the largest doubles round
    // up to a text beyond the range of a double, which reads as an error.
    if (plain && std::fabs(value.Value) <= 1e308) {
      const THTMLValue read = tag.ReadHTMLValue(name);
      Require(read.UnitType == value.UnitType, "an HTML length changed its unit");
      Require(std::fabs(read.Value - value.Value) <= 1e-14 * std::fabs(value.Value) + 1e-300,
              "an HTML length does not read back");
    }
    break;
  }
  case 7: {
    const bool existed = tag.PropertyExists(name);
    const std::int32_t count = tag.Properties()->Count();
    tag.RemoveProperty(name);
    Require(tag.Properties()->Count() == count - (existed ? 1 : 0),
            "RemoveProperty did not remove exactly one attribute");
    break;
  }
  case 8: {
    const std::unique_ptr<TTagObject> other = TTagObject::CreateFromText(nullptr, name);
    Require(tag.IsEqualTo(*other) == EqualByDefinition(tag, *other) &&
                other->IsEqualTo(tag) == EqualByDefinition(*other, tag),
            "IsEqualTo disagrees with its definition");
    Require(tag.IsEqualTo(tag), "a tag is not equal to itself");
    break;
  }
  case 9: {
    if (name.empty()) break;
    const TColor color = HTMLToColor(name);
    if (name.size() == 7 && name[0] == u'#') {
      // The digits stand as RRGGBB and are read in the order BBGGRR; a
      // character that is no hexadecimal digit counts as -1.
      TColor expected = 0;
      for (std::size_t k : {5, 6, 3, 4, 1, 2}) {
        const char16_t c = name[k];
        const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                          : c >= u'A' && c <= u'F' ? c - u'A' + 10
                          : c >= u'a' && c <= u'f' ? c - u'a' + 10
                                                   : -1;
        expected = expected * 16 + digit;
      }
      Require(color == expected, "a #RRGGBB text gives another colour");
    }
    break;
  }
  case 10: {
    const THTML4Tags found = StrToHTML4Tag(name);
    std::u16string_view bare = name;
    if (!bare.empty() && bare.front() == u'/') bare.remove_prefix(1);
    THTML4Tags expected = hUnknown;
    for (int k = 0; k < hUnknown && expected == hUnknown; ++k) {
      if (rtl::SameTextAscii(HTML4TagNames[k], bare)) expected = THTML4Tags(k);
    }
    Require(found == expected, "a tag-name lookup disagrees with the table");
    Require(tag.NameIs(name) == rtl::SameTextAscii(tag.TagName, name),
            "NameIs disagrees with the name");
    Require(tag.IsEmpty() == (tag.Properties()->Count() == 0), "IsEmpty disagrees with the list");
    Require(tag.innerText().empty() && tag.innerHTML().empty(),
            "a tag without a document has inner text");
    break;
  }
  case 11: {
    switch (input.Byte() % 3) {
    case 0: tag.SetID(name); break;
    case 1: tag.SetDHTMLClass(name); break;
    default: tag.SetSTYLE(name); break;
    }
    break;
  }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFuzzInput input(data, size);
  const String text = Decoded(input.Text());
  CheckSplitting(text);

  const std::unique_ptr<TTagObject> tag = TTagObject::CreateFromText(nullptr, text);
  while (!input.AtEnd()) RunOperation(*tag, input);
  // Whatever the operations left must split and write like any other text.
  CheckSplitting(tag->Text());
  return 0;
}
