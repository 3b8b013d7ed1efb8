// html/ElementList.h: the element list of a document. It owns its elements,
// and holds most elements of a parsed page as records of where their texts
// lie, made into elements only when somebody asks for them: most elements of
// a page are only written back, and their texts lie in the text of the load
// anyway. Every walk over the list goes through the operations below, which
// read records and elements alike.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "html/HTMLObjs.h"
#include "rtl/Lists.h"

// An object stands at most once in the list and is freed by nobody else; it
// is freed when it is removed or the list is cleared or destroyed.
class TObjectsList : public rtl::TList {
public:
  // Document: the document whose list this is, which the elements it makes
  // from records know as theirs; not owned.
  explicit TObjectsList(rtl::TObject* Document = nullptr) : fDocument(Document) {}
  ~TObjectsList() override;

  // Appends Item; from now on the list owns it.
  std::int32_t Add(std::unique_ptr<rtl::TObject> Item);
  std::int32_t IndexOf(const rtl::TObject* Item) const { return TList::IndexOf(Item); }
  // The element at Index, made now if it was a record.
  rtl::TObject* GetObjs(std::int32_t Index) {
    void* item = TList::Get(Index);
    if ((reinterpret_cast<std::uintptr_t>(item) & kRecord) != 0) [[unlikely]]
      return Make(Index);
    return static_cast<rtl::TObject*>(item);
  }
  void* Get(std::int32_t Index) { return GetObjs(Index); }
  // The element at Index when it is made, nullptr while it is a record.
  const THTMLElement* MadeAt(std::int32_t Index) const;

  // A record: a tag (its text between brackets), plain text or a script's
  // text, which lies in the text the list keeps for them.
  enum class TDeferredKind : std::uint8_t { Text, Script, Tag };
  struct TDeferred {
    std::uint32_t Offset;
    std::uint32_t LengthAndKind;  // the kind in the top two bits
    std::uint32_t Length() const { return LengthAndKind & kMaxDeferredLength; }
    TDeferredKind Kind() const { return TDeferredKind(LengthAndKind >> 30); }
  };
  // A longer element is made at once: it is one among many characters.
  static constexpr std::uint32_t kMaxDeferredLength = (1u << 26) - 1;
  static constexpr std::size_t kMaxDeferredOffset = UINT32_MAX;
  // The text of the records AddDeferred appends until the list is cleared;
  // ignored once one was appended.
  void DeferFrom(const TSharedText& Source) {
    if (fHasDeferred) return;
    fDeferredSource = Source;
    fDeferredText = fDeferredSource.View();
  }
  // Appends a record of Kind whose text is the Length characters at Offset
  // of the text DeferFrom gave; the element made of it has for its Position
  // the index it is appended at. False, with nothing appended, when the
  // text does not lie there or is longer than kMaxDeferredLength or begins
  // after kMaxDeferredOffset, or a tag's does not stand between "<" and ">",
  // or entries were taken out since the first record was appended.
  bool AddDeferred(TDeferredKind Kind, std::size_t Offset, std::size_t Length) {
    void* const entry = DeferredEntry(Kind, Offset, Length);
    if (entry == nullptr) return false;
    TList::Add(entry);
    fHasDeferred = true;
    return true;
  }
  // Room for Count entries, elements or records, at once; a list that must
  // grow for them grows by half again, so that it grows once for pages of
  // about one size.
  void Reserve(std::size_t Count) {
    if (Count > Items().capacity()) TList::Reserve(Count + Count / 2);
  }
  // The record at Index; none when its element is made.
  std::optional<TDeferred> DeferredAt(std::int32_t Index) const;
  // A record's text: a tag's between its brackets.
  std::u16string_view DeferredText(const TDeferred& Element) const {
    return {fDeferredText.data() + Element.Offset, Element.Length()};
  }
  // The text the records lie in.
  const TSharedText& DeferredSource() const { return fDeferredSource; }

