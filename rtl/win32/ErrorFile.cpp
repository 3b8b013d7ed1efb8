/*
 * Names the default error file after the running executable, whatever tool is passed, and writes
 * it atomically.
 */
#include "rtl/ErrorFile.h"

#include "rtl/Paths.h"
#include "rtl/Process.h"
#include "rtl/TextFile.h"

namespace rtl {

String DefaultErrorFile(std::u16string_view) {
  return ChangeFileExt(ExeFileName(), u".err");
}

void WriteDefaultErrorFile(std::u16string_view tool, std::string_view bytes) {
  WriteFileAtomic(DefaultErrorFile(tool), bytes);
}

}  // namespace rtl
