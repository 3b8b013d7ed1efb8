/*
 * Keeps page elements as tagged pointers: an entry is either an owned object or a record packed
 * into the pointer's bits, told apart by bit 0. Reading operations decode records in place, while
 * GetObjs, and through it TagAt and SetObjs, has Make replace a record by a real element. Records
 * hold only offsets into one shared text, so that text must stay until Clear drops both. Before
 * the first entry is deleted, Detach moves the records to a side table that remembers their
 * original indexes, and no further records are accepted until Clear.
 */
#include "html/ElementList.h"

#include <algorithm>
#include <utility>

#include "html/TagSyntax.h"

TObjectsList::~TObjectsList() {
  TObjectsList::Clear();
}

// Item gives up ownership only after the entry is stored, so an Add that throws still leaves the
// object to be freed by Item.
std::int32_t TObjectsList::Add(std::unique_ptr<rtl::TObject> Item) {
  std::int32_t index = TList::Add(Item.get());
  Item.release();
  ++fObjects;
  return index;
}

const THTMLElement* TObjectsList::MadeAt(std::int32_t Index) const {
  void* item = TList::Get(Index);
  if ((reinterpret_cast<std::uintptr_t>(item) & kRecord) != 0) return nullptr;
  // The void* was made from a TObject pointer, so it must go back through that type before the
  // downcast.
  return static_cast<const THTMLElement*>(static_cast<rtl::TObject*>(item));
}

// Undoes the packing of EntryWithin; the cast to 32 bits drops the class bits above the offset. A
// tag of length 5 at offset 100 ends in the bits 5 << 4 | 2 << 2 | 1 = 89, from which length 5 and
// kind 2 come back. A detached entry holds an index into fDetached from bit 2 on instead.
TObjectsList::TDeferred TObjectsList::Deferred(std::uintptr_t Entry) const {
  if ((Entry & kDetached) != 0) [[unlikely]]
    return fDetached[Entry >> 2].Element;
  return {std::uint32_t(Entry >> 30),
          std::uint32_t((Entry >> 4) & kMaxDeferredLength) | std::uint32_t((Entry >> 2) & 3) << 30};
}

std::optional<TObjectsList::TDeferred> TObjectsList::DeferredAt(std::int32_t Index) const {
  const auto item = reinterpret_cast<std::uintptr_t>(TList::Get(Index));
  if ((item & kRecord) == 0) return std::nullopt;
  return Deferred(item);
}

std::u16string_view TObjectsList::DeferredInPlace(const TDeferred& Element) const {
  const std::u16string_view text = DeferredText(Element);
  // Widening by one on each side stays within the text because a tag is only recorded when it
  // stands in brackets: "br" at 101 becomes the four characters from 100.
  return Element.Kind() == TDeferredKind::Tag
             ? std::u16string_view(text.data() - 1, text.size() + 2)
             : text;
}

std::size_t TObjectsList::TextLengthAt(std::int32_t Index) const {
  if (const auto deferred = DeferredAt(Index)) return DeferredInPlace(*deferred).size();
  return MadeAt(Index)->TextLength();
}

std::size_t TObjectsList::OrignalLengthAt(std::int32_t Index) const {
  if (const auto deferred = DeferredAt(Index)) return deferred->Length();
  return MadeAt(Index)->Orignal().size();
}

std::size_t TObjectsList::TextLength() const {
  std::size_t length = 0;
  for (std::int32_t i = 0, n = Count(); i < n; ++i) length += TextLengthAt(i);
  return length;
}

// Count here is the parameter, hiding the method of that name, and must not exceed the number of
// entries.
std::size_t TObjectsList::OrignalLengthOfFirst(std::int32_t Count) const {
  std::size_t length = 0;
  for (std::int32_t i = 0; i < Count; ++i) length += OrignalLengthAt(i);
  return length;
}

TTagObject* TObjectsList::TagAt(std::int32_t Index, std::u16string_view Name) {
  // Rejects a record by its text alone, so that a search does not make every element it passes.
  // Reading text[0] is valid because a record is never empty.
  if (const auto deferred = DeferredAt(Index)) {
    if (deferred->Kind() != TDeferredKind::Tag) return nullptr;
    if (!Name.empty()) {
      // Most tags differ from Name in their first character; a name longer
      // than Name is seen one character after its length.
      const std::u16string_view text = DeferredText(*deferred);
      if (tagsyntax::UpperAscii(text[0]) != tagsyntax::UpperAscii(Name[0]) ||
          !rtl::SameTextAscii(tagsyntax::NameIn(text, Name.size() + 1), Name)) {
        return nullptr;
      }
    }
  }
  TTagObject* tag = static_cast<THTMLElement*>(GetObjs(Index))->AsTag();
  // Elements that were already made skipped the test above, so the name is checked here for both.
  if (tag == nullptr || !(Name.empty() || rtl::SameTextAscii(tag->TagName, Name))) return nullptr;
  return tag;
}