  // The length of the text of the element at Index, and of its Orignal (a
  // tag's without brackets), without making it.
  std::size_t TextLengthAt(std::int32_t Index) const;
  std::size_t OrignalLengthAt(std::int32_t Index) const;
  // The sum of the lengths of the texts of all elements.
  std::size_t TextLength() const;
  // The sum of the lengths of the Orignals of the first Count elements.
  std::size_t OrignalLengthOfFirst(std::int32_t Count) const;
  // The element at Index when it is a tag named Name (ASCII letters without
  // regard to case; any tag for an empty Name), made if it was a record;
  // nullptr otherwise.
  TTagObject* TagAt(std::int32_t Index, std::u16string_view Name);
  // The first index from From on whose element is made, or is a tag's
  // record whose text begins with First (in either case when it is a
  // letter; any tag when First is 0), or Count; Position grows by the length
  // as they stood of the elements passed over. Walks that look for one tag
  // name pass over most of a page here without making or reading more than
  // a character.
  std::int32_t SkipDeferred(std::int32_t From, char16_t First, std::uint32_t& Position) const;

  // The texts of the elements in order come in as few pieces as can be: a
  // Run of the texts of elements that stand as they were read, one right
  // after the other in one text, or one Element whose text must be asked for.
  struct TTextPiece {
    std::u16string_view Run;
    // The text Run lies in (its TSharedText::Key), and where in it Run
    // begins when it is the text of the records; npos otherwise.
    const void* Source = nullptr;
    std::size_t Offset = std::u16string_view::npos;
    const THTMLElement* Element = nullptr;
  };
  // The piece that begins at the entry Index, which moves past it; false,
  // with Index at Count, when no text is left.
  bool NextPiece(std::int32_t& Index, TTextPiece& Piece) const;

  // Puts Val in place of the object at Index and hands that object back to
  // the caller, alive; the list owns Val from now on.
  [[nodiscard]] std::unique_ptr<rtl::TObject> SetObjs(std::int32_t Index,
                                                      std::unique_ptr<rtl::TObject> Val);
  // Frees the object at Index and deletes its entry; a negative Index does
  // nothing. An index beyond the list raises EListError before anything is freed.
  void FreeItem(std::int32_t Index);
  // FreeItem for Item if it is in the list; otherwise nothing happens.
  void RemoveItem(const rtl::TObject* Item);
  // Frees every object, first entry first, and empties the list.
  void Clear() override;

  // Entries are owned objects: only the typed operations above store them.
  // The inherited Delete drops an entry without freeing its object; FreeItem
  // is the way to remove one.
  void Put(std::int32_t Index, void* Item) = delete;

  // Delete, and when it takes out an entry before records, the elements
  // made of them keep the index they were appended at for their Position.
  void Delete(std::int32_t Index) override;

