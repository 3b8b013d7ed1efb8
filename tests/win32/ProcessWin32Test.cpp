// What the process may use, as the work ahead sizes itself by it. Its header
// comes before the system's, whose macros would take the names it declares.
// clang-format off
#include "rtl/Process.h"
#include <gtest/gtest.h>
#include <windows.h>
// clang-format on

#include <bit>
#include <cstdint>

// The work ahead takes a thread for every processor of the process's
// affinity mask, and its budget from the memory available.
TEST(ProcessWin32, AllowedProcessorsAreThoseOfTheAffinityMask) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  EXPECT_EQ(rtl::AllowedProcessors(), std::size_t(std::popcount(std::uint64_t(process))));
  // One processor fewer, where the process has more than one.
  if (std::popcount(std::uint64_t(process)) > 1 &&
      SetProcessAffinityMask(GetCurrentProcess(), process & (process - 1))) {
    EXPECT_EQ(rtl::AllowedProcessors(), std::size_t(std::popcount(std::uint64_t(process)) - 1));
    SetProcessAffinityMask(GetCurrentProcess(), process);
  }
  EXPECT_GT(rtl::AvailableMemory(), 0u);
  EXPECT_LE(rtl::AvailableMemory(), rtl::AddressSpaceRoom());
}