std::int32_t TObjectsList::SkipDeferred(std::int32_t From, char16_t First,
                                        std::uint32_t& Position) const {
  const std::vector<void*>& items = Items();
  const char16_t* text = fDeferredText.data();
  const bool letter = (First | 0x20) >= u'a' && (First | 0x20) <= u'z';
  const char16_t fold = letter ? 0x20 : 0;
  const char16_t want = First | fold;
  const bool anyTag = First == 0;
  // Several characters share a class, so a match only says that the text is worth reading: a and b
  // are both class 1, and the first character still decides.
  const std::uintptr_t firstClass = ClassOf(First);
  std::size_t i = std::size_t(std::max(From, 0));
  std::uint32_t position = Position;
  for (; i < items.size(); ++i) {
    const auto item = reinterpret_cast<std::uintptr_t>(items[i]);
    if ((item & kRecord) == 0) break;
    const TDeferred element = Deferred(item);
    const bool tag = element.Kind() == TDeferredKind::Tag;
    // A detached record keeps no class.
    const bool mayFit = anyTag || (item >> kClassShift) == firstClass || (item & kDetached) != 0;
    // The kind must be tested too, since the class bits of text and script records are 0, which is
    // also the class of "/".
    if (tag & mayFit) {
      if (anyTag || char16_t(text[element.Offset] | fold) == want) break;
    }
    // Only elements passed over are counted, not the one the walk stops at: a text of 5 and then
    // "<br>" add 5 + 4 = 9.
    position += element.Length() + (tag ? 2 : 0);
  }
  Position = position;
  return std::int32_t(i);
}

// In "<p>Hi</p>" at offset 0 the three records cover 0-3, 3-5 and 5-9, so End is 9. A gap, as a
// deleted entry leaves, or a made element ends the run.
std::int32_t TObjectsList::DeferredRun(std::int32_t From, std::size_t& End) const {
  const std::vector<void*>& items = Items();
  std::size_t end = 0;
  std::size_t i = std::size_t(From);
  for (; i < items.size(); ++i) {
    const auto item = reinterpret_cast<std::uintptr_t>(items[i]);
    if ((item & kRecord) == 0) break;
    const TDeferred element = Deferred(item);
    const std::size_t brackets = element.Kind() == TDeferredKind::Tag ? 1 : 0;
    const std::size_t begin = element.Offset - brackets;
    if (i > std::size_t(From) && begin != end) break;
    end = begin + element.Length() + 2 * brackets;
  }
  End = end;
  return std::int32_t(i);
}

// Grows one run across records and made elements as long as each text starts where the run ends,
// in the same source. Whatever does not fit is left for the next call.
bool TObjectsList::NextPiece(std::int32_t& Index, TTextPiece& Piece) const {
  const std::vector<void*>& items = Items();
  const void* const records = fDeferredSource.Key();
  std::u16string_view run;
  const void* runSource = nullptr;
  bool inRun = false;
  std::size_t i = std::size_t(std::max(Index, 0));
  while (i < items.size()) {
    const auto item = reinterpret_cast<std::uintptr_t>(items[i]);
    if ((item & kRecord) != 0) {
      // With the records after it, as far as their texts follow each other.
      const char16_t* begin = DeferredInPlace(Deferred(item)).data();
      // The sources are compared as well as the addresses, since two separate texts could happen
      // to adjoin in memory. An empty run is dropped rather than handed out.
      if (inRun && !(records == runSource && run.data() + run.size() == begin)) {
        if (!run.empty()) break;
        inRun = false;
      }
      std::size_t end;
      const std::size_t next = std::size_t(DeferredRun(std::int32_t(i), end));
      const char16_t* stop = fDeferredText.data() + end;
      if (!inRun) {
        run = std::u16string_view(begin, std::size_t(stop - begin));
        runSource = records;
        inRun = true;
      } else {
        run = std::u16string_view(run.data(), std::size_t(stop - run.data()));
      }
      i = next;
      continue;
    }
    const auto* element = static_cast<const THTMLElement*>(static_cast<rtl::TObject*>(items[i]));
    const std::u16string_view inPlace = element->TextInPlace();
    const void* const source = element->SourceKey();
    // An element without a source key never extends a run, though its text in place may begin one
    // below.
    if (inRun && inPlace.data() != nullptr && source != nullptr && source == runSource &&
        run.data() + run.size() == inPlace.data()) {
      run = std::u16string_view(run.data(), run.size() + inPlace.size());
      ++i;
      continue;
    }
    // The run collected so far goes out first; i still points at this element, so the next call
    // begins with it.
    if (!run.empty()) break;
    if (inPlace.data() != nullptr) {
      run = inPlace;
      runSource = source;
      inRun = true;
      ++i;
      continue;
    }
    Index = std::int32_t(i + 1);
    Piece = TTextPiece{{}, nullptr, std::u16string_view::npos, element};
    return true;
  }
  Index = std::int32_t(i);
  // The loop is left early only with a run that is not empty, so an empty one means that the list
  // is exhausted.
  if (run.empty()) return false;
  // Both lie in one text, so that the offset is well defined.
  const std::size_t offset = runSource != nullptr && runSource == records
                                 ? std::size_t(run.data() - fDeferredText.data())
                                 : std::u16string_view::npos;
  Piece = TTextPiece{run, runSource, offset, nullptr};
  return true;
}

