// rtl/CodePage.h: conversion between UTF-16 text and the bytes of files,
// streams and the console. On POSIX both code pages are the lossless UTF-8 of
// rtl/Strings.h; on Windows they are GetACP and GetConsoleOutputCP, with the
// system's default substitutions.
#pragma once
#include <string>
#include <string_view>

#include "rtl/Strings.h"

namespace rtl {

String AnsiToString(std::string_view bytes);
std::string StringToAnsi(std::u16string_view text);

// Bytes for a console (a character device) in its output code page.
std::string StringToConsole(std::u16string_view text);

}  // namespace rtl
