// Folders held open, whole-file reading and the saves of the POSIX build.
//
// A save replaces only the file that was read, and keeps what makes it that
// file. The common way: the new bytes go to a new file beside it, which is
// given the old one's owner, group, extended attributes (ACLs among them) and
// mode, and then renamed over it. Where a new file cannot carry all of that
// (more than one hard link, an owner the process cannot give), a copy of the
// old bytes is made beside the file and the new bytes are written into the
// file itself; should that fail, the file is written back from the copy.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/FolderPlatform.h"
#include "rtl/Paths.h"
#include "rtl/TextFile.h"
#include "rtl/posix/Signals.h"

namespace rtl {

namespace {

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

std::string Utf8(std::u16string_view s) {
  return StringToUtf8(s);
}

[[noreturn]] void RaiseOpenError(std::u16string_view fileName, int error) {
  throw EFOpenError(ExpandFileName(fileName), SysErrorMessage(error));
}

[[noreturn]] void RaiseCreateError(std::u16string_view fileName, int error) {
  throw EFCreateError(fileName, SysErrorMessage(error));
}

constexpr std::int64_t kSecond = 1000000000;

std::int64_t Nanoseconds(const struct timespec& time) {
  return std::int64_t(time.tv_sec) * kSecond + time.tv_nsec;
}

TFileStamp StampOf(const struct stat& info) {
  return TFileStamp{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino),
                    std::int64_t(info.st_size), Nanoseconds(info.st_mtim),
                    Nanoseconds(info.st_ctim)};
}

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

// Whether the file open as fd holds exactly bytes, read from its start.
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

// The process's identity does not change while the tool runs.
uid_t User() {
  static const uid_t user = geteuid();
  return user;
}

// Links followed one after the other before a name counts as a loop.
constexpr int kMostLinks = 40;

}  // namespace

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
    const std::string name = path.empty() ? std::string(".") : Utf8(path);
    const int fd = open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      error = errno;
      return nullptr;
    }
    return Adopt(String(path), fd);
  }

  static TFolderRef Self(const TFolder& folder) { return folder.shared_from_this(); }
};

namespace {

int Handle(const TFolder& folder) {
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

// True while name in folder is still the file stamp describes.
bool StillTheSame(int folder, const std::string& name, const TFileStamp& stamp) {
  struct stat info;
  return fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
         StampOf(info) == stamp;
}

// 0, or the error of the write.
int WriteAll(int fd, std::string_view bytes, off_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(size_t(n));
    offset += n;
  }
  return 0;
}

// Copies the first size bytes of from into to, both from their start; 0, or
// the error. A source that has fewer bytes is an error.
int CopyContents(int from, int to, off_t size) {
  off_t in = 0, out = 0;
  while (in < size) {
    const ssize_t n = copy_file_range(from, &in, to, &out, size_t(size - in), 0);
    if (n > 0) continue;
    if (n == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // The kernel cannot copy between these two: by hand.
    std::string buffer(size_t(std::min<off_t>(size - in, 1 << 20)), '\0');
    while (in < size) {
      const ssize_t got =
          pread(from, buffer.data(), size_t(std::min<off_t>(size - in, off_t(buffer.size()))), in);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got == 0) return EIO;
      if (const int error = WriteAll(to, std::string_view(buffer.data(), size_t(got)), out)) {
        return error;
      }
      in += got;
      out += got;
    }
  }
  return 0;
}

// Fills out by get(buffer, size), which gives the size it needs when asked
// with none, as the extended-attribute calls do; false with errno set.
template <typename Get>
bool ReadSized(std::string& out, Get get) {
  for (;;) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) return false;
    out.resize(size_t(size));
    if (size == 0) return true;
    const ssize_t got = get(out.data(), out.size());
    if (got >= 0) {
      out.resize(size_t(got));
      return true;
    }
    if (errno != ERANGE) return false;  // grew meanwhile: asked again
  }
}

// The names of fd's extended attributes, each ended by a NUL; false when they
// cannot be listed.
bool AttributeNames(int fd, std::string& names) {
  if (ReadSized(names, [fd](char* buffer, size_t size) { return flistxattr(fd, buffer, size); })) {
    return true;
  }
  names.clear();
  return errno == ENOTSUP;  // a file system without them: none
}

bool AttributeValue(int fd, const char* name, std::string& value) {
  return ReadSized(
      value, [fd, name](char* buffer, size_t size) { return fgetxattr(fd, name, buffer, size); });
}

