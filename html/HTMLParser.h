// html/HTMLParser.h: the document. It holds an HTML text as a flat list of
// elements in source order (tags, runs of plain text with the comments and
// declarations in them, and the contents of SCRIPT blocks), loads it from
// files, streams, string lists and strings, possibly in chunks, and writes it
// back. A chunk boundary never changes the result, and saving writes every
// character that was read: every element gives back its text exactly, but
// for a tag that was changed, which is rebuilt from its name and attributes.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "html/ElementList.h"
#include "html/HTMLObjs.h"
#include "rtl/Lists.h"
#include "rtl/Streams.h"
#include "rtl/StringList.h"
#include "rtl/Strings.h"
#include "rtl/TextFile.h"

// Only etNormalText, etTag and etScript are raised: comments, declarations
// and the text of STYLE, TEXTAREA, TITLE and the like are plain text.
enum TElementType : std::uint8_t { etNormalText, etTag, etComment, etStyleSheet, etScript };

// Either callback stops the parse by setting Continue to false; the document
// is then left empty.
using TParseElementCompleteEvent = std::function<void(
    rtl::TObject* Sender, TElementType ElementType, THTMLElement* Element, bool& Continue)>;
using TParseErrorEvent = std::function<void(rtl::TObject* Sender, std::int32_t AErrorCode,
                                            const rtl::String& AErrorMsg, bool& Continue)>;

class THTMLObject : public THTMLDocumentBase {
public:
  THTMLObject();
  ~THTMLObject() override;

  // All elements in source order; the list owns them.
  TObjectsList* Tags() const override { return fTags.get(); }
  // The top level of the hierarchy the last SortTags built. After a new load
  // it refers to freed elements until SortTags runs again.
  THTMLElements* FirstLevelTags() const { return fFirstLevelTags.get(); }

  const TParseElementCompleteEvent& OnElementComplete() const { return FOnElementComplete; }
  void SetOnElementComplete(TParseElementCompleteEvent Value) {
    FOnElementComplete = std::move(Value);
  }
  const TParseErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TParseErrorEvent Value) { FOnError = std::move(Value); }

  // Loading replaces every element. LoadFromFile reads the file in one piece,
  // decodes it by its byte-order mark (the ANSI code page without one),
  // keeping its line ends as they are, and remembers the encoding for
  // SaveToFile, with a last odd byte of UTF-16 that is no character. It
  // raises EFOpenError before the document is touched when the file cannot
  // be read.
  void LoadFromFile(std::u16string_view Filename);
  // Loads the bytes of a file read elsewhere, as LoadFromFile loads a file's;
  // the document keeps them for its save.
  void LoadFromBytes(std::string Bytes);
  // Reads from the stream's position to its end in chunks of 4096 bytes,
  // decoded in the ANSI code page; a character split between two chunks is
  // decoded whole.
  void LoadFromStream(rtl::TStream& Stream);
  // The list's text: every line followed by CR LF.
  void LoadFromStrings(const rtl::TStrings& Strings);
  void SetText(std::u16string_view Value);
  // The texts of all elements in order.
  rtl::String Text() const;

  // Writes the document in the encoding its LoadFromFile found, byte-order
  // mark included (the ANSI code page for a document loaded any other way),
  // replacing the file in one step (rtl::WriteFileAtomic). The elements
  // nobody changed give the file's characters back as they were read.
  void SaveToFile(std::u16string_view Filename) const;
  // The bytes SaveToFile writes. They are made in the room of the bytes the
  // last load read, which they use up: a later save encodes every element.
  std::string SaveToBytes();
  // The room of the bytes the document kept, to read the next file's bytes
  // into before LoadFromBytes, so that page after page does not take fresh
  // memory; what it holds is to be overwritten. A later save encodes every
  // element.
  std::string TakeBytesRoom();
  // Bytes nobody needs any more, kept for their room; the bytes of the last
  // load stay instead while they serve its save, as does the larger room.
  void KeepBytesRoom(std::string Bytes);
  // The document's text in the ANSI code page, no byte-order mark.
  void SaveToStream(rtl::TStream& Stream) const;
  void SaveToStrings(rtl::TStrings& Strings) const;
  rtl::TTextEncoding Encoding() const { return fEncoding; }

  // Called last by every load, a stopped one included.
  virtual void AfterLoad() {}

  // The cursor. Setting Current recomputes Position as the total length of
  // the source texts of the elements up to and including the current one,
  // counted as the characters were read (a lone LF or CR is one, CR LF two);
  // an index beyond the list raises EListError (after Current took the value).
  std::int32_t Current() const { return fCurrent; }
  void SetCurrent(std::int32_t Value);
  // The filter of Next and Prev; empty lets every tag pass.
  const rtl::String& TagName() const { return fTagName; }
  void SetTagName(std::u16string_view Value) { fTagName = Value; }
  std::uint32_t Position() const { return fPosition; }

  // The next tag after Current (the nearest before it) that passes the
  // filter becomes current and is returned; nullptr when there is none.
  TTagObject* Next();
  TTagObject* Prev();
  // Element 0 (the last element) becomes current; it is returned when it is a
  // tag. EListError on an empty document.
  TTagObject* First();
  TTagObject* Last();
  // The first tag named AName becomes current; Position and the filter stay.
  TTagObject* GetTagByname(std::u16string_view AName);

  // Files every element under the innermost open container tag, or on the
  // first level; a container closes at its end tag or at the next tag of the
  // same name.
  void SortTags();

private:
  // The tokenizer of the loads, and what it reads becoming this document's
  // elements and events.
  class TReader;

  void BeginLoad();
  void EndLoad(bool stopped);
  // Tokenizes the next chunk, continuing from where the last one left off;
  // false when a handler stopped the parse (the document is then empty).
  bool ParseChunk(TSharedText Text);
  // A whole load from one text; Brackets, when the caller counted them, is
  // about how many "<" it holds, at least as many as there are.
  static constexpr std::size_t kUncounted = SIZE_MAX;
  void LoadText(TSharedText Text, std::size_t Brackets = kUncounted);
  // LoadText after BeginLoad.
  void ParseText(TSharedText Text, std::size_t Brackets = kUncounted);
  // Loads the file's bytes that fBytes holds.
  void LoadFileBytes();

  std::unique_ptr<TObjectsList> fTags;
  std::unique_ptr<THTMLElements> fFirstLevelTags;
  std::int32_t fCurrent = 0;
  rtl::String fTagName;
  std::uint32_t fPosition = 0;
  TParseElementCompleteEvent FOnElementComplete;
  TParseErrorEvent FOnError;

  // The text of a load before last, kept for its room, so that loading page
  // after page does not ask the system for new memory each time.
  rtl::String fSpareText;
  // The bytes of the last file read, for its save; LoadFromFile reads the
  // next file into their room.
  std::string fBytes;
  // Whether fBytes holds the bytes the text of the last load was decoded from.
  bool fBytesAsRead = false;

  std::unique_ptr<TReader> fReader;
  rtl::TTextEncoding fEncoding = rtl::TTextEncoding::Ansi;
  // The odd last byte of a UTF-16 file, written back after the text; -1 for none.
  std::int16_t fOddByte = -1;
};

// Whether Name (ASCII letters upper-cased) is in the container-tag list.
bool IsContainerTag(std::u16string_view Name);

// The process-wide container-tag list: the lines of "ptags.txt" in the
// working folder when that file exists, else the built-in list. Raises
// EFOpenError when the file exists but cannot be read.
void InitContainerTags();
rtl::TStrings& ContainerTags();
