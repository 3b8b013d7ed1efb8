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
// True where the ANSI code page is the lossless UTF-8 of rtl/Strings.h.
bool AnsiIsLosslessUtf8();
std::string StringToAnsi(std::u16string_view text);

// Bytes for a console (a character device) in its output code page.
std::string StringToConsole(std::u16string_view text);

// How many bytes at the end of bytes begin a character that the next bytes
// would complete (0 for a single-byte code page).
std::size_t AnsiIncompleteTail(std::string_view bytes);
// The same for UTF-8.
std::size_t Utf8IncompleteTail(std::string_view bytes);

// Decodes ANSI bytes that arrive in pieces: a character split between two
// pieces is held back and decoded whole with the next one.
class TAnsiChunkDecoder {
public:
  String Decode(std::string_view bytes);
  // Whatever is still held, decoded on its own.
  String Finish();

private:
  std::string fHeld;
};

}  // namespace rtl
