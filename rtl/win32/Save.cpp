// The atomic save of the Windows build: the new bytes go to a temporary file
// beside the target, which then takes its place.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <stdexcept>

#include "rtl/Exceptions.h"
#include "rtl/Folder.h"
#include "rtl/FolderPlatform.h"
#include "rtl/Paths.h"
#include "rtl/TextFile.h"
#include "rtl/win32/FileAccess.h"

namespace rtl {

using win32::Examine;
using win32::Handle;
using win32::HoldsBytes;
using win32::IsGone;
using win32::kShareAll;
using win32::RaiseCreateError;
using win32::Wide;

namespace {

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

void TFolder::WriteFile(std::u16string_view name, std::string_view bytes) const {
  Save(fName + String(name), bytes, nullptr);
}

void ReplaceReadFile(const TReadFile& file, std::string_view bytes) {
  if (file.TooLarge) throw std::logic_error("a file too large to be read was to be replaced");
  Save(file.Folder->Path() + file.Name, bytes, &file.Stamp, file.Kept ? &*file.Kept : nullptr);
}

void WriteFileAtomic(std::u16string_view fileName, std::string_view bytes) {
  DWORD error;
  TFolderRef folder = TFolderAccess::TryOpen(ExtractFilePath(fileName), error);
  if (!folder) RaiseCreateError(fileName, error);
  folder->WriteFile(ExtractFileName(fileName), bytes);
}

// The save is done whole at the file's turn.
std::unique_ptr<TPreparedReplace> PrepareReplace(const TReadFile&, std::string_view) {
  return nullptr;
}

bool ReplacePrepared(TPreparedReplace&, const TReadFile&) {
  return false;
}

std::string PreparedBytes(const TPreparedReplace&, const TReadFile&) {
  throw std::logic_error("no save is made ready here");
}

}  // namespace rtl