template <typename Each>
void ForEachName(const std::string& names, Each each) {
  for (size_t start = 0; start < names.size();) {
    const size_t end = names.find('\0', start);
    const size_t stop = end == std::string::npos ? names.size() : end;
    if (stop > start) each(names.substr(start, stop - start));
    start = stop + 1;
  }
}

bool HasName(const std::string& names, const std::string& name) {
  bool found = false;
  ForEachName(names, [&](const std::string& each) { found = found || each == name; });
  return found;
}

// Gives to the extended attributes of from, and only those; any is true when
// from has some.
bool CopyAttributes(int from, int to, bool& any) {
  std::string wanted, present;
  if (!AttributeNames(from, wanted) || !AttributeNames(to, present)) return false;
  any = !wanted.empty();
  bool copied = true;
  // Some come with the new file (a default ACL of its folder) that the old
  // one did not have.
  ForEachName(present, [&](const std::string& name) {
    if (copied && !HasName(wanted, name)) copied = fremovexattr(to, name.c_str()) == 0;
  });
  std::string value;
  ForEachName(wanted, [&](const std::string& name) {
    copied = copied && AttributeValue(from, name.c_str(), value) &&
             fsetxattr(to, name.c_str(), value.data(), value.size(), 0) == 0;
  });
  return copied;
}

bool SameAttributes(int a, int b) {
  std::string namesA, namesB;
  if (!AttributeNames(a, namesA) || !AttributeNames(b, namesB)) return false;
  bool same = true;
  size_t countA = 0, countB = 0;
  ForEachName(namesB, [&](const std::string&) { ++countB; });
  std::string valueA, valueB;
  ForEachName(namesA, [&](const std::string& name) {
    ++countA;
    same = same && AttributeValue(a, name.c_str(), valueA) &&
           AttributeValue(b, name.c_str(), valueB) && valueA == valueB;
  });
  return same && countA == countB;
}

// What a write into a file takes away: setuid and setgid (from a writer
// without the right to keep them) and a file capability.
struct TPrivileges {
  mode_t Mode = 0;  // the permission bits the file must have
  std::optional<std::string> Capability;

  TPrivileges(int file, const struct stat& info) : Mode(info.st_mode & 07777) {
    std::string value;
    if (AttributeValue(file, kCapability, value)) Capability = std::move(value);
  }
  // Whether the process may put them back after the write: only root may set
  // a capability; setuid only the owner may set again, setgid the owner
  // where the file's group is among the process's.
  bool MayPutBack(const struct stat& info) const {
    if (User() == 0) return true;
    if (Capability) return false;
    if ((Mode & (S_ISUID | S_ISGID)) == 0) return true;
    if (User() != info.st_uid) return false;
    if ((Mode & S_ISGID) == 0 || getegid() == info.st_gid) return true;
    std::vector<gid_t> groups(size_t(std::max(getgroups(0, nullptr), 0)));
    const int n = getgroups(int(groups.size()), groups.data());
    return n >= 0 &&
           std::find(groups.begin(), groups.begin() + n, info.st_gid) != groups.begin() + n;
  }
  // Puts back what the write took away; false when they are not all there then.
  bool PutBack(int file) const {
    struct stat now;
    if (fstat(file, &now) == 0 && (now.st_mode & 07777) != Mode) {
      [[maybe_unused]] const int ignored = fchmod(file, Mode);
    }
    std::string value;
    if (Capability && !(AttributeValue(file, kCapability, value) && value == *Capability)) {
      [[maybe_unused]] const int ignored =
          fsetxattr(file, kCapability, Capability->data(), Capability->size(), 0);
    }
    return fstat(file, &now) == 0 && (now.st_mode & 07777) == Mode &&
           (!Capability || (AttributeValue(file, kCapability, value) && value == *Capability));
  }

  static constexpr const char* kCapability = "security.capability";
};

// Gives the new file temp what makes the file described by info (and open as
// original) that file; false when it cannot carry all of it.
bool CarryIdentity(int original, const struct stat& info, int temp) {
  // The owner first: a change of owner takes setuid and setgid away. Once
  // the process may give the file its owner and group, it may give it its
  // mode as well, so what the calls set is what the file has.
  if (fchown(temp, info.st_uid, info.st_gid) != 0) return false;
  bool attributes = false;
  if (!CopyAttributes(original, temp, attributes)) return false;
  // Last, as it also sets the mask of an ACL.
  if (fchmod(temp, info.st_mode & 07777) != 0) return false;
  return !attributes || SameAttributes(original, temp);
}

