#include "html/HTMLSave.h"

#include <algorithm>
#include <cassert>
#include <cstring>

using rtl::String;

namespace htmlsave {
namespace {

// Text to be encoded, collected and encoded a piece at a time, so that the
// whole text is never held a second time. The halves of a surrogate pair
// are encoded together.
class TPieceEncoder {
public:
  explicit TPieceEncoder(rtl::TTextEncoding Encoding) : fEncoding(Encoding) {
    fPiece.reserve(2 * kPiece);
  }
  // Where an element appends its text; Flush when it is Full.
  String& Piece() { return fPiece; }
  bool Full() const { return fPiece.size() >= kPiece; }
  bool EndsInHighSurrogate() const {
    return !fPiece.empty() && fPiece.back() >= 0xD800 && fPiece.back() <= 0xDBFF;
  }
  // Adds Text; Flush is called whenever the piece is full.
  template <class TFlush>
  void Add(std::u16string_view Text, TFlush&& Flush) {
    while (!Text.empty()) {
      const std::size_t take = std::min(Text.size(), kPiece);
      fPiece += Text.substr(0, take);
      Text.remove_prefix(take);
      if (Full()) Flush();
    }
  }
  // Appends the bytes of the piece to Bytes and empties it; but unless this
  // is the Last piece, a high surrogate at its end waits for the text that
  // follows.
  void Encode(bool Last, std::string& Bytes) {
    std::size_t n = fPiece.size();
    if (!Last && EndsInHighSurrogate()) --n;
    rtl::AppendEncodedText(std::u16string_view(fPiece).substr(0, n), fEncoding, Bytes);
    fPiece.erase(0, n);
  }

private:
  static constexpr std::size_t kPiece = 8 * 1024;
  const rtl::TTextEncoding fEncoding;
  String fPiece;
};

// Writes a file's new bytes over its old ones, in the same buffer as long as
// no write reaches bytes still to be copied, and in a buffer of its own from
// the first that would.
class TOverwriter {
public:
  explicit TOverwriter(std::string& bytes, std::size_t start) : fBytes(bytes), fEnd(start) {}

  // The next Length bytes read, from From on; they lie after those copied
  // before, and within the bytes.
  void Copy(std::size_t From, std::size_t Length) {
    assert(From <= fBytes.size() && Length <= fBytes.size() - From);
    Write(fBytes.data() + From, Length, From + Length);
  }
  // New bytes; no bytes read are copied from before Keep any more.
  void Add(std::string_view Bytes, std::size_t Keep) { Write(Bytes.data(), Bytes.size(), Keep); }
  void Finish() {
    if (fOwn) {
      std::swap(fBytes, fOut);
    } else {
      fBytes.resize(fEnd);
    }
  }

private:
  void Write(const char* Data, std::size_t Length, std::size_t Keep) {
    if (!fOwn && fEnd + Length > Keep) {
      fOut.reserve(fBytes.size() + fBytes.size() / 8 + Length);
      fOut.assign(fBytes, 0, fEnd);
      fOwn = true;
    }
    if (fOwn) {
      fOut.append(Data, Length);
    } else {
      std::memmove(fBytes.data() + fEnd, Data, Length);
    }
    fEnd += Length;
  }

  std::string& fBytes;
  std::string fOut;
  std::size_t fEnd;
  bool fOwn = false;
};

}  // namespace

void Encode(const TObjectsList& Elements, rtl::TTextEncoding Encoding, int OddByte,
            std::string& Bytes) {
  Bytes.assign(rtl::ByteOrderMark(Encoding));
  TPieceEncoder pieces(Encoding);
  auto flush = [&] { pieces.Encode(false, Bytes); };
  ForEachTextPiece(
      Elements, [&](const TObjectsList::TTextPiece& piece) { pieces.Add(piece.Run, flush); },
      [&](const THTMLElement& element) {
        element.AppendTextTo(pieces.Piece());
        if (pieces.Full()) flush();
      });
  pieces.Encode(true, Bytes);
  if (OddByte >= 0) Bytes += char(OddByte);
}

void EncodeOver(std::string& Bytes, const TSharedText& Text, const TObjectsList& Elements,
                rtl::TTextEncoding Encoding, int OddByte) {
  // Each part of the text that ends on no half of a surrogate pair is the
  // bytes it was read from, which are found by their length.
  const std::u16string_view text = Text.View();
  auto bytesOf = [&](std::size_t from, std::size_t length) {
    return rtl::EncodedLength(text.substr(from, length), Encoding);
  };
  const bool utf16 =
      Encoding == rtl::TTextEncoding::Utf16LE || Encoding == rtl::TTextEncoding::Utf16BE;
  const std::size_t bytesRead = Bytes.size() - (OddByte >= 0 ? 1 : 0);
  std::size_t textAt = 0;
  std::size_t bytesAt = rtl::ByteOrderMark(Encoding).size();
  TOverwriter out(Bytes, bytesAt);

  // The text of other elements is encoded.
  TPieceEncoder pieces(Encoding);
  std::string encoded;
  auto encode = [&](bool last) {
    encoded.clear();
    pieces.Encode(last, encoded);
    out.Add(encoded, bytesAt);
  };
  auto flush = [&] { encode(false); };
  ForEachTextPiece(
      Elements,
      [&](const TObjectsList::TTextPiece& piece) {
        const std::u16string_view run = piece.Run;
        const std::size_t at = piece.Offset;
        // A run read from the text, after what was copied, and not the second
        // half of a pair whose first half ends the piece before it.
        const bool read = piece.Source == Text.Key() && at != std::u16string_view::npos &&
                          at >= textAt && at <= text.size() && run.size() <= text.size() - at;
        const bool joins =
            pieces.EndsInHighSurrogate() && run.front() >= 0xDC00 && run.front() <= 0xDFFF;
        if (!read || joins) {
          pieces.Add(run, flush);
          return;
        }
        // The bytes of what stands before the run in the text read are not
        // copied: the new text of those elements may take their room.
        const std::size_t before = bytesAt + bytesOf(textAt, at - textAt);
        // A run that ends the text ends the bytes: the rest of them need no count.
        const bool last = !utf16 && at + run.size() == text.size() && before <= bytesRead;
        const std::size_t length = last ? bytesRead - before : bytesOf(at, run.size());
        if (before > bytesRead || length > bytesRead - before) {
          // Not the bytes the text was read from, after all: encoded, as
          // other text is, rather than copied from outside them.
          assert(!"a run of the text lies outside the bytes read");
          pieces.Add(run, flush);
          return;
        }
        bytesAt = before;
        encode(true);
        out.Copy(bytesAt, length);
        bytesAt += length;
        textAt = at + run.size();
      },
      [&](const THTMLElement& element) {
        element.AppendTextTo(pieces.Piece());
        if (pieces.Full()) flush();
      });
  // Nothing is copied any more.
  bytesAt = Bytes.size();
  encode(true);
  if (OddByte >= 0) {
    const char odd = char(OddByte);
    out.Add(std::string_view(&odd, 1), bytesAt);
  }
  out.Finish();
}

}  // namespace htmlsave
