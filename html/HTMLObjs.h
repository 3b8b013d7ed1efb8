// html/HTMLObjs.h: the element model of an HTML document. A document holds its
// text as a flat list of elements (tags, runs of plain text, script contents;
// the list is html/ElementList.h); writing the texts of all elements in order
// gives the document's text again. Also here: the list of elements that owns
// none, the HTML 4 tag names and the colour notation of attribute values.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "rtl/Lists.h"
#include "rtl/SmallObjects.h"
#include "rtl/StringList.h"
#include "rtl/Strings.h"

class TObjectsList;
class TTagEntries;
class TTagObject;
class THTMLElement;

// The elements of HTML 4.01 in alphabetical order, then hUnknown for any other name.
// clang-format off
enum THTML4Tags : std::uint8_t {
  hA, hABBR, hACRONYM, hADDRESS, hAPPLET, hAREA,
  hB, hBASE, hBASEFONT, hBDO, hBIG, hBLOCKQUOTE, hBODY, hBR, hBUTTON,
  hCAPTION, hCENTER, hCITE, hCODE, hCOL, hCOLGROUP,
  hDD, hDEL, hDFN, hDIR, hDIV, hDL, hDT,
  hEM,
  hFIELDSET, hFONT, hFORM, hFRAME, hFRAMESET,
  hH1, hH2, hH3, hH4, hH5, hH6, hHEAD, hHR, hHTML,
  hI, hIFRAME, hIMG, hINPUT, hINS, hISINDEX,
  hKBD,
  hLABEL, hLEGEND, hLI, hLINK,
  hMAP, hMENU, hMETA,
  hNOFRAMES, hNOSCRIPT,
  hOBJECT, hOL, hOPTGROUP, hOPTION,
  hP, hPARAM, hPRE,
  hQ,
  hS, hSAMP, hSCRIPT, hSELECT, hSMALL, hSPAN, hSTRIKE, hSTRONG, hSTYLE, hSUB, hSUP,
  hTABLE, hTBODY, hTD, hTEXTAREA, hTFOOT, hTH, hTHEAD, hTITLE, hTR, hTT,
  hU, hUL,
  hVAR,
  hUnknown
};
// clang-format on

// The upper-case name of each member from hA to hVAR.
extern const std::u16string_view HTML4TagNames[hUnknown];

// The member a tag name stands for. One leading "/" (an end tag) is ignored;
// ASCII letters compare without regard to case, everything else exactly, and
// nothing is trimmed. An empty or unknown name gives hUnknown.
THTML4Tags StrToHTML4Tag(std::u16string_view AName);

// A colour: red in bits 0..7, green in 8..15, blue in 16..23.
using TColor = std::int32_t;
// Stands for "no colour" in a tag's colour attributes.
constexpr TColor kNoColor = 0x1FFFFFFF;

// "#RRGGBB" in upper-case digits; bits 24..31 are ignored.
rtl::String ColorToHTML(TColor AColor);
// The colour of an attribute value: "#RRGGBB" (a character that is no hex
// digit counts as -1, so "#GG0000" gives -17; digits missing from a shorter
// form count as 0, characters beyond six are ignored), or one of the sixteen
// HTML colour names in any ASCII case. Anything else gives 0.
TColor HTMLToColor(std::u16string_view AText);

enum THTMLValueType : std::uint8_t { utValue, utPercentage };

// An HTML length: a plain number or a percentage.
struct THTMLValue {
  THTMLValueType UnitType = utValue;
  double Value = 0;
};

// A text that elements read parts of without copies of their own: the
// elements of a parsed document all read the text it was parsed from, which
// is freed with the last of them. The count is plain, not atomic: a document
// and its elements are used by one thread at a time.
class TSharedText {
public:
  TSharedText() = default;
  explicit TSharedText(rtl::String Text);
  TSharedText(const TSharedText& Other) noexcept : fBlock(Other.fBlock) {
    if (fBlock != nullptr) ++fBlock->References;
  }
  TSharedText(TSharedText&& Other) noexcept : fBlock(std::exchange(Other.fBlock, nullptr)) {}
  TSharedText& operator=(const TSharedText& Other) noexcept {
    TSharedText copy(Other);
    std::swap(fBlock, copy.fBlock);
    return *this;
  }
  // Other is left with what this held, and lets it go in its own time.
  TSharedText& operator=(TSharedText&& Other) noexcept {
    std::swap(fBlock, Other.fBlock);
    return *this;
  }
  ~TSharedText() {
    if (fBlock != nullptr && --fBlock->References == 0) delete fBlock;
  }

