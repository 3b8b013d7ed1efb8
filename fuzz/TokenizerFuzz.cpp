// fuzz/TokenizerFuzz.cpp: the tokenizer on arbitrary bytes. The first byte of
// an input says how many piece-size bytes follow (its low three bits; none
// means pieces of one byte) and at which event a handler stops a load (its
// upper five bits; 0: no stop). Each piece-size byte b reads 1 + b bytes, the
// sizes taken in turn; the rest of the input is the document, decoded in the
// ANSI code page.
//
// A load of the whole text and a load from a stream in those pieces must give
// the same elements and the same events, and a load without handlers, whose
// elements are made when asked for, the same elements; the elements must have
// been created from the input exactly as it stood, and the document's text,
// in which no element was changed, must be the input itself; saved as a
// file's bytes, the document must give back those bytes, and with tags
// changed, the bytes its text encodes to; the structure pass and the cursor
// must come to an end; a stopped load must leave the document empty and the
// next load must work as on a fresh document.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "html/HTMLObjs.h"
#include "html/HTMLParser.h"
#include "rtl/CodePage.h"
#include "rtl/Streams.h"
#include "rtl/Strings.h"
#include "rtl/TextFile.h"

namespace {

using rtl::String;

// Hands out its bytes in the given piece sizes, one after the other and then
// from the first again.
class TPieceStream : public rtl::TMemoryStream {
public:
  TPieceStream(std::string bytes, const std::vector<std::size_t>& pieces)
      : TMemoryStream(std::move(bytes)), fPieces(pieces) {}

  std::size_t Read(void* buffer, std::size_t count) override {
    count = std::min(count, fPieces[fNext]);
    fNext = (fNext + 1) % fPieces.size();
    return TMemoryStream::Read(buffer, count);
  }

private:
  const std::vector<std::size_t>& fPieces;
  std::size_t fNext = 0;
};

class TCountingDocument : public THTMLObject {
public:
  int Loads = 0;
  void AfterLoad() override { ++Loads; }
};

struct TElementInfo {
  const std::type_info* Class;
  String Text;
  String Orignal;
  bool OpensScript;
  bool operator==(const TElementInfo& other) const {
    return *Class == *other.Class && Text == other.Text && Orignal == other.Orignal;
  }
};

std::vector<TElementInfo> Elements(const THTMLObject& document) {
  std::vector<TElementInfo> elements;
  for (std::int32_t i = 0; i < document.Tags()->Count(); ++i) {
    auto* element = static_cast<THTMLElement*>(document.Tags()->GetObjs(i));
    Require(element->Document() == &document, "an element after a load lacks its document");
    auto* tag = dynamic_cast<TTagObject*>(element);
    elements.push_back({&typeid(*element), element->Text(), String(element->Orignal()),
                        tag != nullptr && tag->NameIs(u"SCRIPT")});
  }
  return elements;
}

// The events as the handlers see them. An error is kept without its
// position, which counts from the start of each chunk.
struct TEventLog {
  std::vector<String> Events;
  int StopAt = 0;  // the event, counted from 1, whose handler stops; 0: none
  int Seen = 0;
  bool Stopped = false;
  // Set for a load in one call: the text an error position points into.
  const String* WholeText = nullptr;

  void Attach(THTMLObject& document) {
    document.SetOnElementComplete([this, &document](rtl::TObject* sender, TElementType type,
                                                    THTMLElement* element, bool& Continue) {
      Require(sender == &document, "an element event names another sender");
      const std::type_info& kind = typeid(*element);
      Require(type == etTag          ? kind == typeid(TTagObject)
              : type == etScript     ? kind == typeid(TScriptObject)
              : type == etNormalText ? kind == typeid(TNormalText)
                                     : false,
              "an element event's type does not fit the element's class");
      String event(1, char16_t(u'0' + type));
      event += element->Text();
      Events.push_back(std::move(event));
      Step(Continue);
    });
    document.SetOnError([this, &document](rtl::TObject* sender, std::int32_t code,
                                          const String& message, bool& Continue) {
      Require(sender == &document, "an error event names another sender");
      Require(code == 1, "an error code other than 1");
      const std::size_t colon = message.find(u": ");
      Require(colon != String::npos && colon > 0, "an error message without its position");
      std::int64_t position = 0;
      for (std::size_t i = 0; i < colon; ++i) {
        Require(message[i] >= u'0' && message[i] <= u'9', "an error position that is no number");
        position = position * 10 + (message[i] - u'0');
        Require(position <= std::int64_t(1) << 32, "an error position out of all range");
      }
      const String what = message.substr(colon);
      Require(what == u": \"<\" Symbol is ignored" || what == u": \">\" Symbol is ignored",
              "an unknown error message");
      if (WholeText != nullptr) {
        Require(position >= 1 && std::size_t(position) <= WholeText->size() &&
                    (*WholeText)[std::size_t(position) - 1] == what[3],
                "an error position that does not point at its symbol");
      }
      Events.push_back(u"E" + what);
      Step(Continue);
    });
  }