std::unique_ptr<rtl::TObject> TObjectsList::SetObjs(std::int32_t Index,
                                                    std::unique_ptr<rtl::TObject> Val) {
  // GetObjs makes a record into an element first, so the caller always gets a real object. The
  // count in fObjects stays right, as one object replaces another.
  std::unique_ptr<rtl::TObject> old(GetObjs(Index));
  TList::Put(Index, Val.release());
  return old;
}

void TObjectsList::FreeItem(std::int32_t Index) {
  // RemoveItem relies on this for an Item that is not in the list.
  if (Index < 0) return;
  // An element not made yet has nothing to free.
  rtl::TObject* made = DeferredAt(Index) ? nullptr : GetObjs(Index);
  // Freed once its entry is gone, so that a failure leaves both.
  Delete(Index);
  if (made == nullptr) return;
  // Delete does not lower the count itself, so it is done here, where the object is really freed.
  --fObjects;
  delete made;
}

void TObjectsList::Delete(std::int32_t Index) {
  CheckIndex(Index);
  // Comes after the index check, so that a bad index leaves the records as they are, and before
  // the removal, while each index is still the one its record was appended at.
  Detach();
  TList::Delete(Index);
}

void TObjectsList::Detach() {
  if (fTakenOut || !fHasDeferred) return;
  const std::vector<void*>& items = Items();
  std::size_t deferred = 0;
  for (void* item : items) deferred += reinterpret_cast<std::uintptr_t>(item) & kRecord;
  // Summing bit 0 above counted the records. Taking all the room now means that a failed
  // allocation happens before any entry is rewritten, not halfway through. The third record then
  // becomes (2 << 2) | 2 | 1 = 11.
  fDetached.reserve(deferred);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto item = reinterpret_cast<std::uintptr_t>(items[i]);
    if ((item & kRecord) == 0) continue;
    fDetached.push_back({Deferred(item), std::int32_t(i)});
    TList::Put(std::int32_t(i),
               reinterpret_cast<void*>(((fDetached.size() - 1) << 2) | kDetached | kRecord));
  }
  fTakenOut = true;
}

void TObjectsList::RemoveItem(const rtl::TObject* Item) {
  FreeItem(IndexOf(Item));
}

void TObjectsList::Clear() {
  // One pass in list order; the entries are gone before the first is freed.
  std::vector<void*> items = TakeItems();
  // The count may be too high after a plain Delete, which is why the loop also stops at the end of
  // the entries.
  const std::size_t objects = std::exchange(fObjects, 0);
  std::size_t freed = 0;
  for (auto item = items.begin(); item != items.end() && freed < objects; ++item) {
    if ((reinterpret_cast<std::uintptr_t>(*item) & kRecord) != 0) continue;
    delete static_cast<rtl::TObject*>(*item);
    ++freed;
  }
  ReturnItems(std::move(items));
  fDetached.clear();
  // With both flags down, DeferFrom accepts a new text and records can be appended again.
  fHasDeferred = false;
  fTakenOut = false;
  fDeferredSource = TSharedText();
  fDeferredText = {};
}

// The entry at Index must be a record. If records were appended at 0, 1 and 2 and entry 0 was
// deleted, making index 1 still gives the element position 2.
rtl::TObject* TObjectsList::Make(std::int32_t Index) {
  const auto entry = reinterpret_cast<std::uintptr_t>(TList::Get(Index));
  const TDeferred deferred = Deferred(entry);
  // Until an entry was taken out, the index is the one it was appended at.
  const std::int32_t position = (entry & kDetached) != 0 ? fDetached[entry >> 2].AppendedAt : Index;
  const std::u16string_view text = DeferredText(deferred);
  std::unique_ptr<THTMLElement> element;
  switch (deferred.Kind()) {
  case TDeferredKind::Text:
    element = TNormalText::CreateFromShared(nullptr, fDeferredSource, text);
    break;
  case TDeferredKind::Script:
    element = TScriptObject::CreateFromShared(nullptr, fDeferredSource, text);
    break;
  case TDeferredKind::Tag:
    element = TTagObject::CreateFromShared(nullptr, fDeferredSource, text);
    break;
  }
  element->SetPosition(position);
  element->SetDocument(fDocument);
  rtl::TObject* made = element.release();
  // Made once, it is the entry: asked for again, it is the same element.
  TList::Put(Index, made);
  // Without this, Clear could stop before it reaches the last objects and leave them unfreed.
  ++fObjects;
  return made;
}