  std::u16string_view View() const {
    return fBlock == nullptr ? std::u16string_view() : std::u16string_view(fBlock->Text);
  }
  // Whether both refer to one text; two empty ones do not.
  bool SameText(const TSharedText& Other) const {
    return fBlock != nullptr && fBlock == Other.fBlock;
  }
  // The same for all references to one text, nullptr for none.
  const void* Key() const { return fBlock; }
  // The text itself when this is its only reference, so that its room can
  // serve again; empty otherwise. Either way this reference is dropped.
  rtl::String TakeIfUnique();

private:
  struct TBlock {
    std::size_t References;
    rtl::String Text;
  };
  TBlock* fBlock = nullptr;
};

// Whether the Length characters at Offset of Whole stand between "<" and ">"
// there as a tag read from it does, so that it can be written as it stood.
inline bool StandsInBrackets(std::u16string_view Whole, std::size_t Offset, std::size_t Length) {
  return Offset > 0 && Length > 0 && Offset + Length < Whole.size() && Whole[Offset - 1] == u'<' &&
         Whole[Offset + Length] == u'>' && Whole[Offset] != u'<' &&
         Whole[Offset + Length - 1] != u'>';
}

// A list of elements that owns none of them: clearing or destroying it only
// drops the references.
class THTMLElements : public rtl::TList {
public:
  std::int32_t Add(THTMLElement* Item) { return TList::Add(Item); }
  std::int32_t IndexOf(const THTMLElement* Item) const { return TList::IndexOf(Item); }
  THTMLElement* GetElements(std::int32_t i) const { return static_cast<THTMLElement*>(Get(i)); }
  void SetElements(std::int32_t i, THTMLElement* Val) { TList::Put(i, Val); }

  void Put(std::int32_t Index, void* Item) = delete;
};

// What an element needs from the document that holds it: the document's
// element list. The document class implements it.
class THTMLDocumentBase : public rtl::TObject {
public:
  virtual TObjectsList* Tags() const = 0;
};

// What all elements have in common. Elements are made only through the static
// Create and CreateFromText of their class; both run the initialisers of the
// class actually being made, the way a virtual constructor would.
class THTMLElement : public rtl::TObject {
public:
  // An element with Owner AOwner. It is not added to AOwner's Subitems nor to
  // any document; placing it is the caller's business.
  static std::unique_ptr<THTMLElement> Create(TTagObject* AOwner);
  // As Create, then ASource is kept as Orignal.
  static std::unique_ptr<THTMLElement> CreateFromText(TTagObject* AOwner,
                                                      std::u16string_view ASource);

  // A document has very many elements, most of them a few dozen bytes.
  static void* operator new(std::size_t Size) { return rtl::AllocateSmall(Size); }
  static void operator delete(void* Block, std::size_t Size) noexcept {
    rtl::FreeSmall(Block, Size);
  }

  // The document whose element list holds this element; not owned.
  rtl::TObject* Document() const { return FDocument; }
  void SetDocument(rtl::TObject* Value) { FDocument = Value; }
  // Whatever the setter was last given, 0 at first. innerText and innerHTML
  // read it as the element's index in its document's element list.
  std::int32_t Position() const { return fPosition; }
  void SetPosition(std::int32_t Value) { fPosition = Value; }
  rtl::String Text() const { return GetText(); }
  rtl::String AsText() const { return GetText(); }
  void SetAsText(std::u16string_view Value) { SetText(Value); }
  // The text the element was created from. The part always lies in fSource,
  // which was checked when the element was made.
  std::u16string_view Orignal() const {
    return {fSource.View().data() + fOrignalOffset, fOrignalLength};
  }
  // The tag whose Subitems the sibling navigation searches; not owned.
  TTagObject* Owner() const { return fOwner; }
  void SetOwner(TTagObject* Value) { fOwner = Value; }
  const rtl::TNotifyEvent& OnChanged() const;
  void SetOnChanged(rtl::TNotifyEvent Value);

