// rtl/Folder.h: folders held open while the tool works in them, and the files
// read and replaced through them. On POSIX a folder is an open descriptor and
// every name is looked up in the folder it belongs to, never again from the
// top, so a folder or link swapped in during a run cannot redirect a read or
// a write, and paths of any length work. On Windows a folder is its path.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/FileSearch.h"
#include "rtl/Strings.h"

namespace rtl {

// What a file was when it was read. POSIX: device, inode, size,
// modification time and status change time; Windows: volume serial, file
// index, size, last write time and change time. The change time is the
// system's own: no program can set it back after an edit, as it can the
// modification time.
struct TFileStamp {
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  std::int64_t Size = 0;
  std::int64_t WriteTime = 0;
  std::int64_t ChangeTime = 0;
  bool operator==(const TFileStamp&) const = default;
};

class TFolder;
using TFolderRef = std::shared_ptr<const TFolder>;

// A file as it was read: the folder that holds it, its name there and its
// stamp. On POSIX, for a file reached through a symbolic link, these are the
// folder and name of the file the link leads to, so that the link stays a link.
struct TReadFile {
  TFolderRef Folder;
  String Name;
  TFileStamp Stamp;
  // The bytes read, where the stamp may not tell an edit made after the
  // read: the file changed within a tick of its file system's clock before
  // it was read, or its file system keeps no change time of its own. The
  // file must still hold them when it is replaced.
  std::optional<std::string> Kept;
  // The file was larger than the read's limit and was not read: it is never
  // as read and cannot be replaced through this.
  bool TooLarge = false;
};

class TFolder : public std::enable_shared_from_this<TFolder> {
public:
  // Opens the folder at path (empty: the current folder); links on the way
  // are followed, as the user named it. Raises EFOpenError.
  static TFolderRef Open(std::u16string_view path);
  ~TFolder();
  TFolder(const TFolder&) = delete;
  TFolder& operator=(const TFolder&) = delete;

  // The path the folder was opened by, ending with a delimiter unless empty:
  // its name in messages and status lines. Made when asked for: a folder
  // holds only its name in the folder it was opened in, so that a walk deep
  // down holds each name once, not the whole path at every level.
  String Path() const;
  const TFolderIdentity& Identity() const { return fIdentity; }

  // The subfolder called name, with the path Path() + name + delimiter.
  // nullptr when name is no folder (on POSIX a symbolic link to one is none);
  // EFOpenError when it is one that cannot be opened.
  TFolderRef OpenFolder(std::u16string_view name) const;
  // The subfolder called name, made first when it is missing (on POSIX open
  // to its owner only, mode 0700 less the umask). On POSIX a symbolic link
  // is followed only under the rule of ReadFile. EFCreateError when it can be
  // neither made nor opened, or is no folder.
  TFolderRef MakeFolder(std::u16string_view name) const;
  // The subfolder called name, opened as MakeFolder opens it but never made.
  // EFOpenError when it does not exist, is no folder, or is a link that the
  // rule does not let be followed.
  TFolderRef FollowFolder(std::u16string_view name) const;

  // The files whose names match pattern (the rules of MatchesMask): hidden and
  // system ones included; on POSIX regular files and links to them, never
  // FIFOs, sockets or devices. The tool's own temporary files are never
  // yielded. EFOpenError when the folder cannot be read.
  std::vector<TSearchEntry> FindFiles(std::u16string_view pattern) const;
  // The same with a pattern made ready once, for many folders.
  std::vector<TSearchEntry> FindFiles(const TMask& mask) const;
  // Every entry, "." and ".." included; IsFolder for folders, on POSIX not
  // for links to folders. EFOpenError when the folder cannot be read.
  std::vector<TSearchEntry> List() const;
  // Both come in the file system's order; on POSIX that is name order,
  // compared after upper-casing, ties by the original bytes, so that every
  // run gives the same order.

  // Reads the whole file called name into bytes, whose room is used again.
  // On POSIX a symbolic link is followed only when it belongs to the user
  // running the tool or to the owner of the file it leads to. Raises
  // EFOpenError when the file cannot be opened or read, or is no file.
  // A file larger than limit bytes is not read: the result is TooLarge, and
  // bytes are left as they were.
  TReadFile ReadFile(std::u16string_view name, std::string& bytes,
                     std::int64_t limit = INT64_MAX) const;

