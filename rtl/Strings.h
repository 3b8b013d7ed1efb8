// rtl/Strings.h: the string type of every layer above rtl and its helpers.
// Text is UTF-16 (std::u16string); positions are code units.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace rtl {

using String = std::u16string;

// Removes all characters U+0000..U+0020 at both ends.
String Trim(std::u16string_view s);

// Changes only the letters a..z / A..Z; every other character stays.
String UpperCaseAscii(std::u16string_view s);
String LowerCaseAscii(std::u16string_view s);
// Letters A..Z equal a..z; every other character must match exactly.
bool SameTextAscii(std::u16string_view a, std::u16string_view b);

// Full Unicode case mapping, one code point to one code point, as the
// platform does it (ICU on POSIX, CharUpperBuffW/CharLowerBuffW on Windows).
String AnsiUpperCase(std::u16string_view s);
String AnsiLowerCase(std::u16string_view s);

// Equal without regard to case under the user's locale (ICU case folding on
// POSIX, CompareStringW on Windows).
bool AnsiSameText(std::u16string_view a, std::u16string_view b);

String IntToStr(std::int64_t value);

// The decimal separator of the user's locale settings, read once.
char16_t DecimalSeparator();

// The general number format: at most 15 significant digits, trailing zeros
// dropped, no thousands separators. Fixed notation while the value has at most
// 15 integer digits and is at least 0.00001 in magnitude, otherwise
// "1,5E-7" / "1E20" (no plus sign, no leading zeros in the exponent). NAN,
// INF and -INF for the special values.
String FloatToStr(double value);
String FloatToStr(double value, char16_t decimalSeparator);

// A decimal number: optional sign, digits with at most one decimal separator
// (at least one digit), optional exponent "E"/"e" with optional sign and
// digits; blanks (U+0020) around it are allowed. Anything else, and a value
// beyond the range of a double, raises EConvertError
// "'text' ist kein gültiger Gleitkommawert". A value too small for a double
// gives 0.
double StrToFloat(std::u16string_view text);
double StrToFloat(std::u16string_view text, char16_t decimalSeparator);

// An argument of Format: text for %s, a number for %d.
using FormatArg = std::variant<std::u16string_view, std::int64_t>;

// Fills %s and %d in order from args; %% is one percent sign. A directive
// without its argument, or with one of the other kind, is written as it stands.
String Format(std::u16string_view format, std::initializer_list<FormatArg> args);

// The lossless UTF-8 of the POSIX build: a byte that is not part of a valid
// UTF-8 sequence decodes to U+DC80+byte and encodes back to that same byte.
// A surrogate that is neither paired nor such an escape encodes as U+FFFD.
String Utf8ToString(std::string_view bytes);
std::string StringToUtf8(std::u16string_view s);
// Appends the bytes StringToUtf8 gives for s.
void AppendUtf8(std::u16string_view s, std::string& out);
// The same into result, whose room is used again.
void Utf8ToString(std::string_view bytes, String& result);
// Whether Utf8ToString may decode with the byte shuffles of the processor,
// where it has them (it does by default); tests turn them off to test the
// decoding without them.
void UseByteShuffles(bool Use);
// How many bytes AppendUtf8 gives for s, without making them. The text
// Utf8ToString gives for some bytes has their number, and so has any part of
// it that ends on no half of a surrogate pair.
std::size_t Utf8Length(std::u16string_view s);

// Makes Buffer N characters long for them to be overwritten: those it has
// stay as they are. A buffer too small for N grows without copying them, and
// by half again, so that a buffer filled with one file after another grows
// once for files of about one size: what it takes anew is fresh memory.
template <class TString>
void ResizeToOverwrite(TString& Buffer, std::size_t N) {
  if (Buffer.capacity() < N) {
    Buffer.clear();
    Buffer.reserve(N <= Buffer.max_size() / 3 * 2 ? N + N / 2 : N);
  }
  Buffer.resize(N);
}

// The ASCII at the start of bytes or text, copied as it is one unit to one
// byte, 16 or 8 at a time where the processor can; both give how many that
// was. out must have room for all n units (all of s's bytes).
std::size_t WidenAscii(const unsigned char* p, std::size_t n, char16_t* out);
std::size_t NarrowAscii(std::u16string_view s, char* out);

}  // namespace rtl
