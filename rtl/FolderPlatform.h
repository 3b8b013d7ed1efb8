// rtl/FolderPlatform.h: what the platform parts of rtl/Folder.h share with
// its common part. Only rtl includes it.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

#include "rtl/Folder.h"

namespace rtl {

// The temporary files of a save are called prefix, something unique, suffix.
const String& TemporaryPrefix();
inline constexpr std::u16string_view kTemporarySuffix = u".tmp";

// Calls the hook of SetSaveHook, when one is set.
void CallSaveHook(TSaveStep step, std::u16string_view name);
// Calls the hook of SetReadHook, when one is set.
void CallReadHook(std::u16string_view name);
// Calls the hook of SetLateCloseHook, when one is set.
void CallLateCloseHook();

// Whether a file read Now must keep its bytes (TReadFile::Kept), from its
// change time in the same unit, whose second is Second; NoChangeTime where
// its file system keeps none of its own.
bool KeepsBytes(bool NoChangeTime, std::int64_t ChangeTime, std::int64_t Now, std::int64_t Second);

// Whether a file of Size bytes holds exactly Bytes, read from its start by
// Read(buffer, room): how many bytes it read, 0 at the end, negative when
// reading failed.
template <class TRead>
bool HoldsExactly(std::int64_t Size, std::string_view Bytes, TRead&& Read) {
  if (Size < 0 || std::uint64_t(Size) != Bytes.size()) return false;
  char buffer[64 * 1024];
  std::size_t at = 0;
  for (;;) {
    const std::int64_t n = Read(buffer, sizeof buffer);
    if (n <= 0) return n == 0 && at == Bytes.size();
    if (std::uint64_t(n) > Bytes.size() - at ||
        std::memcmp(buffer, Bytes.data() + at, std::size_t(n)) != 0) {
      return false;
    }
    at += std::size_t(n);
  }
}

}  // namespace rtl
