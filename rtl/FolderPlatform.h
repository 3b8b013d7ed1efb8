// rtl/FolderPlatform.h: what the platform parts of rtl/Folder.h share with
// its common part. Only rtl includes it.
#pragma once
#include <cstdint>
#include <string_view>

#include "rtl/Folder.h"

namespace rtl {

// The temporary files of a save are called prefix, something unique, suffix.
inline constexpr std::u16string_view kTemporaryPrefix = u".metaclear-";
inline constexpr std::u16string_view kTemporarySuffix = u".tmp";

// Calls the hook of SetSaveHook, when one is set.
void CallSaveHook(TSaveStep step, std::u16string_view name);
// Calls the hook of SetReadHook, when one is set.
void CallReadHook(std::u16string_view name);

// Whether a file read Now must keep its bytes (TReadFile::Kept), from its
// change time in the same unit, whose second is Second; NoChangeTime where
// its file system keeps none of its own.
bool KeepsBytes(bool NoChangeTime, std::int64_t ChangeTime, std::int64_t Now, std::int64_t Second);

}  // namespace rtl