  // The way in of a tokenizer, which reads a record for every dozen
  // characters or so: it takes the entries AddDeferred would append, as it
  // reads, and appends a run of them at once. The entry of a record
  // AddDeferred would append, or nullptr when it would refuse it:
  [[gnu::always_inline]] void* DeferredEntry(TDeferredKind Kind, std::size_t Offset,
                                             std::size_t Length) const {
    void* const entry = EntryWithin(Kind, Offset, Length, 0);
    if (Kind == TDeferredKind::Tag && entry != nullptr &&
        !StandsInBrackets(fDeferredText, Offset, Length)) {
      return nullptr;
    }
    return entry;
  }
  // The same for a tag its caller saw between its "<" and the first ">"
  // after it outside quotes, which stands in brackets as StandsInBrackets asks.
  [[gnu::always_inline]] void* DeferredTagEntry(std::size_t Offset, std::size_t Length) const {
    return EntryWithin(TDeferredKind::Tag, Offset, Length, 1);
  }
  // Appends entries DeferredEntry or DeferredTagEntry gave since the list
  // was last cleared, and before an entry was taken out, in their order.
  void AddDeferredEntries(void* const* Entries, std::size_t Count) {
    TList::AddItems(Entries, Count);
    fHasDeferred = true;
  }

private:
  // An entry is a pointer to an element or, with bit 0 set, a record: the
  // kind (2 bits), the length (26), the offset (32) and, for a tag, the
  // class of its first character (2), or, with bit 1 set too, the index of
  // the record in fDetached. Only the tokenizer's way in above writes
  // records here, for speed; the .cpp reads them.
  static_assert(sizeof(void*) == 8, "an entry holds a record");
  static constexpr std::uintptr_t kRecord = 1;
  static constexpr std::uintptr_t kDetached = 2;
  // A walk for one tag name reads the text of only the tags whose first
  // character falls into the class of the name's: the text is far larger
  // than the entries, and out of the cache long since. The "/" of end tags
  // and other characters that are no letter make one class, a..h and
  // i k l p r s t u (the first letters of most tags of a page) one each,
  // and the letters that begin few tags but META the last.
  static constexpr unsigned kClassShift = 62;
  static constexpr std::uintptr_t ClassOf(char16_t First) {
    // Two bits a letter, from a on.
    constexpr std::uint64_t kLetters = 0xFFEABBFAE5555;
    const unsigned letter = unsigned(First | 0x20) - u'a';
    return letter < 26 ? (kLetters >> (2 * letter)) & 3 : 0;
  }
  // The entry of a record whose text lies within the text, with Around
  // characters (0 or 1) of it on either side, and within the entry's
  // limits, while no entry was taken out; else nullptr.
  [[gnu::always_inline]] void* EntryWithin(TDeferredKind Kind, std::size_t Offset,
                                           std::size_t Length, std::size_t Around) const {
    // Length - 1 wraps for 0; with all that small, the sum cannot wrap.
    if (Length - 1 >= kMaxDeferredLength || Offset > kMaxDeferredOffset || Offset < Around ||
        Offset + Length + Around > fDeferredText.size() || fTakenOut) {
      return nullptr;
    }
    const std::uintptr_t first =
        Kind == TDeferredKind::Tag ? ClassOf(fDeferredText[Offset]) << kClassShift : 0;
    return reinterpret_cast<void*>(first | (std::uintptr_t(Offset) << 30) |
                                   (std::uintptr_t(Length) << 4) | (std::uintptr_t(Kind) << 2) |
                                   kRecord);
  }
  TDeferred Deferred(std::uintptr_t Entry) const;
  // The text the record gives as it stood: a tag's with its brackets.
  std::u16string_view DeferredInPlace(const TDeferred& Element) const;
  // The index after the records, from From on, whose texts as they stood
  // follow each other in the text they lie in; the one at From must be one.
  // End is where the last of those texts ends in it.
  std::int32_t DeferredRun(std::int32_t From, std::size_t& End) const;
  // Before the first entry is taken out, the records move to fDetached,
  // where they keep their index.
  void Detach();
  // Makes the element of the record at Index and puts it in its place.
  rtl::TObject* Make(std::int32_t Index);

  struct TDetached {
    TDeferred Element;
    std::int32_t AppendedAt;
  };
  rtl::TObject* const fDocument;
  std::vector<TDetached> fDetached;
  // Whether a record was appended since the list was last cleared, and
  // whether an entry was taken out since then.
  bool fHasDeferred = false;
  bool fTakenOut = false;
  TSharedText fDeferredSource;
  // Its text, which stays as it is while it is shared.
  std::u16string_view fDeferredText;
  // How many entries hold an object, or more (an entry dropped by Delete
  // stays counted): a clear stops looking once it freed that many, as most
  // entries of a large page were never made.
  std::size_t fObjects = 0;
};

// Hands on the texts of List's elements in order, a piece at a time: a run
// of texts as they stood to Run, an element whose text must be asked for to
// Element.
template <class TRun, class TElement>
void ForEachTextPiece(const TObjectsList& List, TRun&& Run, TElement&& Element) {
  TObjectsList::TTextPiece piece;
  for (std::int32_t i = 0; List.NextPiece(i, piece);) {
    if (piece.Element != nullptr) {
      Element(*piece.Element);
    } else {
      Run(piece);
    }
  }
}
