// rtl/Lists.h: the root object class and the growable pointer list that the
// element lists of the HTML library build on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace rtl {

// Root of every class whose objects live by reference: they are held and freed
// through a pointer to this class, so the destructor is virtual. Objects have
// identity and are not copied.
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// A change notification: a function, usually bound to the object that wants to
// hear it, called with the object that changed.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A growable array of untyped references. It never frees what they point to;
// derived lists that own their items say so. Indexes run from 0 to Count - 1;
// any other index raises EListError with that index.
class TList {
public:
  TList() = default;
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;
  virtual ~TList() = default;

  // Appends Item and returns its index.
  std::int32_t Add(void* Item) {
    if (fItems.size() >= std::size_t(INT32_MAX)) RaiseIndexError(Count());
    fItems.push_back(Item);
    return std::int32_t(fItems.size() - 1);
  }
  // Removes the entry; later entries move down by one.
  virtual void Delete(std::int32_t Index);
  // The index of the first entry identical to Item, -1 when there is none.
  std::int32_t IndexOf(const void* Item) const;
  std::int32_t Count() const { return std::int32_t(fItems.size()); }
  void* Get(std::int32_t Index) const {
    CheckIndex(Index);
    return fItems[std::size_t(Index)];
  }
  void Put(std::int32_t Index, void* Item);
  // Drops every entry.
  virtual void Clear();
  // Makes room for Capacity entries at once, so that a list whose size is
  // known ahead is not copied as it grows.
  void Reserve(std::size_t Capacity) { fItems.reserve(Capacity); }

protected:
  // Hands the entries over and leaves the list empty: a derived list that
  // frees its items does so in one pass instead of deleting entry 0 n times.
  std::vector<void*> TakeItems();
  // Takes the emptied vector back for its room, when the list is still
  // empty, so that a list filled again and again grows only once.
  void ReturnItems(std::vector<void*>&& Emptied);
  // The entries as they stand, for a derived list's own walks.
  const std::vector<void*>& Items() const { return fItems; }
  // Appends Count entries at once.
  void AddItems(void* const* Items, std::size_t Count);
  void CheckIndex(std::int32_t Index) const {
    if (Index < 0 || std::size_t(Index) >= fItems.size()) RaiseIndexError(Index);
  }
  [[noreturn]] static void RaiseIndexError(std::int32_t Index);

private:
  std::vector<void*> fItems;
};

}  // namespace rtl
