// rtl/SmallObjects.h: memory for the many small objects of a document.
// Freed blocks are kept, per size, for the next objects of that size, so that
// loading page after page neither asks the system for memory nor touches new
// pages, and freeing a document costs a pointer per object. The memory is
// never given back; it serves the next document.
#pragma once
#include <cstddef>

namespace rtl {

// Room for an object of size bytes, aligned as any object of that size
// needs (16 bytes at most). Sizes beyond a few hundred bytes go to operator new.
void* AllocateSmall(std::size_t size);
// Takes back what AllocateSmall gave for the same size; any thread may free
// what another allocated.
void FreeSmall(void* block, std::size_t size) noexcept;

}  // namespace rtl
