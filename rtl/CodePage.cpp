#include "rtl/CodePage.h"

namespace rtl {

std::size_t Utf8IncompleteTail(std::string_view bytes) {
  // The earliest of the last three bytes that starts a sequence longer than
  // what is left; whatever follows it is held back with it.
  const std::size_t n = bytes.size();
  for (std::size_t j = n >= 3 ? n - 3 : 0; j < n; ++j) {
    unsigned char b = static_cast<unsigned char>(bytes[j]);
    std::size_t length = (b >= 0xC2 && b <= 0xDF)   ? 2
                         : (b >= 0xE0 && b <= 0xEF) ? 3
                         : (b >= 0xF0 && b <= 0xF4) ? 4
                                                    : 0;
    if (length > n - j) return n - j;
  }
  return 0;
}

String TAnsiChunkDecoder::Decode(std::string_view bytes) {
  std::string joined;
  if (!fHeld.empty()) {
    joined = std::move(fHeld);
    joined.append(bytes);
    bytes = joined;
  }
  std::size_t tail = AnsiIncompleteTail(bytes);
  fHeld.assign(bytes.substr(bytes.size() - tail));
  return AnsiToString(bytes.substr(0, bytes.size() - tail));
}

String TAnsiChunkDecoder::Finish() {
  String rest = AnsiToString(fHeld);
  fHeld.clear();
  return rest;
}

}  // namespace rtl
