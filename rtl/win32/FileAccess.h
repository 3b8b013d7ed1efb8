// rtl/win32/FileAccess.h: what the folders and reads (Files.cpp) and the
// saves (Save.cpp) of the Windows build share. Only those two include it.
#pragma once
#include <windows.h>

#include <string_view>
#include <vector>

#include "rtl/FileSearch.h"
#include "rtl/Folder.h"
#include "rtl/Strings.h"

namespace rtl {

namespace win32 {

inline LPCWSTR Wide(const String& s) {
  return reinterpret_cast<LPCWSTR>(s.c_str());
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : h(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool Valid() const { return h != INVALID_HANDLE_VALUE; }
  BOOL Close() {
    HANDLE old = h;
    h = INVALID_HANDLE_VALUE;
    return old == INVALID_HANDLE_VALUE || CloseHandle(old);
  }
};

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void RaiseCreateError(std::u16string_view fileName, DWORD error);
[[noreturn]] void RaiseOpenError(std::u16string_view fileName, DWORD error);

inline bool IsGone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Opens what name leads to, links followed, folders included; ERROR_SUCCESS
// or the system's error.
DWORD Examine(const String& name, BY_HANDLE_FILE_INFORMATION& info, TFileStamp* stamp = nullptr);

// Whether the file called name holds exactly bytes.
bool HoldsBytes(const String& name, std::string_view bytes);

}  // namespace win32

struct TFolderAccess {
  // The folder at path, which ends with a delimiter or is empty, examined
  // under the name probe; null with the system's error when it cannot be
  // opened or is no folder.
  static TFolderRef TryOpen(String path, const String& probe, DWORD& error);
  static TFolderRef TryOpen(String path, DWORD& error) {
    // The system takes "C:" as the current folder of the drive only with a
    // name after it.
    String probe = path.empty() ? String(u".") : path.back() == u':' ? path + u"." : path;
    return TryOpen(std::move(path), probe, error);
  }

  static std::vector<TSearchEntry> Search(const TFolder& folder, std::u16string_view pattern,
                                          bool filesOnly);
};

}  // namespace rtl