// A name no other file in the folder is likely to have.
std::string TemporaryName() {
  static const std::uint64_t seed = [] {
    std::uint64_t value =
        (std::uint64_t(getpid()) << 32) ^
        std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
      value ^= std::uint64_t(std::random_device()()) << 16;
    } catch (const std::exception&) {
    }
    return value;
  }();
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t x = seed + counter.fetch_add(1) * 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  static const std::string suffix = Utf8(kTemporarySuffix);
  std::string name = Utf8(TemporaryPrefix());
  for (int i = 0; i < 10; ++i, x >>= 5) name += "0123456789abcdefghijklmnopqrstuv"[x & 31];
  return name + suffix;
}

// Whether unnamed files can be given a name here; learnt from the first try.
std::atomic<bool> gUnnamedFilesWork{true};

// A new file beside the target. Unnamed where the system offers that, so that
// not even SIGKILL leaves it behind; otherwise named, and removed by the
// signal handlers.
struct TTemporary {
  int Folder = -1;
  Descriptor File;
  std::string Name;  // empty while it has none
  std::unique_ptr<posix::TTemporaryName> Registered;

  // Removes it, whatever it has become.
  void Abandon() {
    File.Close();
    if (!Name.empty()) unlinkat(Folder, Name.c_str(), 0);
    Registered.reset();
    Name.clear();
  }
  // It stays where it is, as it holds what nothing else does.
  void Keep() {
    File.Close();
    if (Registered) Registered->Release();
    Name.clear();
  }
  // It took the target's place.
  void Done() {
    File.Close();
    Registered.reset();
    Name.clear();
  }
  ~TTemporary() { Abandon(); }

