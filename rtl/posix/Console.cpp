// The console of the POSIX build is the terminal on standard input and
// output. Processed input means: no line editing and no echo, so single key
// presses can be polled, while Ctrl+C still ends the tool at once. Whatever
// way the process ends, the terminal gets its own settings back.
#include "rtl/Console.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <map>

#include "rtl/Exceptions.h"
#include "rtl/posix/Signals.h"

namespace rtl {

namespace {

// The first settings seen per terminal descriptor, put back at every exit.
struct SavedTerminal {
  int fd;
  termios settings;
};
constexpr int kMaxSaved = 4;
SavedTerminal gSaved[kMaxSaved];
volatile sig_atomic_t gSavedCount = 0;
bool gExitHandlerInstalled = false;

void RestoreTerminals() {
  // A job sent to the background after it set the terminal must still put
  // it back, without being stopped for it: SIGTTOU is held meanwhile.
  sigset_t ttou, before;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &ttou, &before);
  for (int i = 0; i < gSavedCount; ++i) tcsetattr(gSaved[i].fd, TCSANOW, &gSaved[i].settings);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

// Whether the process may read the terminal fd and change its settings: a
// job in the background of its controlling terminal would be stopped for it
// (SIGTTIN, SIGTTOU). Job control plays no part on any other terminal.
bool InForeground(int fd) {
  const pid_t group = tcgetpgrp(fd);
  return group < 0 || group == getpgrp();
}

void InstallRestore() {
  if (gExitHandlerInstalled) return;
  gExitHandlerInstalled = true;
  std::atexit(RestoreTerminals);
  posix::AddSignalCleanup(RestoreTerminals);
  posix::InstallSignalHandlers();
}

bool IsSaved(int fd) {
  for (int i = 0; i < gSavedCount; ++i) {
    if (gSaved[i].fd == fd) return true;
  }
  return false;
}

// Bytes read from a terminal but not yet taken as events.
std::map<int, std::deque<unsigned char>>& Pending() {
  static std::map<int, std::deque<unsigned char>> pending;
  return pending;
}

// Length of the event at the front of bytes (which is not empty), and the
// event itself. Only an ESC with nothing after it is the Esc key; ESC with a
// byte that came with it is Alt with that key. A sequence ends at the first
// byte that cannot belong to it, so an Esc typed after an unfinished one is
// still an Esc of its own.
size_t FrontEvent(const std::deque<unsigned char>& bytes, InputRecord& record) {
  record = InputRecord{KEY_EVENT, true, 0};
  if (bytes[0] != 0x1B) return 1;
  if (bytes.size() == 1) {
    record.VirtualKeyCode = VK_ESCAPE;
    return 1;
  }
  // ESC and a byte that came with it: Alt with that key.
  if (bytes[1] != '[' && bytes[1] != 'O') return 2;
  if (bytes[1] == 'O') return bytes.size() >= 3 && bytes[2] >= 0x20 && bytes[2] <= 0x7E ? 3 : 2;
  // ESC "[", parameter and intermediate bytes 0x20..0x3F, one final byte 0x40..0x7E.
  size_t i = 2;
  while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F) ++i;
  return i < bytes.size() && bytes[i] >= 0x40 && bytes[i] <= 0x7E ? i + 1 : i;
}

// Whether fd is a terminal, asked once per descriptor: the tool polls the
// keyboard before every file, and the answer does not change while it runs.
bool IsTerminal(int fd) {
  static const bool input = isatty(STDIN_FILENO) != 0;
  if (fd == STDIN_FILENO) return input;
  return isatty(fd) != 0;
}

// Moves the bytes the terminal holds into the pending queue without waiting.
bool FillPending(int fd) {
  if (!IsTerminal(fd) || !InForeground(fd)) return false;
  int available = 0;
  if (ioctl(fd, FIONREAD, &available) != 0) return false;
  auto& bytes = Pending()[fd];
  while (available > 0) {
    unsigned char chunk[256];
    ssize_t n = read(fd, chunk, available < 256 ? size_t(available) : sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
    available -= int(n);
  }
  return true;
}

}  // namespace

ConsoleHandle GetStdHandle(StdHandle which) {
  return which == StdHandle::Input ? STDIN_FILENO : STDOUT_FILENO;
}

bool GetConsoleMode(ConsoleHandle handle, std::uint32_t& mode) {
  int fd = int(handle);
  termios settings;
  if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return false;
  mode = (settings.c_lflag & ICANON) ? 0 : ENABLE_PROCESSED_INPUT;
  return true;
}

bool SetConsoleMode(ConsoleHandle handle, std::uint32_t mode) {
  int fd = int(handle);
  termios settings;
  if (!isatty(fd) || tcgetattr(fd, &settings) != 0) return false;
  if (fd == STDOUT_FILENO) return true;  // output needs nothing
  if (!InForeground(fd)) return false;   // a background job leaves the terminal alone
  if (!IsSaved(fd) && gSavedCount < kMaxSaved) {
    gSaved[gSavedCount].fd = fd;
    gSaved[gSavedCount].settings = settings;
    // The handlers must see the entry complete before they see it counted.
    std::atomic_signal_fence(std::memory_order_release);
    gSavedCount = gSavedCount + 1;
    InstallRestore();
  }
  if (mode & ENABLE_PROCESSED_INPUT) {
    settings.c_lflag &= ~tcflag_t(ICANON | ECHO);
    settings.c_lflag |= ISIG;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
  }
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

bool GetNumberOfConsoleInputEvents(ConsoleHandle handle, std::uint32_t& count) {
  int fd = int(handle);
  if (!FillPending(fd)) return false;
  const auto& bytes = Pending()[fd];
  count = 0;
  std::deque<unsigned char> rest(bytes);
  while (!rest.empty()) {
    InputRecord record;
    rest.erase(rest.begin(), rest.begin() + std::ptrdiff_t(FrontEvent(rest, record)));
    ++count;
  }
  return true;
}

bool ReadConsoleInput(ConsoleHandle handle, InputRecord& record) {
  int fd = int(handle);
  if (!IsTerminal(fd)) return false;
  auto& bytes = Pending()[fd];
  if (bytes.empty() && !FillPending(fd)) return false;
  if (bytes.empty()) return false;
  bytes.erase(bytes.begin(), bytes.begin() + std::ptrdiff_t(FrontEvent(bytes, record)));
  return true;
}

bool StdOutputIsConsole() {
  // Asked once: standard output does not change while the tool runs.
  static const bool console = isatty(STDOUT_FILENO) != 0;
  return console;
}

void WriteStdOutput(std::string_view bytes) {
  // A reader that went away must become an error of the write, not a signal
  // that ends the process.
  static const bool sigpipe_ignored = (::signal(SIGPIPE, SIG_IGN), true);
  (void)sigpipe_ignored;
  while (!bytes.empty()) {
    ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EInOutError(errno);
    }
    bytes.remove_prefix(size_t(n));
  }
}

void WriteStdError(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(STDERR_FILENO, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

}  // namespace rtl
