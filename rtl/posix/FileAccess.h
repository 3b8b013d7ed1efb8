// rtl/posix/FileAccess.h: what the folders and reads (Files.cpp) and the
// saves (Save.cpp) of the POSIX build share: descriptors, stamps, and a file
// opened through its folder under the rule for links. Only those two include it.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "rtl/Folder.h"
#include "rtl/Strings.h"

namespace rtl {

namespace posix {

// Closes a descriptor on every way out.
struct Descriptor {
  int fd = -1;
  Descriptor() = default;
  explicit Descriptor(int f) : fd(f) {}
  Descriptor(Descriptor&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd, other.fd);
    return *this;
  }
  ~Descriptor() { Close(); }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

inline std::string Utf8(std::u16string_view s) {
  return StringToUtf8(s);
}

[[noreturn]] void RaiseOpenError(std::u16string_view fileName, int error);
[[noreturn]] void RaiseCreateError(std::u16string_view fileName, int error);

inline constexpr std::int64_t kSecond = 1000000000;

inline std::int64_t Nanoseconds(const struct timespec& time) {
  return std::int64_t(time.tv_sec) * kSecond + time.tv_nsec;
}

inline TFileStamp StampOf(const struct stat& info) {
  return TFileStamp{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino),
                    std::int64_t(info.st_size), Nanoseconds(info.st_mtim),
                    Nanoseconds(info.st_ctim)};
}

// Whether the file open as fd holds exactly bytes, read from its start.
bool HoldsBytes(int fd, std::string_view bytes);

// The process's identity does not change while the tool runs.
uid_t User();

}  // namespace posix

struct TFolderAccess {
  static int Handle(const TFolder& folder) { return int(folder.fHandle); }

  // A folder from a descriptor opened on it, which it owns: the one called
  // name in parent, or with no parent the one at the path name.
  static TFolderRef Adopt(TFolderRef parent, String name, int fd) {
    struct stat info;
    TFolderIdentity identity;
    if (fstat(fd, &info) == 0) identity = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
    return TFolderRef(new TFolder(std::move(parent), std::move(name), fd, identity));
  }
  static TFolderRef Adopt(String path, int fd) { return Adopt(nullptr, std::move(path), fd); }

  // The folder at path (empty: the current one), or nullptr with the error.
  static TFolderRef OpenPath(std::u16string_view path, int& error) {
    // Search permission is enough to reach what lies inside; listing opens
    // the folder once more for reading.
    const std::string name = path.empty() ? std::string(".") : posix::Utf8(path);
    const int fd = open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    return Adopt(String(path), fd);
  }

  static TFolderRef Self(const TFolder& folder) { return folder.shared_from_this(); }
};

namespace posix {

inline int Handle(const TFolder& folder) {
  return TFolderAccess::Handle(folder);
}

// A file opened through its folder, and the folder and name it was found
// under once links were followed.
struct TOpened {
  TFolderRef Folder;
  std::string Name;
  Descriptor File;
  struct stat Info;
  bool ThroughLink = false;
};

// Opens name in folder with flags. A symbolic link is followed only when it
// belongs to the user running the tool or to the owner of the file it leads
// to, so that nobody can point the tool at a file that is not theirs. 0, or
// the error.
int OpenFile(const TFolder& start, std::string name, int flags, TOpened& opened);

// True while name in folder is still the file stamp describes.
bool StillTheSame(int folder, const std::string& name, const TFileStamp& stamp);

}  // namespace posix

}  // namespace rtl
