// rtl/FileSearch.h: listing a folder. A listing is read completely before it
// is returned, so files written into the folder while its entries are worked
// on never show up in it.
#pragma once
#include <cstdint>
#include <vector>

#include "rtl/Strings.h"

namespace rtl {

struct TSearchEntry {
  String Name;
  bool IsFolder = false;
};

// The files of folder (which ends with a delimiter) whose names match
// pattern: files only, hidden and system ones included; folders and, on
// POSIX, FIFOs, sockets and devices are never yielded. "*" matches any run
// of characters, "?" exactly one, letters match without regard to case, and
// "*.*" matches every name. Empty when nothing matches or the folder cannot
// be read.
std::vector<TSearchEntry> FindFiles(std::u16string_view folder, std::u16string_view pattern);

// Every entry of folder, "." and ".." included; IsFolder is true for folders
// and links to folders. Empty when the folder cannot be read.
std::vector<TSearchEntry> ListFolder(std::u16string_view folder);

// Entries come in the file system's order; on POSIX that is name order,
// compared after upper-casing, ties by the original bytes, so that every run
// gives the same order.

// What makes a folder the same folder under another name (a link).
struct TFolderIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  bool operator==(const TFolderIdentity&) const = default;
};
// False when the folder cannot be examined.
bool GetFolderIdentity(std::u16string_view folder, TFolderIdentity& identity);
// The same for a file: two names with the same identity, links followed,
// are one file. False when the file cannot be examined.
inline bool GetFileIdentity(std::u16string_view file, TFolderIdentity& identity) {
  return GetFolderIdentity(file, identity);
}

// The wildcard rule of FindFiles, on its own.
bool MatchesMask(std::u16string_view name, std::u16string_view pattern);

}  // namespace rtl
