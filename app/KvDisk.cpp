/*
 * Tells whether a path's drive is ready by asking for the total size of its root; a negative size
 * means it is not.
 */
#include "app/KvDisk.h"

#include "rtl/FileSystem.h"
#include "rtl/Paths.h"
#include "rtl/Process.h"

rtl::String LaufwerkWurzel(std::u16string_view Pfad) {
  return rtl::IncludeTrailingPathDelimiter(rtl::ExtractFileDrive(rtl::ExpandFileName(Pfad)));
}

std::int64_t LaufwerkGroesse(std::u16string_view Pfad) {
  std::uint32_t alterModus = rtl::SetErrorMode(rtl::SEM_FAILCRITICALERRORS);
  // Puts the caller's error mode back once DiskSize is done, even if it throws.
  struct ModusZurueck {
    std::uint32_t modus;
    ~ModusZurueck() { rtl::SetErrorMode(modus); }
  } zurueck{alterModus};
  return rtl::DiskSize(LaufwerkWurzel(Pfad));
}

bool LaufwerkBereit(std::u16string_view Pfad) {
  return LaufwerkGroesse(Pfad) >= 0;
}
