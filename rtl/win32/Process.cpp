#include "rtl/Process.h"

#include <windows.h>

#include "rtl/CommandLine.h"

namespace rtl {

String ExeFileName() {
  String buffer(MAX_PATH, u'\0');
  for (;;) {
    DWORD n =
        GetModuleFileNameW(nullptr, reinterpret_cast<LPWSTR>(buffer.data()), DWORD(buffer.size()));
    if (n == 0) return String();
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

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

String BuildPlatform() {
  return u"Win64";
}

}  // namespace rtl
