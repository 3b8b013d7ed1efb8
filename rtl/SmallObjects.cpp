#include "rtl/SmallObjects.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

// Under AddressSanitizer every object gets memory of its own, so that a use
// after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define METACLEAR_PLAIN_ALLOCATION 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define METACLEAR_PLAIN_ALLOCATION 1
#endif
#endif

namespace rtl {

#if defined(METACLEAR_PLAIN_ALLOCATION)
void* AllocateSmall(std::size_t size) {
  return ::operator new(size);
}
void FreeSmall(void* block, std::size_t) noexcept {
  ::operator delete(block);
}
#else

namespace {

// Sizes go in steps of 8 bytes: an object whose size is not a multiple of
// 16 cannot need more than 8-byte alignment.
constexpr std::size_t kGranule = 8;
constexpr std::size_t kClasses = 32;  // up to 256 bytes
constexpr std::size_t kSlabBytes = 256 * 1024;

struct TFreeBlock {
  TFreeBlock* Next;
};

// Every slab stays reachable from here, so a leak checker sees that nothing
// is lost when a thread ends with blocks on its lists.
void RegisterSlab(void* slab) {
  static std::mutex guard;
  static auto* slabs = new std::vector<void*>();
  std::lock_guard<std::mutex> lock(guard);
  slabs->push_back(slab);
}

// Each thread has lists of its own, so that no lock is taken per object.
struct TPool {
  TFreeBlock* Free[kClasses] = {};
  char* Cursor = nullptr;
  char* End = nullptr;

  void* Carve(std::size_t bytes) {
    // Slabs start and end 16-aligned and blocks are multiples of 8, so a
    // cursor off by 8 always has 8 bytes left to skip.
    if (bytes % 16 == 0 && reinterpret_cast<std::uintptr_t>(Cursor) % 16 != 0) Cursor += 8;
    if (std::size_t(End - Cursor) < bytes) {
      // The rest of the old slab is too small for this size; it stays unused.
      Cursor = static_cast<char*>(::operator new(kSlabBytes));
      End = Cursor + kSlabBytes;
      RegisterSlab(Cursor);
    }
    void* block = Cursor;
    Cursor += bytes;
    return block;
  }
};

thread_local TPool pool;

}  // namespace

void* AllocateSmall(std::size_t size) {
  if (size == 0) size = 1;
  if (size > kGranule * kClasses) return ::operator new(size);
  const std::size_t k = (size - 1) / kGranule;
  if (TFreeBlock* block = pool.Free[k]) {
    pool.Free[k] = block->Next;
    return block;
  }
  return pool.Carve((k + 1) * kGranule);
}

void FreeSmall(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (size == 0) size = 1;
  if (size > kGranule * kClasses) {
    ::operator delete(block);
    return;
  }
  const std::size_t k = (size - 1) / kGranule;
  auto* free = static_cast<TFreeBlock*>(block);
  free->Next = pool.Free[k];
  pool.Free[k] = free;
}
#endif

}  // namespace rtl
