/*
 * Answers questions about names, folders, files and disks by asking the system afresh on each
 * call. ExpandFileName makes a name full against the process's current folder, and
 * ExpandFileNameIn builds on it for a folder of the caller's choice. A failing system call shows
 * in the return value, such as the unchanged name, false or -1.
 */
#include "rtl/FileSystem.h"

#include <windows.h>

#include "rtl/Paths.h"

namespace rtl {

namespace {

LPCWSTR Wide(const String& s) {
  return reinterpret_cast<LPCWSTR>(s.c_str());
}

// The errors that mean nothing is there. DirectoryExists takes every other one, such as access
// denied, as a sign that the folder exists.
bool IsMissingError(DWORD error) {
  switch (error) {
  case ERROR_FILE_NOT_FOUND:
  case ERROR_PATH_NOT_FOUND:
  case ERROR_NOT_READY:
  case ERROR_BAD_NETPATH:
  case ERROR_BAD_NET_NAME:
  case ERROR_INVALID_NAME:
  case ERROR_BAD_PATHNAME: return true;
  default: return false;
  }
}

}  // namespace

String ExpandFileName(std::u16string_view name) {
  String source(name);
  String buffer(MAX_PATH, u'\0');
  for (;;) {
    DWORD n = GetFullPathNameW(Wide(source), DWORD(buffer.size()),
                               reinterpret_cast<LPWSTR>(buffer.data()), nullptr);
    if (n == 0) return source;
    // On success n leaves out the closing null; with too little room it is the size needed, null
    // included. A full path of 300 characters first gives 301 against the 260 of MAX_PATH, then
    // 300 in the next round.
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
}

String ExpandFileNameIn(std::u16string_view folder, std::u16string_view name) {
  // A name with a drive or a leading delimiter does not start from folder: \x takes its drive from
  // the process's current folder.
  if (!ExtractFileDrive(name).empty() || (!name.empty() && (name[0] == u'\\' || name[0] == u'/'))) {
    return ExpandFileName(name);
  }
  return ExpandFileName(IncludeTrailingPathDelimiter(ExpandFileName(folder)) + String(name));
}

bool DirectoryExists(std::u16string_view name) {
  String path(name);
  DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) return !IsMissingError(GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return attributes & FILE_ATTRIBUTE_DIRECTORY;
  // A link counts as what it leads to.
  HANDLE handle = CreateFileW(Wide(path), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // A link whose target is missing is no folder; one that cannot be opened for another reason
  // counts as one.
  if (handle == INVALID_HANDLE_VALUE) return !IsMissingError(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool folder = GetFileInformationByHandle(handle, &info) &&
                (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(handle);
  return folder;
}

bool FileExists(std::u16string_view name) {
  String path(name);
  DWORD attributes = GetFileAttributesW(Wide(path));
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::int64_t DiskSize(std::u16string_view root) {
  // Keeps the system from showing a dialog for a drive without a medium. The mode belongs to the
  // whole process, so the old one is put back.
  UINT old = ::SetErrorMode(SEM_FAILCRITICALERRORS);
  ULARGE_INTEGER available, total;
  String path(root);
  BOOL ok = GetDiskFreeSpaceExW(Wide(path), &available, &total, nullptr);
  ::SetErrorMode(old);
  return ok ? std::int64_t(total.QuadPart) : -1;
}

bool SetFileAttributesNormal(std::u16string_view name) {
  String path(name);
  DWORD attributes = GetFileAttributesW(Wide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return SetFileAttributesW(Wide(path), FILE_ATTRIBUTE_NORMAL) != 0;
  }
  // SetFileAttributesW would change the link itself; the file it leads to is
  // reached through a handle opened on the name.
  HANDLE file = CreateFileW(Wide(path), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO info = {};  // zero times stay as they are
  info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  bool done = SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) != 0;
  CloseHandle(file);
  return done;
}

}  // namespace rtl
