// Case mapping and code pages of the Windows build: the system's own.
#include <windows.h>

#include <algorithm>
#include <memory>

#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "rtl/Strings.h"

namespace rtl {

namespace {

LPWSTR Wide(String& s) {
  return reinterpret_cast<LPWSTR>(s.data());
}

String Decode(UINT codePage, std::string_view bytes) {
  if (bytes.empty()) return String();
  String result;
  // Converted in pieces, so that a size above the API's int limit is no issue;
  // a piece ends on a whole character of a double-byte code page.
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t length = std::min<size_t>(bytes.size() - pos, 1u << 24);
    if (pos + length < bytes.size()) {
      size_t k = pos;
      while (k < pos + length) k += IsDBCSLeadByteEx(codePage, BYTE(bytes[k])) ? 2 : 1;
      length = std::min(k, bytes.size()) - pos;
    }
    int n = MultiByteToWideChar(codePage, 0, bytes.data() + pos, int(length), nullptr, 0);
    size_t old = result.size();
    result.resize(old + size_t(n));
    MultiByteToWideChar(codePage, 0, bytes.data() + pos, int(length),
                        reinterpret_cast<LPWSTR>(result.data() + old), n);
    pos += length;
  }
  return result;
}

std::string Encode(UINT codePage, std::u16string_view text) {
  if (text.empty()) return std::string();
  std::string result;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t length = std::min<size_t>(text.size() - pos, 1u << 23);
    // Never cut a surrogate pair.
    if (pos + length < text.size() && text[pos + length - 1] >= 0xD800 &&
        text[pos + length - 1] <= 0xDBFF)
      --length;
    auto source = reinterpret_cast<LPCWSTR>(text.data() + pos);
    int n = WideCharToMultiByte(codePage, 0, source, int(length), nullptr, 0, nullptr, nullptr);
    size_t old = result.size();
    result.resize(old + size_t(n));
    WideCharToMultiByte(codePage, 0, source, int(length), result.data() + old, n, nullptr, nullptr);
    pos += length;
  }
  return result;
}

String MapCase(std::u16string_view s, DWORD (*map)(LPWSTR, DWORD)) {
  String result(s);
  if (!result.empty()) map(Wide(result), DWORD(result.size()));
  return result;
}

DWORD Upper(LPWSTR text, DWORD length) {
  return CharUpperBuffW(text, length);
}
DWORD Lower(LPWSTR text, DWORD length) {
  return CharLowerBuffW(text, length);
}

}  // namespace

String AnsiUpperCase(std::u16string_view s) {
  return MapCase(s, Upper);
}
String AnsiLowerCase(std::u16string_view s) {
  return MapCase(s, Lower);
}

bool AnsiSameText(std::u16string_view a, std::u16string_view b) {
  if (a == b) return true;
  if (a.empty() || b.empty()) return false;
  return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, reinterpret_cast<LPCWSTR>(a.data()),
                        int(a.size()), reinterpret_cast<LPCWSTR>(b.data()),
                        int(b.size())) == CSTR_EQUAL;
}

char16_t DecimalSeparator() {
  static const char16_t separator = [] {
    wchar_t text[8] = {};
    int n = GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, 8);
    return n >= 2 ? char16_t(text[0]) : u'.';
  }();
  return separator;
}

String AnsiToString(std::string_view bytes) {
  return Decode(GetACP(), bytes);
}
std::string StringToAnsi(std::u16string_view text) {
  return Encode(GetACP(), text);
}

namespace {

// The table of the ANSI code page, made when a file is first read or written;
// none where that code page is UTF-8.
const TByteCodePage* AnsiFilePage() {
  static const std::unique_ptr<const TByteCodePage> page =
      []() -> std::unique_ptr<const TByteCodePage> {
    const UINT codePage = GetACP();
    if (codePage == CP_UTF8) return nullptr;
    TByteCodePage::TSystem system;
    system.IsLeadByte = [codePage](unsigned char b) { return IsDBCSLeadByteEx(codePage, b) != 0; };
    system.Decode = [codePage](std::string_view bytes) {
      wchar_t text[4];
      const int n = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(),
                                        int(bytes.size()), text, 4);
      return String(reinterpret_cast<const char16_t*>(text), n > 0 ? size_t(n) : 0);
    };
    system.Encode = [codePage](std::u16string_view text) { return Encode(codePage, text); };
    return std::make_unique<const TByteCodePage>(system);
  }();
  return page.get();
}

}  // namespace

void AnsiFileToString(std::string_view bytes, String& text) {
  if (const TByteCodePage* page = AnsiFilePage()) {
    page->Decode(bytes, text);
  } else {
    Utf8ToString(bytes, text);
  }
}
void AppendAnsiFile(std::u16string_view text, std::string& bytes) {
  if (const TByteCodePage* page = AnsiFilePage()) {
    page->Append(text, bytes);
  } else {
    AppendUtf8(text, bytes);
  }
}
std::size_t AnsiFileLength(std::u16string_view text) {
  const TByteCodePage* page = AnsiFilePage();
  return page != nullptr ? page->Length(text) : Utf8Length(text);
}

std::string StringToConsole(std::u16string_view text) {
  UINT codePage = GetConsoleOutputCP();
  return Encode(codePage != 0 ? codePage : GetACP(), text);
}

String SysErrorMessage(int code) {
  LPWSTR buffer = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  String result;
  if (n != 0 && buffer != nullptr) result.assign(reinterpret_cast<char16_t*>(buffer), n);
  LocalFree(buffer);
  // The system text ends with a line break; a message continues on its line.
  return Trim(result);
}

}  // namespace rtl

namespace rtl {

std::size_t AnsiIncompleteTail(std::string_view bytes) {
  UINT codePage = GetACP();
  if (codePage == CP_UTF8) return Utf8IncompleteTail(bytes);
  CPINFO info;
  if (!GetCPInfo(codePage, &info) || info.MaxCharSize < 2) return 0;
  // A double-byte code page: walk the characters to see whether the last
  // byte is a lead byte without its trail byte.
  std::size_t i = 0;
  while (i < bytes.size()) i += IsDBCSLeadByteEx(codePage, BYTE(bytes[i])) ? 2 : 1;
  return i > bytes.size() ? 1 : 0;
}

}  // namespace rtl