  // Empty here.
  virtual rtl::String GetText() const;
  // The length of Text, without building it.
  virtual std::size_t TextLength() const { return 0; }
  // Appends Text to Out, without a copy of its own.
  virtual void AppendTextTo(rtl::String& Out) const { Out += GetText(); }
  // Text, when it stands just so in the text the element was read from (as
  // it does for most elements of a parsed document that nobody changed);
  // otherwise a view without data. Neighbours that stand one after the
  // other there can be written in one piece.
  virtual std::u16string_view TextInPlace() const { return {}; }
  // The key (TSharedText::Key) of the text the element was read from: two
  // elements with the same key were read from the very same text.
  const void* SourceKey() const { return fSource.Key(); }
  // The element as a tag, or nullptr: cheaper than a dynamic_cast on every
  // element of a document.
  virtual TTagObject* AsTag() { return nullptr; }
  // Keeps nothing here, but notifies OnChanged once.
  virtual void SetText(std::u16string_view Value);

  // The first, last, next and previous element of Owner's Subitems; none
  // without an owner. Next and Prev find this element by identity: one that is
  // not in the list has no Prev, and the first sub-item as its Next.
  THTMLElement* First() const;
  THTMLElement* Last() const;
  THTMLElement* Next() const;
  THTMLElement* Prev() const;

protected:
  THTMLElement() = default;
  // The two construction steps; a class overrides them as it would its
  // constructors. InitFromText calls the virtual InitCreate.
  virtual void InitCreate(TTagObject* AOwner);
  // Keeps a copy of ASource and goes on with InitFromShared.
  virtual void InitFromText(TTagObject* AOwner, std::u16string_view ASource);
  // ASource lies in Source, which the element keeps alive as its Orignal.
  virtual void InitFromShared(TTagObject* AOwner, TSharedText&& Source,
                              std::u16string_view ASource);
  void DoChanged();
  // The text Orignal is a part of, and where in it Orignal begins.
  std::u16string_view SourceText() const { return fSource.View(); }
  std::size_t OrignalOffset() const { return fOrignalOffset; }
  // Orignal with the characters just before and after it in the text it is
  // a part of; empty when it stands at either end of that text.
  std::u16string_view OrignalWithNeighbours() const {
    const std::u16string_view whole = fSource.View();
    if (fOrignalOffset == 0 || std::size_t(fOrignalOffset) + fOrignalLength >= whole.size()) {
      return {};
    }
    return {whole.data() + fOrignalOffset - 1, std::size_t(fOrignalLength) + 2};
  }

  // The factories of each class: Element, just made, takes its creation
  // steps (the virtual ones of its own class) and is handed out.
  template <class T>
  static std::unique_ptr<T> Created(T* Element, TTagObject* AOwner) {
    std::unique_ptr<T> element(Element);
    static_cast<THTMLElement*>(Element)->InitCreate(AOwner);
    return element;
  }
  template <class T>
  static std::unique_ptr<T> CreatedFromText(T* Element, TTagObject* AOwner,
                                            std::u16string_view ASource) {
    std::unique_ptr<T> element(Element);
    static_cast<THTMLElement*>(Element)->InitFromText(AOwner, ASource);
    return element;
  }
  template <class T>
  static std::unique_ptr<T> CreatedFromShared(T* Element, TTagObject* AOwner, TSharedText&& Source,
                                              std::u16string_view ASource) {
    std::unique_ptr<T> element(Element);
    static_cast<THTMLElement*>(Element)->InitFromShared(AOwner, std::move(Source), ASource);
    return element;
  }

  // What few elements need, kept apart so that the many others stay small.
  struct TExtras {
    TExtras();
    ~TExtras();
    rtl::TNotifyEvent OnChanged;
    std::optional<rtl::String> Content;       // text assigned to a text element
    std::unique_ptr<THTMLElements> Subitems;  // a tag's sub-items
    std::unique_ptr<TTagEntries> Properties;  // a tag's entries, once split
  };
  TExtras* ExtrasIfAny() const { return fExtras.get(); }
  TExtras& Extras() const {
    if (!fExtras) fExtras = std::make_unique<TExtras>();
    return *fExtras;
  }

private:
  // The step of InitFromShared after InitCreate: ASource, a part of Source,
  // becomes Orignal. Apart, so that the virtual call before it does not
  // make the common case keep a stack frame.
  void KeepOrignal(TSharedText&& Source, std::u16string_view ASource);
  // KeepOrignal for a text that is not a part of its Source: the element
  // keeps a copy of its own. Out of line, as few elements need it.
  [[gnu::noinline]] void KeepCopy(std::u16string_view ASource);

