// Whole-file reading, the atomic save and folder listings of the Windows build.
#include <windows.h>

#include <algorithm>
#include <atomic>

#include "rtl/Exceptions.h"
#include "rtl/FileSearch.h"
#include "rtl/FileSystem.h"
#include "rtl/TextFile.h"

namespace rtl {

namespace {

LPCWSTR Wide(const String& s) {
  return reinterpret_cast<LPCWSTR>(s.c_str());
}

struct Handle {
  HANDLE h = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

[[noreturn]] void RaiseCreateError(std::u16string_view fileName, DWORD error) {
  throw EFCreateError(fileName, SysErrorMessage(int(error)));
}

// The path a link leads to; the name itself when it is no link or does not exist.
String FinalPath(const String& name) {
  DWORD attributes = GetFileAttributesW(Wide(name));
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return name;
  }
  Handle file{CreateFileW(Wide(name), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) return name;
  String path(MAX_PATH, u'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(file.h, reinterpret_cast<LPWSTR>(path.data()),
                                        DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return name;
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(n + 1);
  }
  if (path.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + path.substr(8);
  if (path.starts_with(u"\\\\?\\")) return path.substr(4);
  return path;
}

template <typename Keep>
std::vector<TSearchEntry> Search(const String& mask, Keep keep) {
  std::vector<TSearchEntry> entries;
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(Wide(mask), &data);
  if (search == INVALID_HANDLE_VALUE) return entries;
  do {
    TSearchEntry entry;
    entry.Name = reinterpret_cast<const char16_t*>(data.cFileName);
    entry.IsFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (keep(entry)) entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &data));
  FindClose(search);
  return entries;
}

}  // namespace

void ReadFileBytes(std::u16string_view fileName, std::string& bytes) {
  String name(fileName);
  auto fail = [&](DWORD error) {
    throw EFOpenError(ExpandFileName(fileName), SysErrorMessage(int(error)));
  };
  Handle file{CreateFileW(Wide(name), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) fail(GetLastError());
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.h, &size)) fail(GetLastError());
  bytes.resize(size_t(size.QuadPart));
  size_t filled = 0;
  while (filled < bytes.size()) {
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - filled, 1u << 30));
    DWORD read = 0;
    if (!ReadFile(file.h, bytes.data() + filled, chunk, &read, nullptr)) fail(GetLastError());
    if (read == 0) break;
    filled += read;
  }
  bytes.resize(filled);
}

void WriteFileAtomic(std::u16string_view fileName, std::string_view bytes) {
  const String target = FinalPath(String(fileName));
  bool exists = false;
  // A read-only file refuses to be replaced, whoever runs the program (the
  // system lets an administrator's open for writing through).
  DWORD attributes = GetFileAttributesW(Wide(target));
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    RaiseCreateError(fileName, ERROR_ACCESS_DENIED);
  }
  {
    // A locked file refuses this, before anything is written.
    Handle probe{CreateFileW(Wide(target), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (probe.h != INVALID_HANDLE_VALUE) {
      exists = true;
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      RaiseCreateError(fileName, GetLastError());
    }
  }
  size_t cut = target.find_last_of(u"\\:/");
  String folder = cut == String::npos ? String() : target.substr(0, cut + 1);
  static std::atomic<unsigned> counter{0};
  String temp;
  Handle file;
  for (int attempt = 0; attempt < 100 && file.h == INVALID_HANDLE_VALUE; ++attempt) {
    temp = folder + u".metaclear-" + IntToStr(GetCurrentProcessId()) + u"-" + IntToStr(counter++) +
           u".tmp";
    file.h = CreateFileW(Wide(temp), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
    if (file.h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file.h == INVALID_HANDLE_VALUE) RaiseCreateError(fileName, GetLastError());
  auto abandon = [&](DWORD error) {
    CloseHandle(file.h);
    file.h = INVALID_HANDLE_VALUE;
    DeleteFileW(Wide(temp));
    throw EInOutError(int(error));
  };
  for (std::string_view rest = bytes; !rest.empty();) {
    DWORD written = 0;
    DWORD chunk = DWORD(std::min<size_t>(rest.size(), 1u << 30));
    if (!WriteFile(file.h, rest.data(), chunk, &written, nullptr)) abandon(GetLastError());
    if (written == 0) abandon(ERROR_WRITE_FAULT);
    rest.remove_prefix(written);
  }
  HANDLE h = file.h;
  file.h = INVALID_HANDLE_VALUE;
  if (!CloseHandle(h)) {
    DWORD error = GetLastError();
    DeleteFileW(Wide(temp));
    throw EInOutError(int(error));
  }
  // ReplaceFileW keeps the target's security and attributes; a new file just moves in.
  bool replaced = exists && ReplaceFileW(Wide(target), Wide(temp), nullptr,
                                         REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
  if (!replaced &&
      !MoveFileExW(Wide(temp), Wide(target), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD error = GetLastError();
    DeleteFileW(Wide(temp));
    RaiseCreateError(fileName, error);
  }
}

std::vector<TSearchEntry> FindFiles(std::u16string_view folder, std::u16string_view pattern) {
  return Search(String(folder) + String(pattern),
                [](const TSearchEntry& entry) { return !entry.IsFolder; });
}

std::vector<TSearchEntry> ListFolder(std::u16string_view folder) {
  return Search(String(folder) + u"*.*", [](const TSearchEntry&) { return true; });
}

bool GetFolderIdentity(std::u16string_view folder, TFolderIdentity& identity) {
  String name(folder);
  Handle file{CreateFileW(Wide(name), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  BY_HANDLE_FILE_INFORMATION info;
  if (file.h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file.h, &info)) return false;
  identity = TFolderIdentity{info.dwVolumeSerialNumber,
                             (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  return true;
}

}  // namespace rtl
