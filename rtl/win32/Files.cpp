// Folders, whole-file reading and the atomic save of the Windows build. A
// folder is its path here; every name is passed to the system as the
// folder's path followed by the name.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Folder.h"
#include "rtl/FolderPlatform.h"
#include "rtl/Paths.h"
#include "rtl/TextFile.h"

namespace rtl {

namespace {

LPCWSTR Wide(const String& s) {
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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

[[noreturn]] void RaiseCreateError(std::u16string_view fileName, DWORD error) {
  throw EFCreateError(fileName, SysErrorMessage(int(error)));
}

[[noreturn]] void RaiseOpenError(std::u16string_view fileName, DWORD error) {
  throw EFOpenError(fileName, SysErrorMessage(int(error)));
}

bool IsGone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::uint64_t FileIndex(const BY_HANDLE_FILE_INFORMATION& info) {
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
  if (GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic)) {
    stamp.ChangeTime = basic.ChangeTime.QuadPart;
  }
  return stamp;
}

// Opens what name leads to, links followed, folders included; ERROR_SUCCESS
// or the system's error.
DWORD Examine(const String& name, BY_HANDLE_FILE_INFORMATION& info, TFileStamp* stamp = nullptr) {
  Handle file{CreateFileW(Wide(name), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!file.Valid()) return GetLastError();
  if (!GetFileInformationByHandle(file.h, &info)) return GetLastError();
  if (stamp) *stamp = StampOf(file.h, info);
  return ERROR_SUCCESS;
}

// Whether the file called name holds exactly bytes.
bool HoldsBytes(const String& name, std::string_view bytes) {
  Handle file{CreateFileW(Wide(name), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  LARGE_INTEGER size;
  if (!file.Valid() || !GetFileSizeEx(file.h, &size)) return false;
  return HoldsExactly(size.QuadPart, bytes, [&](char* buffer, std::size_t room) {
    DWORD count = 0;
    if (!::ReadFile(file.h, buffer, DWORD(room), &count, nullptr)) return std::int64_t(-1);
    return std::int64_t(count);
  });
}

// The path a link leads to; the name itself when it is no link or does not exist.
String FinalPath(const String& name) {
  DWORD attributes = GetFileAttributesW(Wide(name));
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return name;
  }
  Handle file{CreateFileW(Wide(name), 0, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
  if (!file.Valid()) return name;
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

// The temporary files that exist right now, so that Ctrl+C, Ctrl+Break and
// closing the console do not leave them behind. The handler runs on a thread
// of its own while saves go on, so each slot is taken and given back with one
// atomic step; whoever empties a slot owns the name in it.
std::atomic<wchar_t*> gTemporaries[64];
std::atomic<bool> gHandlerInstalled{false};

BOOL WINAPI RemoveTemporaries(DWORD) {
  for (auto& slot : gTemporaries) {
    // The process ends next: the name is not freed, a save may still be in it.
    if (wchar_t* name = slot.exchange(nullptr)) DeleteFileW(name);
  }
  return FALSE;  // the default handling ends the process
}

// A temporary file beside the target: removed unless it took the target's
// place, and known to the control handler while it exists.
class TemporaryFile {
public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (file.Valid()) file.Close();
    if (!fName.empty() && !fMoved) DeleteFileW(Wide(fName));
    Forget();
  }

  // Creates a new file in folder; false with the system's error.
  bool Create(const String& folder, DWORD& error) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
      String name = folder + TemporaryPrefix() + IntToStr(GetCurrentProcessId()) + u"-" +
                    IntToStr(counter++) + String(kTemporarySuffix);
      // Shared for deletion, so that the control handler can remove it while
      // it is being written.
      file.h = CreateFileW(Wide(name), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file.Valid()) {
        fName = std::move(name);
        Remember();
        return true;
      }
      error = GetLastError();
      if (error != ERROR_FILE_EXISTS) return false;
    }
    return false;
  }

  const String& Name() const { return fName; }
  // It has taken the target's place: its name is no longer there to remove.
  void Moved() { fMoved = true; }

  Handle file;

private:
  void Remember() {
    if (!gHandlerInstalled.exchange(true)) SetConsoleCtrlHandler(RemoveTemporaries, TRUE);
    auto* copy = new wchar_t[fName.size() + 1];
    std::wmemcpy(copy, Wide(fName), fName.size() + 1);
    for (auto& slot : gTemporaries) {
      wchar_t* empty = nullptr;
      if (slot.compare_exchange_strong(empty, copy)) {
        fSlot = &slot;
        fCopy = copy;
        return;
      }
    }
    delete[] copy;  // more saves at once than slots: this one goes unguarded
  }
  void Forget() {
    if (!fSlot) return;
    wchar_t* mine = fCopy;
    // When the handler emptied the slot, the name is its own now.
    if (fSlot->compare_exchange_strong(mine, nullptr)) delete[] fCopy;
    fSlot = nullptr;
  }

  String fName;
  bool fMoved = false;
  std::atomic<wchar_t*>* fSlot = nullptr;
  wchar_t* fCopy = nullptr;
};

// The folder part of a full name, up to and including its last delimiter;
// "/" counts, as the system takes it.
String FolderOf(const String& name) {
  size_t cut = name.find_last_of(u"\\:/");
  return cut == String::npos ? String() : name.substr(0, cut + 1);
}

// The common part of WriteFile and ReplaceReadFile: fileName is the target as
// messages name it, expected the stamp of the file as it was read, or null
// for a save that may create the file.
void Save(const String& fileName, std::string_view bytes, const TFileStamp* expected,
          const std::string* kept = nullptr) {
  const String target = FinalPath(fileName);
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
    if (probe.Valid()) {
      exists = true;
    } else if (expected && IsGone(GetLastError())) {
      throw EFileChanged(fileName);
    } else if (GetLastError() != ERROR_FILE_NOT_FOUND) {
      RaiseCreateError(fileName, GetLastError());
    }
  }
  TemporaryFile temp;
  DWORD error = ERROR_SUCCESS;
  if (!temp.Create(FolderOf(target), error)) RaiseCreateError(fileName, error);
  for (std::string_view rest = bytes; !rest.empty();) {
    DWORD written = 0;
    DWORD chunk = DWORD(std::min<size_t>(rest.size(), 1u << 30));
    if (!::WriteFile(temp.file.h, rest.data(), chunk, &written, nullptr)) {
      throw EInOutError(int(GetLastError()));
    }
    if (written == 0) throw EInOutError(ERROR_WRITE_FAULT);
    rest.remove_prefix(written);
  }
  if (!temp.file.Close()) throw EInOutError(int(GetLastError()));

  // The name must still lead to the file as it was read; a file deleted
  // meanwhile stays deleted.
  auto check = [&] {
    if (!expected) return;
    BY_HANDLE_FILE_INFORMATION info;
    TFileStamp stamp;
    DWORD failure = Examine(fileName, info, &stamp);
    if (IsGone(failure)) throw EFileChanged(fileName);
    if (failure != ERROR_SUCCESS) RaiseCreateError(fileName, failure);
    if (stamp != *expected || FinalPath(fileName) != target ||
        (kept && !HoldsBytes(target, *kept))) {
      throw EFileChanged(fileName);
    }
  };
  if (expected) {
    CallSaveHook(TSaveStep::Prepared, fileName);
    check();
  }
  auto moveIn = [&] {
    return MoveFileExW(Wide(temp.Name()), Wide(target),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  };
  if (exists) {
    // ReplaceFileW keeps the target's security and attributes.
    if (ReplaceFileW(Wide(target), Wide(temp.Name()), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                     nullptr, nullptr)) {
      temp.Moved();
      return;
    }
    error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
      // The system has removed the target already: the new bytes are all
      // that is left of it, so they move in or at least stay where they are.
      bool moved = moveIn();
      error = GetLastError();
      temp.Moved();
      if (!moved) RaiseCreateError(fileName, error);
      return;
    }
    if (expected && IsGone(error)) throw EFileChanged(fileName);
    // Replaced in the plain way where the system could not carry the rest over.
    check();
  }
  if (!moveIn()) RaiseCreateError(fileName, GetLastError());
  temp.Moved();
}

}  // namespace

struct TFolderAccess {
  // The folder at path, which ends with a delimiter or is empty, examined
  // under the name probe; null with the system's error when it cannot be
  // opened or is no folder.
  static TFolderRef TryOpen(String path, const String& probe, DWORD& error) {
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
  static TFolderRef TryOpen(String path, DWORD& error) {
    // The system takes "C:" as the current folder of the drive only with a
    // name after it.
    String probe = path.empty() ? String(u".") : path.back() == u':' ? path + u"." : path;
    return TryOpen(std::move(path), probe, error);
  }

  static std::vector<TSearchEntry> Search(const TFolder& folder, std::u16string_view pattern,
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
      if (filesOnly && (entry.IsFolder || IsTemporaryName(entry.Name))) continue;
      entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &data));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) RaiseOpenError(folder.Path(), error);
    return entries;
  }
};

