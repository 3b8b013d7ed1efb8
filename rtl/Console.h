// rtl/Console.h: console primitives. They follow the Windows console API;
// on POSIX a terminal stands in for the console (see rtl/posix/Console.cpp).
#pragma once
#include <cstdint>
#include <string_view>

namespace rtl {

using ConsoleHandle = std::intptr_t;

enum class StdHandle { Input, Output };
ConsoleHandle GetStdHandle(StdHandle which);

constexpr std::uint32_t ENABLE_PROCESSED_INPUT = 1;
constexpr std::uint32_t ENABLE_PROCESSED_OUTPUT = 1;

// Both fail (false) when the handle is not a console. On POSIX, processed
// input on a terminal means: non-canonical, no echo, signals on; the settings
// found first come back at every exit, Ctrl+C and the other ending signals
// included.
bool GetConsoleMode(ConsoleHandle handle, std::uint32_t& mode);
bool SetConsoleMode(ConsoleHandle handle, std::uint32_t mode);

constexpr std::uint16_t KEY_EVENT = 1;
constexpr std::uint16_t MOUSE_EVENT = 2;
constexpr std::uint16_t VK_ESCAPE = 27;

// One console input event; the key fields mean something only for KEY_EVENT.
struct InputRecord {
  std::uint16_t EventType = 0;
  bool KeyDown = false;
  std::uint16_t VirtualKeyCode = 0;
};

// Never wait. Both fail (false) when the handle is not a console. On POSIX
// the waiting bytes become events: a lone ESC is an Esc key-down, an escape
// sequence (ESC "[" ... final byte, ESC "O" x) and ESC with any other byte
// after it (Alt with a key) are one other key, every other byte is a key of
// its own. A terminal whose process group is not in the foreground is never
// read: there are no events then.
bool GetNumberOfConsoleInputEvents(ConsoleHandle handle, std::uint32_t& count);
bool ReadConsoleInput(ConsoleHandle handle, InputRecord& record);

// True when standard output is a console (a character device).
bool StdOutputIsConsole();

// Writes all bytes to standard output at once; raises EInOutError with the
// system error number when the write fails.
void WriteStdOutput(std::string_view bytes);

// Writes bytes to standard error, for the report of a failed start-up only;
// failures are ignored.
void WriteStdError(std::string_view bytes);

}  // namespace rtl
