/*
 * Converts whole texts between file bytes and UTF-16, with the byte-order mark deciding how bytes
 * are read. DecodeText reports the encoding it found, and that same value selects the mark, the
 * byte count and the encoder on the way back. UTF-16 is handled here byte by byte, while UTF-8 and
 * ANSI go to their own converters.
 */
#include "rtl/TextFile.h"

#include "rtl/CodePage.h"

namespace rtl {

namespace {

String DecodeUtf16(std::string_view bytes, bool bigEndian) {
  String text;
  text.resize(bytes.size() / 2);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes 41 00 give U+0041 in little-endian order and U+4100 in big-endian order.
    unsigned hi = p[2 * i + (bigEndian ? 0 : 1)];
    unsigned lo = p[2 * i + (bigEndian ? 1 : 0)];
    text[i] = char16_t((hi << 8) | lo);
  }
  if (bytes.size() % 2 != 0) text += char16_t(0xDC00 + p[bytes.size() - 1]);
  return text;
}

void AppendUtf16(std::string& bytes, std::u16string_view text, bool bigEndian) {
  size_t old = bytes.size();
  bytes.resize(old + 2 * text.size());
  // Taken only after the resize, which may move the buffer.
  char* p = bytes.data() + old;
  for (char16_t c : text) {
    *p++ = char(bigEndian ? c >> 8 : c & 0xFF);
    *p++ = char(bigEndian ? c & 0xFF : c >> 8);
  }
}

}  // namespace

String DecodeText(std::string_view bytes, TTextEncoding& encoding) {
  String text;
  DecodeText(bytes, encoding, text);
  return text;
}

void DecodeText(std::string_view bytes, TTextEncoding& encoding, String& text) {
  // The marks differ in their first byte, so no input matches two of them. Empty input, or a mark
  // cut short, matches none and is read as ANSI.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding = TTextEncoding::Utf8;
    Utf8ToString(bytes.substr(3), text);
  } else if (bytes.starts_with("\xFF\xFE")) {
    encoding = TTextEncoding::Utf16LE;
    text = DecodeUtf16(bytes.substr(2), false);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding = TTextEncoding::Utf16BE;
    text = DecodeUtf16(bytes.substr(2), true);
  } else {
    encoding = TTextEncoding::Ansi;
    AnsiFileToString(bytes, text);
  }
}

std::string ReadFileBytes(std::u16string_view fileName) {
  std::string bytes;
  ReadFileBytes(fileName, bytes);
  return bytes;
}

std::string_view ByteOrderMark(TTextEncoding encoding) {
  switch (encoding) {
  case TTextEncoding::Ansi: break;
  // The views point at string literals, so they stay valid for the whole run.
  case TTextEncoding::Utf8: return "\xEF\xBB\xBF";
  case TTextEncoding::Utf16LE: return "\xFF\xFE";
  case TTextEncoding::Utf16BE: return "\xFE\xFF";
  }
  return {};
}

void AppendEncodedText(std::u16string_view text, TTextEncoding encoding, std::string& bytes) {
  switch (encoding) {
  case TTextEncoding::Ansi: AppendAnsiFile(text, bytes); break;
  case TTextEncoding::Utf8: AppendUtf8(text, bytes); break;
  case TTextEncoding::Utf16LE: AppendUtf16(bytes, text, false); break;
  case TTextEncoding::Utf16BE: AppendUtf16(bytes, text, true); break;
  }
}

std::size_t EncodedLength(std::u16string_view text, TTextEncoding encoding) {
  switch (encoding) {
  case TTextEncoding::Ansi: return AnsiFileLength(text);
  case TTextEncoding::Utf8: return Utf8Length(text);
  case TTextEncoding::Utf16LE:
  case TTextEncoding::Utf16BE: break;
  }
  // A surrogate pair is two units and so counts four bytes, just as AppendUtf16 writes it.
  return 2 * text.size();
}

}  // namespace rtl
