// app/KvDisk.h: is the drive that holds a path ready?
#pragma once
#include <cstdint>

#include "rtl/Strings.h"

// The root of the drive that holds Pfad: its drive part and a delimiter.
rtl::String LaufwerkWurzel(std::u16string_view Pfad);
// Total size in bytes of that drive, -1 when it cannot be determined. Never
// shows a system dialog for a drive without a medium.
std::int64_t LaufwerkGroesse(std::u16string_view Pfad);
bool LaufwerkBereit(std::u16string_view Pfad);
