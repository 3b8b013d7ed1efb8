/*
 * Keeps the entries in one vector of pointers. Calls that take an index check it before touching
 * the vector, and the bulk calls move whole buffers at once.
 */
#include "rtl/Lists.h"

#include <utility>

#include "rtl/Exceptions.h"

namespace rtl {

void TList::Delete(std::int32_t Index) {
  CheckIndex(Index);
  fItems.erase(fItems.begin() + Index);
}

std::int32_t TList::IndexOf(const void* Item) const {
  for (size_t i = 0; i < fItems.size(); ++i) {
    if (fItems[i] == Item) return std::int32_t(i);
  }
  return -1;
}

void TList::Put(std::int32_t Index, void* Item) {
  CheckIndex(Index);
  fItems[size_t(Index)] = Item;
}

void TList::Clear() {
  // Swapping with a temporary also releases the storage, which clear() would keep.
  std::vector<void*>().swap(fItems);
}

std::vector<void*> TList::TakeItems() {
  return std::exchange(fItems, {});
}

void TList::ReturnItems(std::vector<void*>&& Emptied) {
  Emptied.clear();
  if (fItems.empty() && Emptied.capacity() > fItems.capacity()) fItems.swap(Emptied);
}

void TList::AddItems(void* const* Items, std::size_t Count) {
  // Subtracting instead of adding keeps this test from wrapping; the size must stay within a
  // 32-bit index.
  if (Count > std::size_t(INT32_MAX) - fItems.size()) RaiseIndexError(this->Count());
  fItems.insert(fItems.end(), Items, Items + Count);
}

void TList::RaiseIndexError(std::int32_t Index) {
  throw EListError(Index);
}

}  // namespace rtl
