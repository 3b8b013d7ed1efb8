#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "rtl/SmallObjects.h"

namespace {

struct TBlock {
  unsigned char* Memory;
  std::size_t Size;
};

// Fills a block with a pattern of its own, so that two blocks that share
// bytes show it.
void Fill(const TBlock& block, unsigned char seed) {
  for (std::size_t i = 0; i < block.Size; ++i)
    block.Memory[i] = static_cast<unsigned char>(seed + i);
}
bool Holds(const TBlock& block, unsigned char seed) {
  for (std::size_t i = 0; i < block.Size; ++i) {
    if (block.Memory[i] != static_cast<unsigned char>(seed + i)) return false;
  }
  return true;
}

}  // namespace

TEST(RtlSmallObjects, BlocksOfEverySizeAreAlignedAndApart) {
  // Sizes on both sides of every size step and beyond the largest.
  std::vector<TBlock> blocks;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t size :
         {1, 8, 15, 16, 17, 24, 48, 56, 64, 88, 96, 120, 128, 255, 256, 257, 1000}) {
      auto* memory = static_cast<unsigned char*>(rtl::AllocateSmall(size));
      ASSERT_NE(memory, nullptr);
      // An object's alignment divides its size and is at most that of max_align_t.
      const std::size_t needed = std::min(alignof(std::max_align_t), size & (~size + 1));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % needed, 0u) << size;
      blocks.push_back({memory, size});
    }
  }
  for (std::size_t k = 0; k < blocks.size(); ++k) Fill(blocks[k], static_cast<unsigned char>(k));
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    EXPECT_TRUE(Holds(blocks[k], static_cast<unsigned char>(k))) << k;
  }
  // Freeing every other block and allocating again leaves the others intact.
  for (std::size_t k = 0; k < blocks.size(); k += 2)
    rtl::FreeSmall(blocks[k].Memory, blocks[k].Size);
  for (std::size_t k = 0; k < blocks.size(); k += 2) {
    blocks[k].Memory = static_cast<unsigned char*>(rtl::AllocateSmall(blocks[k].Size));
    Fill(blocks[k], 0xA5);
  }
  for (std::size_t k = 1; k < blocks.size(); k += 2) {
    EXPECT_TRUE(Holds(blocks[k], static_cast<unsigned char>(k))) << k;
  }
  for (const TBlock& block : blocks) rtl::FreeSmall(block.Memory, block.Size);
}

TEST(RtlSmallObjects, AThreadMayFreeWhatAnotherAllocated) {
  std::vector<TBlock> blocks;
  std::thread maker([&] {
    for (int i = 0; i < 10000; ++i) {
      std::size_t size = 8 + std::size_t(i % 200);
      blocks.push_back({static_cast<unsigned char*>(rtl::AllocateSmall(size)), size});
      Fill(blocks.back(), static_cast<unsigned char>(i));
    }
  });
  maker.join();
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    ASSERT_TRUE(Holds(blocks[k], static_cast<unsigned char>(k))) << k;
  }
  for (const TBlock& block : blocks) rtl::FreeSmall(block.Memory, block.Size);
  // What this thread took back serves it again, and stays intact.
  std::vector<TBlock> again;
  for (int i = 0; i < 10000; ++i) {
    std::size_t size = 8 + std::size_t(i % 200);
    again.push_back({static_cast<unsigned char*>(rtl::AllocateSmall(size)), size});
    Fill(again.back(), static_cast<unsigned char>(3 * i));
  }
  for (std::size_t k = 0; k < again.size(); ++k) {
    ASSERT_TRUE(Holds(again[k], static_cast<unsigned char>(3 * k))) << k;
  }
  for (const TBlock& block : again) rtl::FreeSmall(block.Memory, block.Size);
}