  TTagObject* fOwner = nullptr;
  mutable std::unique_ptr<TExtras> fExtras;
  TSharedText fSource;
  rtl::TObject* FDocument = nullptr;
  // Orignal is this part of fSource.
  std::uint32_t fOrignalOffset = 0;
  std::uint32_t fOrignalLength = 0;
  // Last, so that the first small member of a derived class fills the room after it.
  std::int32_t fPosition = 0;
};

// A run of plain text, a comment or a declaration, exactly as it stood in the
// document.
class TNormalText : public THTMLElement {
public:
  static std::unique_ptr<TNormalText> Create(TTagObject* AOwner);
  // Text and Orignal are both ASource; nothing is notified.
  static std::unique_ptr<TNormalText> CreateFromText(TTagObject* AOwner,
                                                     std::u16string_view ASource);
  // As CreateFromText, with ASource a part of Source, which is kept instead of a copy.
  static std::unique_ptr<TNormalText> CreateFromShared(TTagObject* AOwner, TSharedText Source,
                                                       std::u16string_view ASource);

  rtl::String GetText() const override { return rtl::String(Current()); }
  std::size_t TextLength() const override { return Current().size(); }
  void AppendTextTo(rtl::String& Out) const override { Out += Current(); }
  std::u16string_view TextInPlace() const override {
    const TExtras* extras = ExtrasIfAny();
    return extras != nullptr && extras->Content ? std::u16string_view() : Orignal();
  }
  // Orignal keeps the creation text; OnChanged fires once the new text is in place.
  void SetText(std::u16string_view Value) override;

protected:
  TNormalText() = default;

private:
  // Until the text is first assigned it is Orignal itself, kept once.
  std::u16string_view Current() const {
    const TExtras* extras = ExtrasIfAny();
    return extras != nullptr && extras->Content ? std::u16string_view(*extras->Content) : Orignal();
  }
};

// The raw content of a script block. It is plain text to everybody that asks
// for text; the class itself marks it as script.
class TScriptObject : public TNormalText {
public:
  static std::unique_ptr<TScriptObject> Create(TTagObject* AOwner);
  static std::unique_ptr<TScriptObject> CreateFromText(TTagObject* AOwner,
                                                       std::u16string_view ASource);
  static std::unique_ptr<TScriptObject> CreateFromShared(TTagObject* AOwner, TSharedText Source,
                                                         std::u16string_view ASource);

protected:
  TScriptObject() = default;
};

// One tag: its name, its attribute tokens in source order, and its HTML 4
// kind. A tag of a parsed document whose tokens are still those it was read
// with gives its text as it stood, with its name as it is now; any other
// tag's text is rebuilt from these.
//
// Attributes are found three ways: by name (the text before an entry's first
// "=", without blanks, equals the name, ASCII letters without regard to
// case), by list name (the same text, case-insensitive under the user's
// locale), and bare (an entry without "=" whose trimmed text equals the name,
// ASCII letters without regard to case). Each operation names its way.
class TTagObject : public THTMLElement {
  // First, where they fit into the room the element leaves at its end; see below.
  std::uint16_t fUnsplitNameLength = 0;
  mutable bool fSplit : 1 = true;
  bool fInBrackets : 1 = false;  // read between "<" and ">" from a document's text

public:
  // An empty tag with empty attribute and sub-item lists.
  static std::unique_ptr<TTagObject> Create(TTagObject* AOwner);
  // As Create, then ASource is kept as Orignal and split as SetText does.
  static std::unique_ptr<TTagObject> CreateFromText(TTagObject* AOwner,
                                                    std::u16string_view ASource);
  static std::unique_ptr<TTagObject> CreateFromShared(TTagObject* AOwner, TSharedText Source,
                                                      std::u16string_view ASource);
  ~TTagObject() override;

