/*
 * Tells the program about its own process and the machine: executable path, arguments, processors
 * and memory. When the system refuses an answer, a fallback value is returned instead of an
 * exception. Functions with nothing to do on Windows are empty.
 */
#include "rtl/Process.h"

#include <windows.h>

#include <algorithm>
#include <bit>

#include "rtl/CommandLine.h"

namespace rtl {

String ExeFileName() {
  String buffer(MAX_PATH, u'\0');
  for (;;) {
    DWORD n =
        GetModuleFileNameW(nullptr, reinterpret_cast<LPWSTR>(buffer.data()), DWORD(buffer.size()));
    if (n == 0) return String();
    // A cut path fills the buffer and gives n equal to its size, so the room doubles from 260 to
    // 520 and on.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The arguments are taken from GetCommandLineW, so those of main are not needed.
void KeepMainArguments(int, char**) {}

std::vector<String> CommandLineArguments() {
  return NormaliseArguments(CommandLineArgumentsAsGiven());
}

std::vector<String> CommandLineArgumentsAsGiven() {
  return SplitCommandLine(reinterpret_cast<const char16_t*>(GetCommandLineW()));
}

bool PosixConventions() {
  return false;
}

std::uint32_t SetErrorMode(std::uint32_t mode) {
  return ::SetErrorMode(UINT(mode));
}

void MessageBeep() {
  ::MessageBeep(MB_OK);
}

void PrepareForManyFiles() {}

std::size_t AllowedProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
  }
  // Each set bit is a processor the process may use: a mask of binary 1011 gives 3.
  return std::size_t(std::popcount(std::uint64_t(process)));
}

std::uint64_t AvailableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return 0;
  return std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
}

std::uint64_t AddressSpaceRoom() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // An unknown room counts as unlimited, whereas AvailableMemory answers 0.
  if (!GlobalMemoryStatusEx(&status)) return UINT64_MAX;
  return status.ullAvailVirtual;
}

String BuildPlatform() {
  return u"Win64";
}

}  // namespace rtl
