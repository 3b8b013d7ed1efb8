#include "rtl/Process.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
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

std::vector<String> CommandLineArguments() {
  // argv as the kernel keeps it: each argument ends with a NUL.
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<String> arguments;
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) arguments.push_back(Utf8ToString(std::string_view(all).substr(start, end - start)));
    first = false;
    start = end + 1;
  }
  return NormaliseArguments(arguments);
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
