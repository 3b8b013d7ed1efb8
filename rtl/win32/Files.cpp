// Folders and whole-file reading of the Windows build; the saves are in
// Save.cpp. A folder is its path here; every name is passed to the system as
// the folder's path followed by the name.
#include <windows.h>

#include <algorithm>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Folder.h"
#include "rtl/FolderPlatform.h"
#include "rtl/Paths.h"
#include "rtl/TextFile.h"
#include "rtl/win32/FileAccess.h"

namespace rtl {

namespace {

std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  return (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// The change time is 0 where the file system keeps none (FAT).
TFileStamp StampOf(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
  TFileStamp stamp;
  stamp.Device = info.dwVolumeSerialNumber;
  stamp.Index = FileIndex(info);
  stamp.Size = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  stamp.WriteTime = std::int64_t((std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                 info.ftLastWriteTime.dwLowDateTime);
  FILE_BASIC_INFO basic;
  // BY_HANDLE_FILE_INFORMATION has no change time, hence the second query. If it fails, the field
  // stays as TFileStamp initialises it.
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    stamp.ChangeTime = basic.ChangeTime.QuadPart;
  }
  return stamp;
}

}  // namespace

namespace win32 {

[[noreturn]] void RaiseCreateError(std::u16string_view fileName, DWORD error) {
  throw EFCreateError(fileName, SysErrorMessage(int(error)));
}

[[noreturn]] void RaiseOpenError(std::u16string_view fileName, DWORD error) {
  throw EFOpenError(fileName, SysErrorMessage(int(error)));
}

DWORD Examine(const String& name, BY_HANDLE_FILE_INFORMATION& info, TFileStamp* stamp) {
  // Asking for the attributes alone, with everything shared, works even on a file others are
  // writing. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
  Handle file{CreateFileW(Wide(name), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!file.Valid()) return GetLastError();
  // The code is read before the destructor of file closes the handle, which could change it. On a
  // failure here, stamp is not touched.
  if (!GetFileInformationByHandle(file.h, &info)) return GetLastError();
  if (stamp) *stamp = StampOf(file.h, info);
  return ERROR_SUCCESS;
}

bool HoldsBytes(const String& name, std::string_view bytes) {
  Handle file{CreateFileW(Wide(name), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  LARGE_INTEGER size;
  // A file that cannot be opened or measured does not hold the bytes. A failed read is handed on
  // as -1, apart from the 0 that marks the end of the file.
  if (!file.Valid() || !GetFileSizeEx(file.h, &size)) return false;
  return HoldsExactly(size.QuadPart, bytes, [&](char* buffer, std::size_t room) {
    DWORD count = 0;
    if (!::ReadFile(file.h, buffer, DWORD(room), &count, nullptr)) return std::int64_t(-1);
    return std::int64_t(count);
  });
}

}  // namespace win32

using win32::Examine;
using win32::Handle;
using win32::HoldsBytes;
using win32::RaiseCreateError;
using win32::RaiseOpenError;
using win32::Wide;

// No handle stays open: Examine closes its own, and the TFolder gets the path and the identity
// found now. A file under that name gives ERROR_DIRECTORY, which OpenFolder tells apart from the
// other failures.
TFolderRef TFolderAccess::TryOpen(String path, const String& probe, DWORD& error) {
  BY_HANDLE_FILE_INFORMATION info;
  error = Examine(probe, info);
  if (error != ERROR_SUCCESS) return nullptr;
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ERROR_DIRECTORY;
    return nullptr;
  }
  TFolderIdentity identity{info.dwVolumeSerialNumber, FileIndex(info)};
  // A folder of the Windows build holds its whole path: paths are short here.
  return std::shared_ptr<TFolder>(new TFolder(nullptr, std::move(path), -1, identity));
}

std::vector<TSearchEntry> TFolderAccess::Search(const TFolder& folder, std::u16string_view pattern,
                                                bool filesOnly) {
  std::vector<TSearchEntry> entries;
  WIN32_FIND_DATAW data;
  String mask = folder.Path() + String(pattern);
  HANDLE search = FindFirstFileW(Wide(mask), &data);
  if (search == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    // The folder itself was opened by this path: an invalid name can only be
    // the pattern, which then matches nothing.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES ||
        error == ERROR_INVALID_NAME) {
      return entries;
    }
    RaiseOpenError(folder.Path(), error);
  }
  do {
    TSearchEntry entry;
    entry.Name = reinterpret_cast<const char16_t*>(data.cFileName);
    entry.IsFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // In a do loop, continue goes to the condition, so FindNextFileW still moves the search on.
    if (filesOnly && (entry.IsFolder || IsTemporaryName(entry.Name))) continue;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(search, &data));
  // Read before FindClose, which may overwrite it. Any end but ERROR_NO_MORE_FILES means the list
  // is incomplete, so it is thrown away with an exception instead of being returned short.
  DWORD error = GetLastError();
  FindClose(search);
  if (error != ERROR_NO_MORE_FILES) RaiseOpenError(folder.Path(), error);
  return entries;
}

TFolderRef TFolder::Open(std::u16string_view path) {
  String name(path);
  // Names are appended to the path without a delimiter of their own, so it must end with one. An
  // empty path stays empty and stands for the current folder, which TryOpen examines as "."; a
  // delimiter would turn it into the root.
  if (!name.empty() && name.back() != u'/' && !IsPathDelimiter(name.back())) name += kPathDelim;
  DWORD error;
  TFolderRef folder = TFolderAccess::TryOpen(name, error);
  if (!folder) RaiseOpenError(path, error);
  return folder;
}

TFolder::~TFolder() {
  ReleaseParents();
}

// Null means that the name exists but is no folder. Every other failure, a missing name included,
// throws; FollowFolder throws for the null as well.
TFolderRef TFolder::OpenFolder(std::u16string_view name) const {
  String probe = fName + String(name);
  String path = probe + kPathDelim;
  DWORD error;
  // Examined without the delimiter: with it, a file is an invalid name.
  TFolderRef folder = TFolderAccess::TryOpen(path, probe, error);
  if (!folder && error != ERROR_DIRECTORY) RaiseOpenError(path, error);
  return folder;
}

TFolderRef TFolder::FollowFolder(std::u16string_view name) const {
  TFolderRef folder = OpenFolder(name);
  if (!folder) RaiseOpenError(fName + String(name) + kPathDelim, ERROR_DIRECTORY);
  return folder;
}

TFolderRef TFolder::MakeFolder(std::u16string_view name) const {
  String probe = fName + String(name);
  String path = probe + kPathDelim;
  DWORD error;
  // A folder that is there already counts as made. A file of that name gives ERROR_ALREADY_EXISTS
  // too, and is then refused by TryOpen with ERROR_DIRECTORY.
  if (!CreateDirectoryW(Wide(probe), nullptr) && (error = GetLastError()) != ERROR_ALREADY_EXISTS) {
    RaiseCreateError(path, error);
  }
  TFolderRef folder = TFolderAccess::TryOpen(path, probe, error);
  if (!folder) RaiseCreateError(path, error);
  return folder;
}

// Folders and temporary files are left out. Without the early return, an empty pattern would make
// Search ask for the folder's path alone.
std::vector<TSearchEntry> TFolder::FindFiles(const TMask& mask) const {
  // The system matches the names.
  if (mask.Pattern().empty()) return {};
  return TFolderAccess::Search(*this, mask.Pattern(), true);
}

// Folders and temporary names stay in, and the "." and ".." entries that the system reports are
// not dropped here.
std::vector<TSearchEntry> TFolder::List() const {
  return TFolderAccess::Search(*this, u"*", false);
}

TReadFile TFolder::ReadFile(std::u16string_view name, std::string& bytes,
                            std::int64_t limit) const {
  const String fileName = fName + String(name);
  // The error comes as an argument, read before ExpandFileName makes system calls that could
  // overwrite it.
  auto fail = [&](DWORD error) { RaiseOpenError(ExpandFileName(fileName), error); };
  // Sharing only reads makes the open fail while another handle can write, and keeps new writers
  // and deletion out until this one closes. So the stamp taken next belongs to the bytes read
  // after it.
  Handle file{CreateFileW(Wide(fileName), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (!file.Valid()) fail(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.h, &info)) fail(GetLastError());
  TReadFile read{shared_from_this(), String(name), StampOf(file.h, info), {}};
  // Returns before bytes is touched, so the caller must look at TooLarge before using them.
  // IsAsRead gives false for such a file, and ReplaceReadFile throws.
  if (read.Stamp.Size > limit) {
    read.TooLarge = true;
    return read;
  }
  CallReadHook(fileName);
  ResizeToOverwrite(bytes, size_t(read.Stamp.Size));
  size_t filled = 0;
  while (filled < bytes.size()) {
    // ReadFile counts in a DWORD, so one call asks for at most 1 GiB: 2.5 GiB takes three calls
    // when each is filled.
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - filled, 1u << 30));
    DWORD count = 0;
    if (!::ReadFile(file.h, bytes.data() + filled, chunk, &count, nullptr)) fail(GetLastError());
    // The file ended before the stamped size; bytes is cut below to what came.
    if (count == 0) break;
    filled += count;
  }
  bytes.resize(filled);
  // The clock is read after the last byte. It counts in the same units as the stamp's change time,
  // so KeepsBytes can set one against the other; 10000000 units are one second.
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks =
      std::int64_t((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // Times in 100 ns.
  if (KeepsBytes(read.Stamp.ChangeTime == 0, read.Stamp.ChangeTime, ticks, 10000000)) {
    // With this copy, IsAsRead and the save can compare the content itself where the stamp may not
    // be enough.
    read.Kept.emplace(bytes);
  }
  return read;
}

bool IsAsRead(const TReadFile& file) {
  if (file.TooLarge) return false;
  const String name = file.Folder->Path() + file.Name;
  BY_HANDLE_FILE_INFORMATION info;
  TFileStamp stamp;
  // The content is read again only when the stamp still matches and a copy was kept. Without a
  // copy the stamp alone decides.
  return Examine(name, info, &stamp) == ERROR_SUCCESS && stamp == file.Stamp &&
         (!file.Kept || HoldsBytes(name, *file.Kept));
}

void ReadFileBytes(std::u16string_view fileName, std::string& bytes) {
  DWORD error;
  // A bare file name has an empty folder part, which TryOpen takes as the current folder.
  TFolderRef folder = TFolderAccess::TryOpen(ExtractFilePath(fileName), error);
  if (!folder) RaiseOpenError(ExpandFileName(fileName), error);
  folder->ReadFile(ExtractFileName(fileName), bytes);
}

}  // namespace rtl
