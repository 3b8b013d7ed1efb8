/*
 * Takes names apart as text alone, without asking the file system. FileNameStart finds the cut
 * behind the last delimiter, ExtensionStart searches from there, and the Extract functions copy
 * out the piece on one side of the cut.
 */
#include "rtl/Paths.h"

namespace rtl {

#ifdef _WIN32
const char16_t kPathDelim = u'\\';
bool IsPathDelimiter(char16_t c) {
  return c == u'\\' || c == u':';
}
#else
const char16_t kPathDelim = u'/';
bool IsPathDelimiter(char16_t c) {
  return c == u'/';
}
#endif

namespace {

// Index just behind the last delimiter, 0 when there is none.
size_t FileNameStart(std::u16string_view name) {
  size_t i = name.size();
  while (i > 0 && !IsPathDelimiter(name[i - 1])) --i;
  return i;
}

// Index of the extension's ".", or npos.
size_t ExtensionStart(std::u16string_view name) {
  size_t start = FileNameStart(name);
  size_t dot = name.rfind(u'.');
  // A dot before the file name belongs to a folder: in "a.b/c" the dot is at 1 but the name starts
  // at 4, so there is no extension.
  return (dot == std::u16string_view::npos || dot < start) ? std::u16string_view::npos : dot;
}

}  // namespace

String ExtractFilePath(std::u16string_view name) {
  return String(name.substr(0, FileNameStart(name)));
}

String ExtractFileName(std::u16string_view name) {
  return String(name.substr(FileNameStart(name)));
}

String ExtractFileExt(std::u16string_view name) {
  size_t dot = ExtensionStart(name);
  return dot == std::u16string_view::npos ? String() : String(name.substr(dot));
}

String ChangeFileExt(std::u16string_view name, std::u16string_view ext) {
  // Without an extension the npos makes substr keep the whole name. ext must bring its own dot:
  // "a.txt" with "bak" gives "abak".
  String result(name.substr(0, ExtensionStart(name)));
  return result + String(ext);
}

String ExtractFileDrive(std::u16string_view name) {
#ifdef _WIN32
  if (name.size() >= 2 && name[1] == u':') return String(name.substr(0, 2));
  if (name.size() >= 2 && name[0] == u'\\' && name[1] == u'\\') {
    // "\\server\share": up to, not including, the fourth backslash.
    size_t count = 2;
    size_t i = 2;
    // With fewer than four backslashes the loop runs to the end and the whole name is the drive.
    for (; i < name.size(); ++i) {
      if (name[i] == u'\\' && ++count == 4) break;
    }
    return String(name.substr(0, i));
  }
#else
  (void)name;
#endif
  return String();
}

String IncludeTrailingPathDelimiter(std::u16string_view name) {
  String result(name);
  if (result.empty() || result.back() != kPathDelim) result += kPathDelim;
  return result;
}

}  // namespace rtl
