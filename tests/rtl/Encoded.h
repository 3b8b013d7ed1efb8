// A text's bytes as a file holds them: its byte-order mark, then the text.
#pragma once
#include <string>
#include <string_view>

#include "rtl/TextFile.h"

inline std::string Encoded(std::u16string_view text, rtl::TTextEncoding encoding) {
  std::string bytes(rtl::ByteOrderMark(encoding));
  rtl::AppendEncodedText(text, encoding, bytes);
  return bytes;
}
