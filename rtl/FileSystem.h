// rtl/FileSystem.h: file and folder primitives for every layer above rtl.
#pragma once
#include <cstdint>

#include "rtl/Strings.h"

namespace rtl {

// The full path of name against the current directory, with "." and ".."
// resolved as text; wildcards are kept and links are not resolved.
String ExpandFileName(std::u16string_view name);
// The same against folder instead of the current directory: name as it is
// when it is absolute (on Windows also one with a drive or a leading
// delimiter), else folder's full path followed by name.
String ExpandFileNameIn(std::u16string_view folder, std::u16string_view name);

// True when name is an existing folder (links followed). The folder counts as
// missing only when the system says it is not found, its path is not found,
// the device is not ready, or the name is invalid; any other failure of the
// test, access denied for instance, counts as existing.
bool DirectoryExists(std::u16string_view name);

// True when name exists and is not a folder (links followed).
bool FileExists(std::u16string_view name);

// Total size in bytes of the drive whose root is given, -1 when it cannot be
// determined. Never shows a system dialog.
std::int64_t DiskSize(std::u16string_view root);

// Removes read-only, hidden, system and archive on Windows; a link's target is
// changed, not the link. False when it could not be done. On POSIX nothing is
// changed and the result is true: a save replaces a file through its folder
// and needs no write bit on it, so a file keeps its mode exactly.
bool SetFileAttributesNormal(std::u16string_view name);

}  // namespace rtl