  // 0, or the error.
  int Create(int folder, bool unnamed, mode_t mode) {
    Folder = folder;
    if (unnamed) {
      File = Descriptor(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
      if (File.fd >= 0) return 0;
      // Errors that a named file would meet as well.
      if (errno == EACCES || errno == EPERM || errno == EROFS || errno == ENOSPC ||
          errno == EDQUOT || errno == ENOENT) {
        return errno;
      }
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = TemporaryName();
      auto registered = std::make_unique<posix::TTemporaryName>(folder, name.c_str());
      File = Descriptor(
          openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
      if (File.fd >= 0) {
        Name = std::move(name);
        Registered = std::move(registered);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  // Gives an unnamed file a name, right before it replaces the target; 0, or
  // the error. ENOLINK: unnamed files cannot be named here.
  int GiveName() {
    if (!Name.empty()) return 0;
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", File.fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = TemporaryName();
      auto registered = std::make_unique<posix::TTemporaryName>(Folder, name.c_str());
      // The first needs the right to read any file, the second /proc.
      if (linkat(File.fd, "", Folder, name.c_str(), AT_EMPTY_PATH) == 0 ||
          (errno == ENOENT &&
           linkat(AT_FDCWD, procPath, Folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
        Name = std::move(name);
        Registered = std::move(registered);
        return 0;
      }
      if (errno == EEXIST) continue;
      return errno == ENOENT || errno == EPERM ? ENOLINK : errno;
    }
    return EEXIST;
  }
};

// Closes the descriptors of replaced files on a thread of its own. A file's
// blocks are freed when its last descriptor closes, and where the disk is told
// at once which blocks are free, that waits for the disk. Inside rename it
// would wait under the folder's lock, holding up every file created or
// replaced there; here it waits beside the caller's work.
class TLateCloser {
public:
  static void Close(Descriptor& file) {
    // Never destroyed, so that it outlives every caller; descriptors still
    // waiting when the process ends are closed by the system.
    static TLateCloser* const closer = Start();
    const int fd = std::exchange(file.fd, -1);
    if (closer == nullptr || !closer->Take(fd)) close(fd);
  }

private:
  // Bounds the descriptors held open when the disk falls behind.
  static constexpr std::size_t kMostWaiting = 16;

  static TLateCloser* Start() {
    auto* closer = new TLateCloser;
    try {
      std::thread([closer] { closer->Run(); }).detach();
    } catch (const std::system_error&) {
      delete closer;
      return nullptr;
    }
    return closer;
  }

  bool Take(int fd) {
    {
      std::lock_guard<std::mutex> lock(fLock);
      if (fWaiting.size() >= kMostWaiting) return false;
      fWaiting.push_back(fd);
    }
    fReady.notify_one();
    return true;
  }

  [[noreturn]] void Run() {
    std::unique_lock<std::mutex> lock(fLock);
    for (;;) {
      fReady.wait(lock, [this] { return !fWaiting.empty(); });
      const int fd = fWaiting.front();
      fWaiting.pop_front();
      lock.unlock();
      close(fd);
      lock.lock();
    }
  }

  std::mutex fLock;
  std::condition_variable fReady;
  std::deque<int> fWaiting;
};

// What a save needs to know of the file it replaces.
struct TTarget {
  const TFolder& Folder;
  const std::string& Name;
  Descriptor& Original;  // open for reading
  const struct stat& Info;
  const TFileStamp* Expected;         // what it must still be; none for a plain write
  const String& Shown;                // its name in messages
  const std::string* Kept = nullptr;  // the bytes it must still hold, where kept

  // Whether the name still leads to the file as it was read, holding what it held.
  bool StillAsRead(int folder) const {
    return !Expected || (StillTheSame(folder, Name, *Expected) &&
                         (Kept == nullptr || HoldsBytes(Original.fd, *Kept)));
  }
};

enum class TOutcome { Done, NeedsInPlace, NeedsNamedFile };

// Puts bytes in the place of name in folder by way of a new file. For a
// target, the new file first gets what makes the target that file, and the
// target must still be what was read; without one, the process's umask and
// the folder's default ACL decide, as for any new file.
TOutcome PutNewFile(int folder, const std::string& name, const String& shown,
                    std::string_view bytes, const TTarget* target, bool unnamed) {
  TTemporary temp;
  if (const int error = temp.Create(folder, unnamed, target ? 0600 : 0666)) {
    RaiseCreateError(shown, error);
  }
  if (const int error = WriteAll(temp.File.fd, bytes, 0)) throw EInOutError(error);
  if (target) {
    if (!CarryIdentity(target->Original.fd, target->Info, temp.File.fd)) {
      return TOutcome::NeedsInPlace;
    }
    CallSaveHook(TSaveStep::Prepared, shown);
    if (!target->StillAsRead(folder)) throw EFileChanged(shown);
  }
  if (const int error = temp.GiveName()) {
    if (error != ENOLINK) RaiseCreateError(shown, error);
    gUnnamedFilesWork = false;
    return TOutcome::NeedsNamedFile;
  }
  int renamed = renameat(folder, temp.Name.c_str(), folder, name.c_str());
  if (renamed != 0 && errno == EBUSY && target) {
    // Some network shares will not replace a file that is open.
    target->Original.Close();
    renamed = renameat(folder, temp.Name.c_str(), folder, name.c_str());
  }
  if (renamed != 0) RaiseCreateError(shown, errno);
  temp.Done();
  // Held open until the new file has taken its place, so that freeing its
  // blocks happens at its close and not inside rename.
  if (target && target->Original.fd >= 0) TLateCloser::Close(target->Original);
  return TOutcome::Done;
}

// PutNewFile, once more with a named file where unnamed ones cannot be named.
TOutcome PutNewFile(int folder, const std::string& name, const String& shown,
                    std::string_view bytes, const TTarget* target) {
  posix::InstallSignalHandlers();
  const TOutcome outcome = PutNewFile(folder, name, shown, bytes, target, gUnnamedFilesWork);
  if (outcome != TOutcome::NeedsNamedFile) return outcome;
  return PutNewFile(folder, name, shown, bytes, target, false);
}

void ReplaceInPlace(const TTarget& target, std::string_view bytes) {
  const int folder = Handle(target.Folder);
  Descriptor file(
      openat(folder, target.Name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat now;
  if (file.fd < 0 || fstat(file.fd, &now) != 0) {
    if (target.Expected && (errno == ENOENT || errno == ELOOP)) throw EFileChanged(target.Shown);
    RaiseCreateError(target.Shown, errno);
  }
  if (now.st_dev != target.Info.st_dev || now.st_ino != target.Info.st_ino) {
    if (target.Expected) throw EFileChanged(target.Shown);
    RaiseCreateError(target.Shown, EAGAIN);
  }
  TTemporary copy;
  if (const int error = copy.Create(folder, false, 0600)) RaiseCreateError(target.Shown, error);
  if (const int error = CopyContents(target.Original.fd, copy.File.fd, target.Info.st_size)) {
    throw EInOutError(error);
  }
  CallSaveHook(TSaveStep::Prepared, target.Shown);
  if (!target.StillAsRead(folder)) throw EFileChanged(target.Shown);
  // A page that would lose what the write takes away is left as it is.
  const TPrivileges privileges(target.Original.fd, target.Info);
  if (!privileges.MayPutBack(target.Info)) RaiseCreateError(target.Shown, EPERM);
  // A signal now would leave the file half written: it waits until the file
  // is whole, new or old.
  posix::TSignalsHeld held;
  if (held.Ending()) throw EInOutError(EINTR);
  int error = WriteAll(file.fd, bytes, 0);
  if (error == 0) {
    CallSaveHook(TSaveStep::WrittenInPlace, target.Shown);
    if (ftruncate(file.fd, off_t(bytes.size())) != 0) error = errno;
  }
  if (error == 0 && !privileges.PutBack(file.fd)) error = EPERM;
  if (error != 0) {
    // Written back from the copy; the copy stays when even that fails.
    if (CopyContents(copy.File.fd, file.fd, target.Info.st_size) != 0 ||
        ftruncate(file.fd, target.Info.st_size) != 0 || !privileges.PutBack(file.fd)) {
      copy.Keep();
    }
    throw EInOutError(error);
  }
}

void Replace(const TTarget& target, std::string_view bytes) {
  if (!S_ISREG(target.Info.st_mode)) {
    RaiseCreateError(target.Shown, S_ISDIR(target.Info.st_mode) ? EISDIR : EINVAL);
  }
  if (target.Info.st_nlink <= 1 && PutNewFile(Handle(target.Folder), target.Name, target.Shown,
                                              bytes, &target) == TOutcome::Done) {
    return;
  }
  posix::InstallSignalHandlers();
  ReplaceInPlace(target, bytes);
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

bool TFolder::FileIdentity(std::u16string_view name, TFolderIdentity& identity) const {
  struct stat info;
  if (fstatat(int(fHandle), Utf8(name).c_str(), &info, 0) != 0) return false;
  identity = TFolderIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
  return true;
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
  if (opened.Info.st_size > limit)
    return TReadFile{nullptr, String(name), StampOf(opened.Info), {}};
  // The size fstat gave is read in one call, which asks for a byte more: a
  // regular file gives less than asked for only at its end, so a call that
  // gives that size shows the end without another. A file that grew
  // meanwhile is read on into a growing buffer, so nothing is cut off (and
  // its stamp no longer matches, so it is not replaced).
  const size_t size = size_t(opened.Info.st_size);
  CallReadHook(shown);
  bytes.resize(size + 1);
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

void TFolder::WriteFile(std::u16string_view name, std::string_view bytes) const {
  const String shown = Path() + String(name);
  const std::string utf8 = Utf8(name);
  TOpened opened;
  const int error = OpenFile(*this, utf8, O_RDONLY, opened);
  if (error == ENOENT && !opened.ThroughLink) {
    PutNewFile(int(fHandle), utf8, shown, bytes, nullptr);
    return;
  }
  if (error != 0) RaiseCreateError(shown, error);
  Replace(TTarget{*opened.Folder, opened.Name, opened.File, opened.Info, nullptr, shown}, bytes);
}

bool IsAsRead(const TReadFile& file) {
  const int folder = Handle(*file.Folder);
  const std::string name = Utf8(file.Name);
  if (!StillTheSame(folder, name, file.Stamp)) return false;
  if (!file.Kept) return true;
  Descriptor now(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return now.fd >= 0 && HoldsBytes(now.fd, *file.Kept);
}

void ReplaceReadFile(const TReadFile& file, std::string_view bytes) {
  const String shown = file.Folder->Path() + file.Name;
  const std::string name = Utf8(file.Name);
  Descriptor original(
      openat(Handle(*file.Folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info;
  if (original.fd < 0 || fstat(original.fd, &info) != 0) {
    if (errno == ENOENT || errno == ELOOP) throw EFileChanged(shown);
    RaiseCreateError(shown, errno);
  }
  if (StampOf(info) != file.Stamp) throw EFileChanged(shown);
  Replace(TTarget{*file.Folder, name, original, info, &file.Stamp, shown,
                  file.Kept ? &*file.Kept : nullptr},
          bytes);
}

void ReadFileBytes(std::u16string_view fileName, std::string& bytes) {
  int error = 0;
  const TFolderRef folder = TFolderAccess::OpenPath(ExtractFilePath(fileName), error);
  if (!folder) RaiseOpenError(fileName, error);
  folder->ReadFile(ExtractFileName(fileName), bytes);
}

void WriteFileAtomic(std::u16string_view fileName, std::string_view bytes) {
  int error = 0;
  const TFolderRef folder = TFolderAccess::OpenPath(ExtractFilePath(fileName), error);
  if (!folder) RaiseCreateError(fileName, error);
  folder->WriteFile(ExtractFileName(fileName), bytes);
}

}  // namespace rtl
