#include "rtl/Process.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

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

std::size_t AllowedProcessors() {
  // The set grows until it holds every processor the system may have.
  for (int count = 1024; count <= (1 << 20); count *= 2) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(count),
                                                               [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(count);
    if (sched_getaffinity(0, size, set.get()) == 0) {
      return std::max(1, CPU_COUNT_S(size, set.get()));
    }
    if (errno != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? std::size_t(online) : 1;
}

namespace {

// The whole of a small file of the system's, such as /proc/meminfo; empty
// when it cannot be read.
std::string SmallFile(const std::string& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1 << 20)) break;
    text.append(buffer, size_t(n));
  }
  close(fd);
  return text;
}

// The number at the start of text, after blanks; false when there is none.
bool NumberAt(std::string_view text, std::uint64_t& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end != text.data();
}

// The value of the line "name: N kB" of /proc/meminfo, in bytes; 0 without it.
std::uint64_t MemInfo(const std::string& text, std::string_view name) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line(text.data() + at, end - at);
    std::uint64_t kb = 0;
    if (line.starts_with(name) && line.substr(name.size()).starts_with(':') &&
        NumberAt(line.substr(name.size() + 1), kb)) {
      return kb * 1024;
    }
    at = end + 1;
  }
  return 0;
}

// What the group at path (under top) and those above it still allow, by
// their files of the limit and of the use; UINT64_MAX where none sets one.
std::uint64_t GroupRoom(const std::string& top, std::string group, const char* most,
                        const char* used) {
  std::uint64_t room = UINT64_MAX;
  for (;;) {
    const std::string folder = top + group;
    std::uint64_t limit = 0, current = 0;
    if (NumberAt(SmallFile(folder + most), limit) && NumberAt(SmallFile(folder + used), current)) {
      room = std::min(room, limit > current ? limit - current : 0);
    }
    const std::size_t slash = group.rfind('/');
    if (group.size() <= 1 || slash == std::string::npos) break;
    group.resize(std::max<std::size_t>(slash, 1));
  }
  return room;
}

// What the memory groups of the process allow: "0::path" of cgroup v2, or
// "N:memory:path" of v1.
std::uint64_t GroupRoom() {
  std::uint64_t room = UINT64_MAX;
  const std::string groups = SmallFile("/proc/self/cgroup");
  for (std::size_t at = 0; at < groups.size();) {
    const std::size_t end = std::min(groups.find('\n', at), groups.size());
    const std::string_view line(groups.data() + at, end - at);
    at = end + 1;
    const std::size_t first = line.find(':'), second = line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    const std::string path(line.substr(second + 1));
    if (line.substr(0, first) == "0" && controllers.empty()) {
      room = std::min(room, GroupRoom("/sys/fs/cgroup", path, "/memory.max", "/memory.current"));
    } else if (controllers == "memory") {
      room = std::min(room, GroupRoom("/sys/fs/cgroup/memory", path, "/memory.limit_in_bytes",
                                      "/memory.usage_in_bytes"));
    }
  }
  return room;
}

}  // namespace

std::uint64_t AvailableMemory() {
  std::uint64_t available = MemInfo(SmallFile("/proc/meminfo"), "MemAvailable");
  if (available == 0) {
    // Without /proc: the free pages alone, which leave the cache out.
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) available = std::uint64_t(pages) * std::uint64_t(size);
  }
  if (available == 0) return 0;
  available = std::min(available, GroupRoom());
  return std::min(available, AddressSpaceRoom());
}

std::uint64_t AddressSpaceRoom() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
  // The address space already taken, from the first number of statm (pages).
  std::uint64_t pages = 0;
  NumberAt(SmallFile("/proc/self/statm"), pages);
  const std::uint64_t taken = pages * std::uint64_t(std::max(sysconf(_SC_PAGESIZE), 1L));
  return limit.rlim_cur > taken ? limit.rlim_cur - taken : 0;
}

String BuildPlatform() {
#if defined(__linux__)
  return u"Linux";
#else
  return u"POSIX";
#endif
}

}  // namespace rtl
