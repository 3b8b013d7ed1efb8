// Case mapping and code pages of the POSIX build: ICU for the case, the
// lossless UTF-8 for every byte boundary.
#include <unicode/uchar.h>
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

String AnsiUpperCase(std::u16string_view s) { return MapCodePoints<u_toupper>(s); }
String AnsiLowerCase(std::u16string_view s) { return MapCodePoints<u_tolower>(s); }

String AnsiToString(std::string_view bytes) { return Utf8ToString(bytes); }
std::string StringToAnsi(std::u16string_view text) { return StringToUtf8(text); }
std::string StringToConsole(std::u16string_view text) { return StringToUtf8(text); }

String SysErrorMessage(int code) { return Utf8ToString(std::strerror(code)); }

}  // namespace rtl
