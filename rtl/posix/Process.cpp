#include "rtl/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "rtl/CommandLine.h"

namespace rtl {

String ExeFileName() {
  std::string buffer(4096, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return String();
    if (size_t(n) < buffer.size()) return Utf8ToString(std::string_view(buffer.data(), size_t(n)));
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

std::vector<String>& MainArguments() {
  static std::vector<String> arguments;
  return arguments;
}

}  // namespace

void KeepMainArguments(int argc, char** argv) {
  // Not from /proc, which need not be mounted.
  std::vector<String>& arguments = MainArguments();
  arguments.clear();
  for (int i = 1; i < argc; ++i) arguments.push_back(Utf8ToString(argv[i]));
}

std::vector<String> CommandLineArguments() {
  return NormaliseArguments(MainArguments());
}

std::vector<String> CommandLineArgumentsAsGiven() {
  return MainArguments();
}

bool PosixConventions() {
  return true;
}

std::uint32_t SetErrorMode(std::uint32_t) {
  return 0;
}

void MessageBeep() {
  int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t written;
  do {
    written = write(fd, "\a", 1);
  } while (written < 0 && errno == EINTR);
  close(fd);
}

String BuildPlatform() {
#if defined(__linux__)
  return u"Linux";
#else
  return u"POSIX";
#endif
}

}  // namespace rtl
