// rtl/CodePage.h: conversion between UTF-16 text and the bytes of files,
// streams and the console. On POSIX both code pages are the lossless UTF-8 of
// rtl/Strings.h; on Windows they are GetACP and GetConsoleOutputCP, with the
// system's default substitutions.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Strings.h"

namespace rtl {

String AnsiToString(std::string_view bytes);
std::string StringToAnsi(std::u16string_view text);

// The text of files without a byte-order mark, in the ANSI code page without
// a loss: every file's bytes come back from their text as they were, and the
// text of any part of the bytes has as many bytes as that part. On POSIX this
// is the lossless UTF-8; on Windows a TByteCodePage of the ANSI code page (the
// lossless UTF-8 too where that code page is UTF-8).
void AnsiFileToString(std::string_view bytes, String& text);
void AppendAnsiFile(std::u16string_view text, std::string& bytes);
// How many bytes AppendAnsiFile gives for text.
std::size_t AnsiFileLength(std::u16string_view text);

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

// A code page of characters of one and two bytes, read from a table made once
// from what the system says of it, so that nothing is lost either way. A byte,
// or a lead byte with the byte after it, decodes to the character the system
// reads there when the system writes that character as those same bytes;
// every other byte (one that is no character, a lead byte without a second
// byte that completes it, either byte of a code the system writes as another
// code) decodes to U+DC00+byte, which encodes back to that byte, as the
// lossless UTF-8 does. A byte below 0x40 is never taken as a second byte, so
// what stands between two such bytes decodes on its own, whatever stands
// before it: the characters HTML's syntax is made of are all below 0x40.
class TByteCodePage {
public:
  struct TSystem {
    std::function<bool(unsigned char)> IsLeadByte;
    // The characters the system reads bytes as; empty where it reads no
    // valid character.
    std::function<String(std::string_view)> Decode;
    // The bytes the system writes text as, with its substitutes for what the
    // code page lacks: they serve for any text not decoded from bytes.
    std::function<std::string(std::u16string_view)> Encode;
  };
  explicit TByteCodePage(const TSystem& System);

  // The text of bytes, into text, whose room is used again.
  void Decode(std::string_view bytes, String& text) const;
  void Append(std::u16string_view text, std::string& bytes) const;
  // How many bytes Append gives for text.
  std::size_t Length(std::u16string_view text) const;

private:
  // The table's bytes of the run of text that starts at text[0], up to the
  // first character the table lacks; gives how many characters that was.
  std::size_t AppendKnown(std::u16string_view text, std::string& bytes) const;
  // How many characters from text[0] on the table lacks.
  std::size_t UnknownRun(std::u16string_view text) const;

  std::function<std::string(std::u16string_view)> fEncode;
  // Each byte on its own; a lead byte gets its U+DC00+byte.
  char16_t fSingle[256];
  bool fLead[256];
  // The character of lead * 256 + second byte, 0 where those are none.
  std::vector<char16_t> fPair;
  // For each character: how many bytes it has in the table (0: none), and
  // those bytes, the first in the high half for two.
  std::vector<std::uint8_t> fLength;
  std::vector<std::uint16_t> fBytes;
  // Whether every byte below 0x80 is the character of the same number.
  bool fAsciiAsIs = true;
};

}  // namespace rtl