TFolderRef TFolder::Open(std::u16string_view path) {
  String name(path);
  if (!name.empty() && name.back() != u'/' && !IsPathDelimiter(name.back())) name += kPathDelim;
  DWORD error;
  TFolderRef folder = TFolderAccess::TryOpen(name, error);
  if (!folder) RaiseOpenError(path, error);
  return folder;
}

TFolder::~TFolder() {
  ReleaseParents();
}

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
  if (!CreateDirectoryW(Wide(probe), nullptr) && (error = GetLastError()) != ERROR_ALREADY_EXISTS) {
    RaiseCreateError(path, error);
  }
  TFolderRef folder = TFolderAccess::TryOpen(path, probe, error);
  if (!folder) RaiseCreateError(path, error);
  return folder;
}

std::vector<TSearchEntry> TFolder::FindFiles(const TMask& mask) const {
  // The system matches the names.
  if (mask.Pattern().empty()) return {};
  return TFolderAccess::Search(*this, mask.Pattern(), true);
}

std::vector<TSearchEntry> TFolder::List() const {
  return TFolderAccess::Search(*this, u"*", false);
}

bool TFolder::FileIdentity(std::u16string_view name, TFolderIdentity& identity) const {
  BY_HANDLE_FILE_INFORMATION info;
  if (Examine(fName + String(name), info) != ERROR_SUCCESS) return false;
  identity = TFolderIdentity{info.dwVolumeSerialNumber, FileIndex(info)};
  return true;
}