  // The tag's child elements, filled by the document's structure pass; the
  // list owns none of them.
  THTMLElements* Subitems() const {
    // Made on first use: most tags never get sub-items, and a document holds many tags.
    auto& subitems = Extras().Subitems;
    if (!subitems) subitems = std::make_unique<THTMLElements>();
    return subitems.get();
  }
  THTML4Tags TagType = hUnknown;
  // The first token as written, case kept; an end tag's name keeps its "/".
  rtl::String TagName;
  // One entry per attribute token; an empty entry stands for one more
  // separator and is written as one space. Owned by the tag.
  rtl::TStrings* Properties() const;

  // As the tag stood, or rebuilt: "<", the name, a space and the entry for
  // every entry, ">".
  rtl::String GetText() const override;
  std::size_t TextLength() const override;
  void AppendTextTo(rtl::String& Out) const override;
  std::u16string_view TextInPlace() const override { return BracketedInPlace(); }
  TTagObject* AsTag() override { return this; }
  // Splits a tag text, with or without its angle brackets, into name, entries
  // and type, replacing the entries the tag had, as a browser reads a tag:
  // the name runs to the first blank (TAB, LF, FF, CR, space) or "/"; each
  // attribute is one entry, with the blanks around its "=" and its value,
  // double-quoted, single-quoted or unquoted up to a blank (a quote left open
  // takes the rest of the text); a "/" between attributes is an entry of its
  // own. One blank separates two entries and each further one gives an empty
  // entry, save at the end. An empty text, or one that is only brackets,
  // changes nothing. Does not notify OnChanged.
  void SetText(std::u16string_view Value) override;

  // The value of the entry found by name (after its "=" and any blanks). A
  // value of three or more characters that begins with a double or single
  // quote is read without it and without the same quote at its end.
  // ADefault when there is no such entry.
  rtl::String ReadString(std::u16string_view AName, std::u16string_view ADefault) const;
  // An empty AValue removes the entry found by list name. Otherwise that entry
  // becomes AName="AValue" in its place, or AName="AValue" is appended; AValue
  // is trimmed, and a double quote in it is written as &quot; so that the entry
  // stays one token.
  void WriteString(std::u16string_view AName, std::u16string_view AValue);
  // Whether the value read (or "TRUE"/"FALSE" for ADefault) is "TRUE" in any ASCII case.
  bool ReadBoolean(std::u16string_view AName, bool ADefault) const;
  void WriteBoolean(std::u16string_view AName, bool AValue);
  // Whether a bare entry AName exists.
  bool ReadBool(std::u16string_view AName) const;
  // True: the bare entry becomes AName, or AName is appended. False: the bare
  // entry is deleted.
  void WriteBool(std::u16string_view AName, bool AValue);
  // The value as an integer: blanks first, a sign, then decimal digits (within
  // 32 bits) or hexadecimal ones after "$", "x" or "0x" (up to 8 significant
  // digits, taken as a signed 32-bit number); nothing after the digits.
  // ADefault for a missing or empty value and for any other text.
  std::int32_t ReadInteger(std::u16string_view AName, std::int32_t ADefault) const;
  void WriteInteger(std::u16string_view AName, std::int32_t AValue);
  // ADefault for a missing or empty value, HTMLToColor of it otherwise.
  TColor ReadColor(std::u16string_view AName, TColor ADefault) const;
  // kNoColor removes the attribute; other colours are written as "#RRGGBB".
  void WriteColor(std::u16string_view AName, TColor AValue);
  // A number, with "%" as its last and only percent sign for a percentage,
  // read with the user's decimal separator. A missing or empty value gives
  // (utValue, 0); any other text that is not a number raises EConvertError.
  THTMLValue ReadHTMLValue(std::u16string_view AName) const;
  // The number in the general format with the user's decimal separator, "%"
  // after a percentage.
  void WriteHTMLValue(std::u16string_view AName, const THTMLValue& AHTMLValue);
  // Whether the value read equals AValue, ASCII letters without regard to case.
  bool CompareValue(std::u16string_view AName, std::u16string_view AValue) const;
  // Deletes the entry found by list name; others of that name stay.
  void RemoveProperty(std::u16string_view AName);
  // Whether an entry is found by list name (a bare entry is not).
  bool PropertyExists(std::u16string_view AName) const;
  // Whether TagName is ATestName, ASCII letters without regard to case.
  bool NameIs(std::u16string_view ATestName) const;
  // Whether the tag has no entries; an empty entry counts.
  bool IsEmpty() const;
  // Whether every attribute name of this tag reads the same value (ASCII
  // letters without regard to case) here and in ATag. Attributes only ATag
  // has, and the tag names, play no part.
  bool IsEqualTo(const TTagObject& ATag) const;