  // Replaces the contents of the file called name by bytes in one step, or
  // creates it, as WriteFileAtomic (rtl/TextFile.h) describes; a link is
  // followed under the rule of ReadFile.
  void WriteFile(std::u16string_view name, std::string_view bytes) const;

private:
  TFolder(TFolderRef parent, String name, std::intptr_t handle, TFolderIdentity identity)
      : fParent(std::move(parent)), fName(std::move(name)), fHandle(handle), fIdentity(identity) {}
  // The platform's helpers, defined where the platform's files are.
  friend struct TFolderAccess;
  // Lets go of the folders above, one after the other where this one held
  // the last reference: a chain thousands deep is not freed by as many
  // destructors inside each other.
  void ReleaseParents() const;

  // The folder it was opened in, with its name there and a delimiter; none,
  // with its whole path, for one opened by its path. Mutable only for
  // ReleaseParents.
  mutable TFolderRef fParent;
  String fName;
  std::intptr_t fHandle;  // the open descriptor on POSIX; unused on Windows
  TFolderIdentity fIdentity;
};

// Replaces the file that was read by bytes in one step, keeping what makes it
// that file (rtl/TextFile.h, WriteFileAtomic), but only while its name still
// leads to the file as it was read. Otherwise EFileChanged: nothing is
// written, and a file deleted meanwhile is not brought back. A file that was
// TooLarge is a caller's mistake: std::logic_error.
void ReplaceReadFile(const TReadFile& file, std::string_view bytes);

// Whether the name still leads to the file as it was read, unchanged; for a
// file whose bytes were kept, whether it still holds them.
bool IsAsRead(const TReadFile& file);

// A save of a file that was read, made ready ahead of its turn: the new bytes
// stand in a file beside it that has no name, so that nobody can see it and
// not even SIGKILL leaves it behind, with the owner, group, extended
// attributes and mode of the file it is to replace. Let go, it is gone.
class TPreparedReplace {
public:
  virtual ~TPreparedReplace() = default;
};
// Makes the save of file by bytes ready, where that can be done unseen;
// nullptr where it cannot (Windows, a file system without unnamed files, a
// file with more than one hard link or whose identity a new file cannot
// carry, one that is no longer as read, too many ready at once, any error):
// ReplaceReadFile then does all of it at the file's turn. Raises nothing.
std::unique_ptr<TPreparedReplace> PrepareReplace(const TReadFile& file, std::string_view bytes);
// The rest of ReplaceReadFile for a save made ready: the check that the name
// still leads to the file as it was read (else EFileChanged, and nothing is
// written), then the new file takes its place in one step. False, with
// nothing done, where the ready file cannot be given a name here: then
// ReplaceReadFile.
bool ReplacePrepared(TPreparedReplace& prepared, const TReadFile& file);
// The new bytes of the save of file made ready, read back from the file
// beside it, for the ReplaceReadFile after a ReplacePrepared that could not
// be: the caller need not keep them meanwhile. Raises EFOpenError (with the
// file's name) when they cannot be read.
std::string PreparedBytes(const TPreparedReplace& prepared, const TReadFile& file);

// For tests: the points of a save at which the hook is called, with the
// file's name, on the thread that saves.
enum class TSaveStep {
  // The new bytes are ready beside the file (or a copy of the file is, for a
  // save that writes into the file itself); next comes the check that the
  // name still leads to the file that was read.
  Prepared,
  // The new bytes stand in the file itself but it is not yet cut to their
  // length (POSIX, a save that writes into the file itself).
  WrittenInPlace,
};
void SetSaveHook(std::function<void(TSaveStep, std::u16string_view)> hook);
// For tests: called when a file to read is open and its size known, right
// before its bytes are read, with the file's name, on the thread that reads.
void SetReadHook(std::function<void(std::u16string_view)> hook);
// For tests: called by the thread that closes the files a save replaced,
// right before it closes one (where such a thread closes them: POSIX).
void SetLateCloseHook(std::function<void()> hook);
// For tests: whether every file read keeps its bytes (as on a file system
// whose times cannot tell), none does (as for a file that changed long
// before), or the times decide, as by default.
enum class TKeepBytes { ByTimes, Always, Never };
void SetKeepBytes(TKeepBytes keep);

// The temporary files a save makes beside a file are called prefix, something
// unique, ".tmp". The program gives the prefix once at start-up, before
// anything is searched or saved; until then it is ".save-".
void SetTemporaryPrefix(std::u16string_view prefix);
// Whether name is one of the temporary files a save makes beside a file.
bool IsTemporaryName(std::u16string_view name);

}  // namespace rtl
