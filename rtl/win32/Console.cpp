/*
 * Wraps the Win32 console calls and the standard streams. Handles leave as ConsoleHandle and pass
 * through Native before they reach the system again. The mode and event queries set their out
 * parameter only on success, so a caller's value survives a failure. Standard output is written to
 * the last byte or an exception is thrown, while standard error gets one attempt whose result is
 * dropped.
 */
#include "rtl/Console.h"

#include <windows.h>

#include <algorithm>

// The API's name is a macro for its wide form; ours is a function.
#undef ReadConsoleInput

#include "rtl/Exceptions.h"

namespace rtl {

namespace {

HANDLE Native(ConsoleHandle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

ConsoleHandle GetStdHandle(StdHandle which) {
  DWORD id = which == StdHandle::Input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE;
  return reinterpret_cast<ConsoleHandle>(::GetStdHandle(id));
}

bool GetConsoleMode(ConsoleHandle handle, std::uint32_t& mode) {
  DWORD value = 0;
  if (!::GetConsoleMode(Native(handle), &value)) return false;
  mode = value;
  return true;
}

bool SetConsoleMode(ConsoleHandle handle, std::uint32_t mode) {
  return ::SetConsoleMode(Native(handle), DWORD(mode)) != 0;
}

bool GetNumberOfConsoleInputEvents(ConsoleHandle handle, std::uint32_t& count) {
  DWORD value = 0;
  if (!::GetNumberOfConsoleInputEvents(Native(handle), &value)) return false;
  count = value;
  return true;
}

bool ReadConsoleInput(ConsoleHandle handle, InputRecord& record) {
  INPUT_RECORD event;
  DWORD read = 0;
  if (!::ReadConsoleInputW(Native(handle), &event, 1, &read) || read != 1) return false;
  // The key fields stay false and 0 for an event of another type, so the caller must look at the
  // type first.
  record = InputRecord{event.EventType, false, 0};
  if (event.EventType == KEY_EVENT) {
    record.KeyDown = event.Event.KeyEvent.bKeyDown != 0;
    record.VirtualKeyCode = event.Event.KeyEvent.wVirtualKeyCode;
  }
  return true;
}

bool StdOutputIsConsole() {
  // Output redirected to a disk file or a pipe has another type and gives false.
  return GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
}

void WriteStdOutput(std::string_view bytes) {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  while (!bytes.empty()) {
    DWORD chunk = DWORD(std::min<size_t>(bytes.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(output, bytes.data(), chunk, &written, nullptr)) {
      throw EInOutError(int(GetLastError()));
    }
    // A call that succeeds with nothing written would leave bytes as it was and the loop without
    // an end.
    if (written == 0) throw EInOutError(int(ERROR_WRITE_FAULT));
    bytes.remove_prefix(written);
  }
}

void WriteStdError(std::string_view bytes) {
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  WriteFile(error, bytes.data(), DWORD(bytes.size()), &written, nullptr);
}

}  // namespace rtl
