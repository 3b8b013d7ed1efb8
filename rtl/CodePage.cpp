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

TByteCodePage::TByteCodePage(const TSystem& System)
    : fEncode(System.Encode), fLength(0x10000, 0), fBytes(0x10000, 0) {
  // Only a character the system writes back as the very bytes it was read
  // from is taken; one character stands for one code at most.
  auto take = [&](std::string_view bytes) -> char16_t {
    const String text = System.Decode(bytes);
    if (text.size() != 1 || (text[0] >= 0xD800 && text[0] <= 0xDFFF) || fLength[text[0]] != 0 ||
        System.Encode(text) != bytes) {
      return 0;
    }
    fLength[text[0]] = std::uint8_t(bytes.size());
    fBytes[text[0]] =
        std::uint16_t(bytes.size() == 2 ? (std::uint8_t(bytes[0]) << 8) | std::uint8_t(bytes[1])
                                        : std::uint8_t(bytes[0]));
    return text[0];
  };
  // The bytes that stand for themselves come back as themselves whatever
  // the system says.
  for (unsigned b = 0; b < 256; ++b) {
    fLength[0xDC00 + b] = 1;
    fBytes[0xDC00 + b] = std::uint16_t(b);
  }
  // NUL is NUL in every code page, and 0 marks "none" in the table of pairs.
  fLength[0] = 1;
  fSingle[0] = 0;
  fLead[0] = false;
  bool leads = false;
  for (unsigned b = 1; b < 256; ++b) {
    fLead[b] = System.IsLeadByte(static_cast<unsigned char>(b));
    leads = leads || fLead[b];
    const char byte = char(b);
    const char16_t c = fLead[b] ? 0 : take(std::string_view(&byte, 1));
    fSingle[b] = c != 0 ? c : char16_t(0xDC00 + b);
    if (b < 0x80 && fSingle[b] != b) fAsciiAsIs = false;
  }
  if (!leads) return;
  fPair.assign(0x10000, 0);
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!fLead[lead]) continue;
    for (unsigned second = 0x40; second < 256; ++second) {
      const char bytes[2] = {char(lead), char(second)};
      fPair[(lead << 8) | second] = take(std::string_view(bytes, 2));
    }
  }
}

void TByteCodePage::Decode(std::string_view bytes, String& text) const {
  // Every byte gives at most one character.
  if (text.size() < bytes.size()) ResizeToOverwrite(text, bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  char16_t* out = text.data();
  std::size_t i = 0;
  std::size_t o = 0;
  while (i < n) {
    const unsigned char b = p[i];
    if (b < 0x80 && fAsciiAsIs) {
      // There is room: o never runs ahead of i.
      const std::size_t plain = WidenAscii(p + i, n - i, out + o);
      i += plain;
      o += plain;
      continue;
    }
    if (fLead[b] && i + 1 < n) {
      if (const char16_t c = fPair[(b << 8) | p[i + 1]]; c != 0) {
        out[o++] = c;
        i += 2;
        continue;
      }
    }
    out[o++] = fSingle[b];
    ++i;
  }
  text.resize(o);
}

std::size_t TByteCodePage::UnknownRun(std::u16string_view text) const {
  std::size_t i = 0;
  while (i < text.size() && fLength[text[i]] == 0) ++i;
  // The second half of a pair is no byte of its own, even where it looks so.
  if (i > 0 && i < text.size() && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF &&
      text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
    ++i;
  }
  return i;
}

std::size_t TByteCodePage::AppendKnown(std::u16string_view text, std::string& bytes) const {
  // A piece at a time through a buffer with room for two bytes a character.
  constexpr std::size_t kPiece = 2048;
  char buffer[2 * kPiece];
  std::size_t done = 0;
  while (done < text.size()) {
    const std::u16string_view piece = text.substr(done, kPiece);
    std::size_t i = 0;
    std::size_t o = 0;
    while (i < piece.size()) {
      const char16_t c = piece[i];
      if (c < 0x80 && fAsciiAsIs) {
        // There is room: o is at most 2 * i.
        const std::size_t plain = NarrowAscii(piece.substr(i), buffer + o);
        i += plain;
        o += plain;
        continue;
      }
      const std::uint8_t length = fLength[c];
      if (length == 0) break;
      if (length == 2) buffer[o++] = char(fBytes[c] >> 8);
      buffer[o++] = char(fBytes[c]);
      ++i;
    }
    bytes.append(buffer, o);
    done += i;
    if (i < piece.size()) break;
  }
  return done;
}

void TByteCodePage::Append(std::u16string_view text, std::string& bytes) const {
  while (!text.empty()) {
    text.remove_prefix(AppendKnown(text, bytes));
    const std::size_t unknown = UnknownRun(text);
    if (unknown == 0) continue;
    bytes += fEncode(text.substr(0, unknown));
    text.remove_prefix(unknown);
  }
}

std::size_t TByteCodePage::Length(std::u16string_view text) const {
  std::size_t bytes = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (const std::uint8_t length = fLength[text[i]]; length != 0) {
      bytes += length;
      ++i;
      continue;
    }
    const std::size_t unknown = UnknownRun(text.substr(i));
    bytes += fEncode(text.substr(i, unknown)).size();
    i += unknown;
  }
  return bytes;
}

}  // namespace rtl
