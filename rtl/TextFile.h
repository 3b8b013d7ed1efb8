// rtl/TextFile.h: whole files as bytes and as text. A file is read in one
// call and written in one call; a save never leaves a half-written file.
#pragma once
#include <string>
#include <string_view>

#include "rtl/Strings.h"

namespace rtl {

// How a text file is stored: with one of the three byte-order marks, or
// without one in the ANSI code page.
enum class TTextEncoding { Ansi, Utf8, Utf16LE, Utf16BE };

// Reads the whole file, which is opened for reading while others may read but
// not write it (TFolder::ReadFile in the file's folder). Raises EFOpenError
// with the expanded name and the system's text when it cannot be opened or
// read.
std::string ReadFileBytes(std::u16string_view fileName);
// The same into bytes, whose room is used again.
void ReadFileBytes(std::u16string_view fileName, std::string& bytes);

// Decodes bytes by their byte-order mark (EF BB BF, FF FE, FE FF; the mark is
// dropped), without one in the ANSI code page as rtl::AnsiFileToString reads
// it, so that every byte comes back. Line ends stay as they are. A trailing
// odd byte of UTF-16 text decodes to U+DC00+byte.
String DecodeText(std::string_view bytes, TTextEncoding& encoding);
// The same into text, whose room is used again.
void DecodeText(std::string_view bytes, TTextEncoding& encoding, String& text);

// Appends the bytes of text in the given encoding, without a byte-order
// mark. A text given in pieces gives the bytes of the whole as long as no
// piece ends between the two halves of a surrogate pair.
void AppendEncodedText(std::u16string_view text, TTextEncoding encoding, std::string& bytes);
// How many bytes AppendEncodedText gives for text. The text DecodeText gives
// for some bytes (without the mark) has their number, and so has any part of
// it that ends on no half of a surrogate pair.
std::size_t EncodedLength(std::u16string_view text, TTextEncoding encoding);
// The byte-order mark of the encoding; empty for ANSI.
std::string_view ByteOrderMark(TTextEncoding encoding);

// Replaces the file's contents by bytes in one step, or creates the file: the
// bytes go to a new file beside it, which then takes its place. The file
// keeps what makes it that file: its permission bits exactly, owner and
// group, and on POSIX its ACLs, extended attributes and hard links. Where a
// new file cannot carry all of these (more than one link, an owner the
// process cannot give), a copy of the file is made beside it first, the
// bytes are written into the file itself, and should that fail the file is
// written back from the copy. When the name is a link, the file it leads to
// is replaced (on POSIX under the rule of TFolder::ReadFile). Raises
// EFCreateError before anything is written when the target cannot be
// written (read-only, locked, bad path); on a failed write (disk full) the
// target is untouched, nothing is left beside it, and EInOutError is raised.
// The space of the replaced file may be given back shortly after the call
// returns.
void WriteFileAtomic(std::u16string_view fileName, std::string_view bytes);

}  // namespace rtl
