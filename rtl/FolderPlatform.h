// rtl/FolderPlatform.h: what the platform parts of rtl/Folder.h share with
// its common part. Only rtl includes it.
#pragma once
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

}  // namespace rtl
