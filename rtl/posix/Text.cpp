// Case mapping and code pages of the POSIX build: ICU for the case, the
// lossless UTF-8 for every byte boundary.
#include <langinfo.h>
#include <locale.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstring>

#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "rtl/Strings.h"

namespace rtl {

namespace {

template <UChar32 (*Map)(UChar32)>
String MapCodePoints(std::u16string_view s) {
  String result;
  result.reserve(s.size());
  const int32_t n = int32_t(s.size());
  int32_t i = 0;
  while (i < n) {
    UChar32 cp;
    U16_NEXT(s.data(), i, n, cp);
    UChar32 mapped = Map(cp);
    if (U_IS_BMP(mapped)) {
      result += char16_t(mapped);
    } else {
      result += char16_t(U16_LEAD(mapped));
      result += char16_t(U16_TRAIL(mapped));
    }
  }
  return result;
}

}  // namespace

String AnsiUpperCase(std::u16string_view s) {
  return MapCodePoints<u_toupper>(s);
}
String AnsiLowerCase(std::u16string_view s) {
  return MapCodePoints<u_tolower>(s);
}

bool AnsiSameText(std::u16string_view a, std::u16string_view b) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t order = u_strCaseCompare(a.data(), int32_t(a.size()), b.data(), int32_t(b.size()),
                                   U_FOLD_CASE_DEFAULT, &status);
  return U_SUCCESS(status) && order == 0;
}

char16_t DecimalSeparator() {
  // The user's numeric locale is asked through a locale object of its own, so
  // the process's C locale (and every printf) stays as it is.
  static const char16_t separator = [] {
    char16_t result = u'.';
    locale_t numeric = newlocale(LC_NUMERIC_MASK, "", locale_t(0));
    if (numeric != locale_t(0)) {
      String text = Utf8ToString(nl_langinfo_l(RADIXCHAR, numeric));
      if (text.size() == 1) result = text[0];
      freelocale(numeric);
    }
    return result;
  }();
  return separator;
}

String AnsiToString(std::string_view bytes) {
  return Utf8ToString(bytes);
}
std::string StringToAnsi(std::u16string_view text) {
  return StringToUtf8(text);
}
std::string StringToConsole(std::u16string_view text) {
  return StringToUtf8(text);
}

void AnsiFileToString(std::string_view bytes, String& text) {
  Utf8ToString(bytes, text);
}
void AppendAnsiFile(std::u16string_view text, std::string& bytes) {
  AppendUtf8(text, bytes);
}
std::size_t AnsiFileLength(std::u16string_view text) {
  return Utf8Length(text);
}

String SysErrorMessage(int code) {
  // In the user's language, without changing the locale of the process,
  // whose conversions must stay as they are.
  static const locale_t benutzer = [] {
    locale_t l = newlocale(LC_ALL_MASK, "", locale_t(0));
    return l != locale_t(0) ? l : newlocale(LC_ALL_MASK, "C", locale_t(0));
  }();
  return Utf8ToString(benutzer != locale_t(0) ? strerror_l(code, benutzer) : std::strerror(code));
}

}  // namespace rtl

namespace rtl {

std::size_t AnsiIncompleteTail(std::string_view bytes) {
  return Utf8IncompleteTail(bytes);
}

}  // namespace rtl