  rtl::String ID() const { return ReadString(u"id", u""); }
  void SetID(std::u16string_view Value) { _WS(u"id", Value); }
  rtl::String DHTMLClass() const { return ReadString(u"class", u""); }
  void SetDHTMLClass(std::u16string_view Value) { _WS(u"class", Value); }
  rtl::String STYLE() const { return ReadString(u"style", u""); }
  void SetSTYLE(std::u16string_view Value) { _WS(u"style", Value); }

  // The texts of the text and script elements between this tag and its end
  // tag (the first later tag named "/" + TagName), taken from the document's
  // element list from the index after Position. Empty without a document or
  // when no end tag follows.
  rtl::String innerText() const;
  // As innerText, with the tags in between written as well.
  rtl::String innerHTML() const;

  rtl::String _RS(std::u16string_view AName, std::u16string_view ADefault) const {
    return ReadString(AName, ADefault);
  }
  bool _RB(std::u16string_view AName) const { return ReadBool(AName); }
  std::int32_t _RI(std::u16string_view AName, std::int32_t ADefault) const {
    return ReadInteger(AName, ADefault);
  }
  TColor _RC(std::u16string_view AName, TColor ADefault) const {
    return ReadColor(AName, ADefault);
  }
  void _WS(std::u16string_view AName, std::u16string_view AValue) { WriteString(AName, AValue); }
  void _WB(std::u16string_view AName, bool AValue) { WriteBool(AName, AValue); }
  void _WI(std::u16string_view AName, std::int32_t AValue) { WriteInteger(AName, AValue); }
  void _WC(std::u16string_view AName, TColor AValue) { WriteColor(AName, AValue); }

protected:
  TTagObject() = default;
  void InitCreate(TTagObject* AOwner) override;
  void InitFromShared(TTagObject* AOwner, TSharedText&& Source,
                      std::u16string_view ASource) override;

private:
  // The entries, split from Orignal on first use.
  TTagEntries& Entries() const;
  // Items become the entries, split from now on.
  TTagEntries& StoreEntries(std::vector<rtl::String>&& Items) const;
  std::int32_t IndexOfNamed(std::u16string_view AName) const;
  std::int32_t IndexOfBare(std::u16string_view AName) const;
  rtl::String Inner(bool WithTags) const;

  // The entry whose name (before its "=", without blanks) equals AName,
  // case-insensitive under the user's locale.
  std::int32_t IndexOfListName(std::u16string_view AName) const;
  // Name and type from the tag's text without brackets.
  void TakeName(std::u16string_view Text);
  // TextInPlace: Orignal with the brackets it stood between, as long as the
  // name and the entries are still those it was read with.
  std::u16string_view BracketedInPlace() const;
  // The length of the name in Orignal, found again.
  std::size_t NameLengthAsRead() const;
  // Whether the split entries are still the tokens of Orignal.
  bool EntriesAsRead() const;

  // The entries once split; nullptr before, or when there are none yet.
  TTagEntries* SplitEntries() const {
    const TExtras* extras = ExtrasIfAny();
    return extras != nullptr ? extras->Properties.get() : nullptr;
  }

  // Most tags of a document are only written back, never asked for an
  // attribute: their entries stay unsplit in Orignal until first asked for
  // (fSplit false). While they are, they are the tokens of Orignal (without
  // its brackets) after the first, which gave TagName; fUnsplitNameLength is
  // the length of that name in Orignal.
};

// A class reference: makes elements of one class through its own Create and
// CreateFromText, so that the caller need not know the class.
struct THTMLElementClass {
  std::unique_ptr<THTMLElement> (*Create)(TTagObject* AOwner);
  std::unique_ptr<THTMLElement> (*CreateFromText)(TTagObject* AOwner, std::u16string_view ASource);
};

template <class T>
constexpr THTMLElementClass ElementClassOf{
    [](TTagObject* AOwner) -> std::unique_ptr<THTMLElement> { return T::Create(AOwner); },
    [](TTagObject* AOwner, std::u16string_view ASource) -> std::unique_ptr<THTMLElement> {
      return T::CreateFromText(AOwner, ASource);
    }};
