// Folders held open and whole-file reading of the POSIX build; the saves
// are in Save.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/FolderPlatform.h"
#include "rtl/Paths.h"
#include "rtl/Process.h"
#include "rtl/TextFile.h"
#include "rtl/posix/FileAccess.h"

namespace rtl {

namespace posix {

namespace {

// Links followed one after the other before a name counts as a loop.
constexpr int kMostLinks = 40;

}  // namespace

[[noreturn]] void RaiseOpenError(std::u16string_view fileName, int error) {
  throw EFOpenError(ExpandFileName(fileName), SysErrorMessage(error));
}

[[noreturn]] void RaiseCreateError(std::u16string_view fileName, int error) {
  throw EFCreateError(fileName, SysErrorMessage(error));
}

bool HoldsBytes(int fd, std::string_view bytes) {
  struct stat info;
  if (fstat(fd, &info) != 0) return false;
  off_t at = 0;
  return HoldsExactly(info.st_size, bytes, [&](char* buffer, std::size_t room) {
    ssize_t n;
    do {
      n = pread(fd, buffer, room, at);
    } while (n < 0 && errno == EINTR);
    if (n > 0) at += n;
    return std::int64_t(n);
  });
}

uid_t User() {
  static const uid_t user = geteuid();
  return user;
}

int OpenFile(const TFolder& start, std::string name, int flags, TOpened& opened) {
  TFolderRef folder = TFolderAccess::Self(start);
  std::vector<uid_t> linkOwners;
  for (int links = 0;; ++links) {
    opened.File = Descriptor(
        openat(Handle(*folder), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (opened.File.fd >= 0) break;
    if (errno != ELOOP) return errno;
    if (links == kMostLinks) return ELOOP;
    opened.ThroughLink = true;
    // Held while it is read, so that the owner checked is that of the link read.
    Descriptor link(openat(Handle(*folder), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (link.fd < 0 || fstat(link.fd, &info) != 0) return errno;
    if (!S_ISLNK(info.st_mode)) continue;  // no link any more: open it again
    linkOwners.push_back(info.st_uid);
    std::string target(size_t(info.st_size) + 1, '\0');
    const ssize_t length = readlinkat(link.fd, "", target.data(), target.size());
    if (length < 0) return errno;
    if (size_t(length) >= target.size()) return ELOOP;  // changed while read
    target.resize(size_t(length));
    const size_t slash = target.rfind('/');
    name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return EISDIR;
    if (slash != std::string::npos) {
      const std::string folderPart = target.substr(0, slash + 1);
      const bool absolute = folderPart[0] == '/';
      const int fd = openat(absolute ? AT_FDCWD : Handle(*folder), folderPart.c_str(),
                            O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return errno;
      const String path = Utf8ToString(folderPart);
      folder = TFolderAccess::Adopt(absolute ? path : folder->Path() + path, fd);
    }
  }
  if (fstat(opened.File.fd, &opened.Info) != 0) return errno;
  for (uid_t owner : linkOwners) {
    if (owner != User() && owner != opened.Info.st_uid) return EACCES;
  }
  opened.Folder = std::move(folder);
  opened.Name = std::move(name);
  return 0;
}

bool StillTheSame(int folder, const std::string& name, const TFileStamp& stamp) {
  struct stat info;
  return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
         StampOf(info) == stamp;
}

}  // namespace posix

using posix::Descriptor;
using posix::Handle;
using posix::HoldsBytes;
using posix::kSecond;
using posix::Nanoseconds;
using posix::OpenFile;
using posix::RaiseCreateError;
using posix::RaiseOpenError;
using posix::StampOf;
using posix::StillTheSame;
using posix::TOpened;
using posix::User;
using posix::Utf8;

namespace {

// Whether the file system of the file open as fd keeps no change time of its
// own: FAT and exFAT have none, and a FUSE file system may make one up.
bool NoChangeTime(int fd) {
  struct statfs system;
  if (fstatfs(fd, &system) != 0) return true;
  switch (std::uint32_t(system.f_type)) {
  case 0x4d44:      // FAT (msdos, vfat)
  case 0x2011BAB0:  // exFAT
  case 0x65735546:  // FUSE
    return true;
  default: return false;
  }
}

// Opens the folder called name in folder for use as a folder. A symbolic
// link is followed only when it belongs to the user running the tool or to
// the owner of the folder it leads to, as OpenFile follows one to a file. The
// descriptor, or -1 and the error.
int OpenFolderByOwnLink(int folder, const std::string& name, int& error) {
  Descriptor entry(openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (entry.fd < 0 || fstat(entry.fd, &info) != 0) {
    error = errno;
    return -1;
  }
  if (S_ISDIR(info.st_mode)) return std::exchange(entry.fd, -1);
  if (!S_ISLNK(info.st_mode)) {
    error = ENOTDIR;
    return -1;
  }
  // The link that was examined is the one followed: its text is read through
  // the descriptor held on it.
  std::string target(size_t(info.st_size) + 1, '\0');
  const ssize_t length = readlinkat(entry.fd, "", target.data(), target.size());
  if (length < 0 || size_t(length) >= target.size()) {
    error = length < 0 ? errno : ELOOP;
    return -1;
  }
  target.resize(size_t(length));
  Descriptor found(openat(folder, target.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat foundInfo;
  if (found.fd < 0 || fstat(found.fd, &foundInfo) != 0) {
    error = errno;
    return -1;
  }
  if (info.st_uid != User() && info.st_uid != foundInfo.st_uid) {
    error = EACCES;
    return -1;
  }
  return std::exchange(found.fd, -1);
}

// Reads a folder; keep decides for each name whether, and as what, it is
// taken. The folder is opened anew for reading, so that a folder that can be
// entered but not read fails here.
template <typename Keep>
std::vector<TSearchEntry> ReadFolder(const TFolder& folder, Keep keep) {
  const int fd = openat(Handle(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) RaiseOpenError(folder.Path(), errno);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(fd), closedir);
  if (!dir) {
    const int error = errno;
    close(fd);
    RaiseOpenError(folder.Path(), error);
  }
  std::vector<TSearchEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) RaiseOpenError(folder.Path(), errno);
      break;
    }
    TSearchEntry found;
    found.Name = Utf8ToString(entry->d_name);
    if (keep(dirfd(dir.get()), entry->d_name, entry->d_type, found)) {
      entries.push_back(std::move(found));
    }
  }
  // Name order, compared after upper-casing, ties by the original bytes.
  std::vector<std::pair<String, size_t>> keys;
  keys.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(AnsiUpperCase(entries[i].Name), i);
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return Utf8(entries[a.second].Name) < Utf8(entries[b.second].Name);
  });
  std::vector<TSearchEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& key : keys) sorted.push_back(std::move(entries[key.second]));
  return sorted;
}

// The kind of an entry itself, a link not followed.
mode_t OwnType(int folder, const char* name, unsigned char type) {
  switch (type) {
  case DT_REG: return S_IFREG;
  case DT_DIR: return S_IFDIR;
  case DT_LNK: return S_IFLNK;
  case DT_UNKNOWN: {
    struct stat info;
    return fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 ? (info.st_mode & S_IFMT) : 0;
  }
  default: return S_IFIFO;  // FIFOs, sockets and devices are never files here
  }
}

// A walk holds every folder on its way open, and a tree may be deeper than
// the soft limit of descriptors most users have (1,024): it is raised to the
// hard limit, once.
void RaiseDescriptorLimit() {
  static const bool raised = [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return false;
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return true;
    // No limit at all cannot be a soft one; the kernel's usual ceiling can.
    limit.rlim_cur = std::max<rlim_t>(soft, rlim_t(1) << 20);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }();
  (void)raised;
}

}  // namespace

void PrepareForManyFiles() {
  RaiseDescriptorLimit();
  // The saves made ready hold up to 4,096 descriptors, the walk its folders
  // and the closing thread a few: the table grows in powers of two.
  static constexpr rlim_t kDescriptors = 8192;
  static const bool grown = [] {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 2) return false;
    const rlim_t last = std::min(limit.rlim_cur, kDescriptors) - 1;
    Descriptor any(open("/", O_PATH | O_CLOEXEC));
    if (any.fd < 0) return false;
    // A descriptor that high grows the table for all below it; closing it
    // leaves the table as large.
    const Descriptor far(fcntl(any.fd, F_DUPFD_CLOEXEC, int(last)));
    return far.fd >= 0;
  }();
  (void)grown;
}

TFolder::~TFolder() {
  if (fHandle >= 0) close(int(fHandle));
  ReleaseParents();
}

TFolderRef TFolder::Open(std::u16string_view path) {
  RaiseDescriptorLimit();
  int error = 0;
  TFolderRef folder = TFolderAccess::OpenPath(path, error);
  if (!folder) RaiseOpenError(path, error);
  return folder;
}

TFolderRef TFolder::OpenFolder(std::u16string_view name) const {
  // Never through a link: a walk that followed them could leave the tree.
  const int fd =
      openat(int(fHandle), Utf8(name).c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR || errno == ELOOP) return nullptr;
    RaiseOpenError(Path() + String(name) + kPathDelim, errno);
  }
  return TFolderAccess::Adopt(shared_from_this(), String(name) + kPathDelim, fd);
}

TFolderRef TFolder::MakeFolder(std::u16string_view name) const {
  auto path = [&] { return Path() + String(name) + kPathDelim; };
  const std::string utf8 = Utf8(name);
  int error = 0;
  int fd = OpenFolderByOwnLink(int(fHandle), utf8, error);
  if (fd < 0 && error == ENOENT) {
    // Made by a run beside this one meanwhile is as good as made here.
    if (mkdirat(int(fHandle), utf8.c_str(), 0700) != 0 && errno != EEXIST) {
      RaiseCreateError(path(), errno);
    }
    fd = OpenFolderByOwnLink(int(fHandle), utf8, error);
  }
  if (fd < 0) RaiseCreateError(path(), error);
  return TFolderAccess::Adopt(shared_from_this(), String(name) + kPathDelim, fd);
}

TFolderRef TFolder::FollowFolder(std::u16string_view name) const {
  int error = 0;
  const int fd = OpenFolderByOwnLink(int(fHandle), Utf8(name), error);
  if (fd < 0) RaiseOpenError(Path() + String(name) + kPathDelim, error);
  return TFolderAccess::Adopt(shared_from_this(), String(name) + kPathDelim, fd);
}

std::vector<TSearchEntry> TFolder::FindFiles(const TMask& mask) const {
  return ReadFolder(*this,
                    [&](int folder, const char* name, unsigned char type, TSearchEntry& entry) {
                      if (entry.Name == u"." || entry.Name == u".." || IsTemporaryName(entry.Name))
                        return false;
                      if (!mask.Matches(entry.Name)) return false;
                      switch (OwnType(folder, name, type)) {
                      case S_IFREG: return true;
                      case S_IFLNK: {
                        // A link is examined, not followed: reading it applies the link rule.
                        struct stat info;
                        return fstatat(folder, name, &info, 0) == 0 && S_ISREG(info.st_mode);
                      }
                      default: return false;
                      }
                    });
}

std::vector<TSearchEntry> TFolder::List() const {
  return ReadFolder(*this,
                    [](int folder, const char* name, unsigned char type, TSearchEntry& entry) {
                      entry.IsFolder = OwnType(folder, name, type) == S_IFDIR;
                      return true;
                    });
}

TReadFile TFolder::ReadFile(std::u16string_view name, std::string& bytes,
                            std::int64_t limit) const {
  const String shown = Path() + String(name);
  TOpened opened;
  if (const int error = OpenFile(*this, Utf8(name), O_RDONLY, opened)) {
    RaiseOpenError(shown, error);
  }
  if (S_ISDIR(opened.Info.st_mode)) RaiseOpenError(shown, EISDIR);
  if (!S_ISREG(opened.Info.st_mode)) RaiseOpenError(shown, EINVAL);
  if (opened.Info.st_size > limit) {
    TReadFile large{std::move(opened.Folder), Utf8ToString(opened.Name), StampOf(opened.Info), {}};
    large.TooLarge = true;
    return large;
  }
  // The size fstat gave is read in one call, which asks for a byte more: a
  // regular file gives less than asked for only at its end, so a call that
  // gives that size shows the end without another. A file that grew
  // meanwhile is read on into a growing buffer, so nothing is cut off (and
  // its stamp no longer matches, so it is not replaced).
  const size_t size = size_t(opened.Info.st_size);
  CallReadHook(shown);
  ResizeToOverwrite(bytes, size + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      char probe[4096];
      const ssize_t n = read(opened.File.fd, probe, sizeof probe);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) RaiseOpenError(shown, errno);
      if (n == 0) break;
      bytes.append(probe, size_t(n));
      filled += size_t(n);
      continue;
    }
    const size_t wanted = bytes.size() - filled;
    const ssize_t n = read(opened.File.fd, bytes.data() + filled, wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) RaiseOpenError(shown, errno);
    if (n == 0) break;
    filled += size_t(n);
    if (filled == size && size_t(n) < wanted) break;
  }
  bytes.resize(filled);
  TReadFile read{std::move(opened.Folder), Utf8ToString(opened.Name), StampOf(opened.Info), {}};
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  if (KeepsBytes(NoChangeTime(opened.File.fd), read.Stamp.ChangeTime, Nanoseconds(now), kSecond)) {
    read.Kept.emplace(bytes);
  }
  return read;
}

bool IsAsRead(const TReadFile& file) {
  if (file.TooLarge) return false;
  const int folder = Handle(*file.Folder);
  const std::string name = Utf8(file.Name);
  if (!StillTheSame(folder, name, file.Stamp)) return false;
  if (!file.Kept) return true;
  Descriptor now(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return now.fd >= 0 && HoldsBytes(now.fd, *file.Kept);
}

void ReadFileBytes(std::u16string_view fileName, std::string& bytes) {
  int error = 0;
  const TFolderRef folder = TFolderAccess::OpenPath(ExtractFilePath(fileName), error);
  if (!folder) RaiseOpenError(fileName, error);
  folder->ReadFile(ExtractFileName(fileName), bytes);
}

}  // namespace rtl
