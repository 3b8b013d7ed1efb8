// rtl/Paths.h: taking file names apart. The delimiters are the platform's: a
// backslash and the drive colon on Windows, "/" on POSIX, where paths have no
// drive part.
#pragma once
#include "rtl/Strings.h"

namespace rtl {

extern const char16_t kPathDelim;

// True for a character that ends a folder part ("\\" or ":" on Windows).
bool IsPathDelimiter(char16_t c);

// Up to and including the last delimiter; empty when there is none.
String ExtractFilePath(std::u16string_view name);
// The text after the last delimiter; the whole name when there is none.
String ExtractFileName(std::u16string_view name);
// From the last "." after the last delimiter on; empty when there is none.
String ExtractFileExt(std::u16string_view name);
// The name with its extension replaced (or ext appended when it has none).
String ChangeFileExt(std::u16string_view name, std::u16string_view ext);
// "X:" for a drive path, "\\server\share" for a network path (Windows only);
// empty otherwise.
String ExtractFileDrive(std::u16string_view name);
String IncludeTrailingPathDelimiter(std::u16string_view name);

}  // namespace rtl