TReadFile TFolder::ReadFile(std::u16string_view name, std::string& bytes,
                            std::int64_t limit) const {
  const String fileName = fName + String(name);
  auto fail = [&](DWORD error) { RaiseOpenError(ExpandFileName(fileName), error); };
  Handle file{CreateFileW(Wide(fileName), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
  if (!file.Valid()) fail(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.h, &info)) fail(GetLastError());
  TReadFile read{shared_from_this(), String(name), StampOf(file.h, info), {}};
  if (read.Stamp.Size > limit) {
    read.Folder = nullptr;
    return read;
  }
  CallReadHook(fileName);
  bytes.resize(size_t(read.Stamp.Size));
  size_t filled = 0;
  while (filled < bytes.size()) {
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - filled, 1u << 30));
    DWORD count = 0;
    if (!::ReadFile(file.h, bytes.data() + filled, chunk, &count, nullptr)) fail(GetLastError());
    if (count == 0) break;
    filled += count;
  }
  bytes.resize(filled);
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const std::int64_t ticks =
      std::int64_t((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
  // Times in 100 ns.
  if (KeepsBytes(read.Stamp.ChangeTime == 0, read.Stamp.ChangeTime, ticks, 10000000)) {
    read.Kept.emplace(bytes);
  }
  return read;
}

void TFolder::WriteFile(std::u16string_view name, std::string_view bytes) const {
  Save(fName + String(name), bytes, nullptr);
}

bool IsAsRead(const TReadFile& file) {
  const String name = file.Folder->Path() + file.Name;
  BY_HANDLE_FILE_INFORMATION info;
  TFileStamp stamp;
  return Examine(name, info, &stamp) == ERROR_SUCCESS && stamp == file.Stamp &&
         (!file.Kept || HoldsBytes(name, *file.Kept));
}

void ReplaceReadFile(const TReadFile& file, std::string_view bytes) {
  Save(file.Folder->Path() + file.Name, bytes, &file.Stamp, file.Kept ? &*file.Kept : nullptr);
}

void ReadFileBytes(std::u16string_view fileName, std::string& bytes) {
  DWORD error;
  TFolderRef folder = TFolderAccess::TryOpen(ExtractFilePath(fileName), error);
  if (!folder) RaiseOpenError(ExpandFileName(fileName), error);
  folder->ReadFile(ExtractFileName(fileName), bytes);
}

void WriteFileAtomic(std::u16string_view fileName, std::string_view bytes) {
  DWORD error;
  TFolderRef folder = TFolderAccess::TryOpen(ExtractFilePath(fileName), error);
  if (!folder) RaiseCreateError(fileName, error);
  folder->WriteFile(ExtractFileName(fileName), bytes);
}

}  // namespace rtl