  void Step(bool& Continue) {
    if (++Seen == StopAt) {
      Continue = false;
      Stopped = true;
    }
  }
};

// The input as the elements were created from it: a tag from the text
// between its brackets, every other element from its text.
String SourceOf(const std::vector<TElementInfo>& elements) {
  String source;
  for (const TElementInfo& element : elements) {
    const bool tag = *element.Class == typeid(TTagObject);
    if (tag) source += u'<';
    source += element.Orignal;
    if (tag) source += u'>';
  }
  return source;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFuzzInput input(data, size);
  const std::uint8_t head = input.Byte();
  std::vector<std::size_t> pieces;
  for (int i = 0; i < (head & 7); ++i) pieces.push_back(1 + std::size_t(input.Byte()));
  if (pieces.empty()) pieces.push_back(1);
  const int stopAt = head >> 3;
  const std::string bytes(input.Rest());
  const String text = rtl::AnsiToString(bytes);

  TCountingDocument whole;
  TEventLog wholeEvents;
  wholeEvents.WholeText = &text;
  wholeEvents.Attach(whole);
  whole.SetText(text);
  Require(whole.Loads == 1, "a load did not call AfterLoad exactly once");
  const std::vector<TElementInfo> expected = Elements(whole);
  Require(whole.Text() == text, "the document's text is not the input");
  Require(SourceOf(expected) == text, "the elements were not created from the input as it stood");
  for (const TElementInfo& element : expected) {
    const bool tag = *element.Class == typeid(TTagObject);
    Require(element.Text == (tag ? u"<" + element.Orignal + u">" : element.Orignal),
            "an element does not give back its text as it stood");
  }

  // Without a handler the elements are made when asked for; they must be
  // those made at once, whether a filtered walk made some of them first or not.
  for (const bool walkFirst : {false, true}) {
    THTMLObject later;
    later.SetText(text);
    Require(later.Text() == text, "the text of elements not made yet is not the input");
    if (walkFirst) {
      later.SetTagName(u"meta");
      later.SetCurrent(-1);
      while (TTagObject* tag = later.Next())
        Require(tag->NameIs(u"meta"), "a walk found another tag");
    }
    Require(Elements(later) == expected,
            "elements made when asked for differ from those made at once");
  }
  // So must they be when only the errors are heard, and the errors must be
  // those of the load that made them at once.
  {
    THTMLObject later;
    TEventLog errors;
    errors.WholeText = &text;
    errors.Attach(later);
    later.SetOnElementComplete(nullptr);
    later.SetText(text);
    std::vector<String> expectedErrors;
    for (const String& event : wholeEvents.Events) {
      if (event.starts_with(u"E")) expectedErrors.push_back(event);
    }
    Require(errors.Events == expectedErrors,
            "a load that leaves its elements to be made later gave other errors");
    Require(Elements(later) == expected,
            "elements made later after a load that heard errors differ from those made at once");
  }

  // The bytes of a file come back as they were read, and with tags changed
  // as the text of the elements encodes.
  {
    THTMLObject file;
    std::string read = bytes;
    file.LoadFromBytes(read);
    std::string saved;
    saved = file.SaveToBytes();
    Require(saved == bytes, "a file that nobody changed was not saved as it was read");
    file.LoadFromBytes(saved);
    for (std::int32_t i = 0; i < file.Tags()->Count(); i += 2) {
      if (TTagObject* tag = static_cast<THTMLElement*>(file.Tags()->GetObjs(i))->AsTag()) {
        tag->WriteString(u"content", i % 4 == 0 ? u" " : u"\u00E4\u00E4\u00E4\u00E4");
      }
    }
    const bool utf16 = bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
    std::string expected(rtl::ByteOrderMark(file.Encoding()));
    rtl::AppendEncodedText(file.Text(), file.Encoding(), expected);
    if (utf16 && bytes.size() % 2 != 0) expected += bytes.back();
    saved = file.SaveToBytes();
    Require(saved == expected, "a file with changed tags was not saved as its text encodes");
  }

  // The structure pass and the cursor walk any element list to its end.
  whole.SortTags();
  whole.SetCurrent(0);
  std::int32_t steps = 0;
  while (whole.Next() != nullptr) Require(++steps <= whole.Tags()->Count(), "Next did not end");
  while (whole.Prev() != nullptr) Require(--steps >= -1, "Prev did not end");

  TCountingDocument pieced;
  TEventLog piecedEvents;
  piecedEvents.Attach(pieced);
  TPieceStream stream(bytes, pieces);
  pieced.LoadFromStream(stream);
  Require(pieced.Loads == 1, "a stream load did not call AfterLoad exactly once");
  Require(Elements(pieced) == expected, "loading in pieces gave other elements");
  Require(piecedEvents.Events == wholeEvents.Events, "loading in pieces gave other events");

  if (stopAt > 0) {
    TCountingDocument stopped;
    TEventLog stoppingEvents;
    stoppingEvents.StopAt = stopAt;
    stoppingEvents.Attach(stopped);
    TPieceStream first(bytes, pieces);
    stopped.LoadFromStream(first);
    Require(stopped.Loads == 1, "a stopped load did not call AfterLoad exactly once");
    if (stoppingEvents.Stopped) {
      Require(stopped.Tags()->Count() == 0 && stopped.Text().empty(),
              "a stopped load left elements behind");
    } else {
      Require(Elements(stopped) == expected, "a load that was not stopped gave other elements");
    }
    // Nothing of the stopped load may leak into the next one.
    stopped.SetOnElementComplete(nullptr);
    stopped.SetOnError(nullptr);
    TPieceStream again(bytes, pieces);
    stopped.LoadFromStream(again);
    Require(Elements(stopped) == expected, "a load after a stopped one gave other elements");
  }
  return 0;
}
