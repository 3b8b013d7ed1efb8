// The saves of the POSIX build.
//
// A save replaces only the file that was read, and keeps what makes it that
// file. The common way: the new bytes go to a new file beside it, which is
// given the old one's owner, group, extended attributes (ACLs among them) and
// mode, and then renamed over it. Where a new file cannot carry all of that
// (more than one hard link, an owner the process cannot give), a copy of the
// old bytes is made beside the file and the new bytes are written into the
// file itself; should that fail, the file is written back from the copy.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/FolderPlatform.h"
#include "rtl/Paths.h"
#include "rtl/TextFile.h"
#include "rtl/posix/FileAccess.h"
#include "rtl/posix/Signals.h"

namespace rtl {

using posix::Descriptor;
using posix::Handle;
using posix::HoldsBytes;
using posix::OpenFile;
using posix::RaiseCreateError;
using posix::StampOf;
using posix::StillTheSame;
using posix::TOpened;
using posix::User;
using posix::Utf8;

namespace {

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
  // Soon: the file's blocks are worth freeing at once; the descriptors of
  // small ones are closed a few at a time, with one wake-up for all.
  static void Close(Descriptor& file, bool soon) {
    // Never destroyed, so that it outlives every caller; descriptors still
    // waiting when the process ends are closed by the system.
    static TLateCloser* const closer = Start();
    const int fd = std::exchange(file.fd, -1);
    if (closer == nullptr || !closer->Take(fd, soon)) close(fd);
  }

private:
  // Bounds the descriptors held open when the disk falls behind: 16, or a
  // sixteenth of those the process may open, up to 64.
  static constexpr std::size_t kFewWaiting = 16;
  static constexpr std::size_t kMostWaiting = 64;
  static std::size_t MostWaiting() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return kFewWaiting;
    return std::size_t(std::clamp<rlim_t>(limit.rlim_cur / 16, kFewWaiting, kMostWaiting));
  }
  // So many small ones wake the thread, or a while after the first: each
  // wake-up costs the thread that hands them over.
  static constexpr std::size_t kWakeAt = 32;
  static constexpr std::chrono::milliseconds kWhile{20};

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

  bool Take(int fd, bool soon) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(fLock);
      // Those being closed are still open. The limit is asked for again each
      // time 16 are, as the process may lower it; the count rises past 16
      // one at a time.
      const std::size_t open = fWaiting.size() + fClosing.load(std::memory_order_relaxed);
      if (open == kFewWaiting) fMost = MostWaiting();
      if (open >= fMost) return false;
      fWaiting.push_back(fd);
      fSoon = fSoon || soon;
      // Woken for the first only while it waits for one: it waits for
      // enough by itself.
      wake = (fIdle && fWaiting.size() == 1) || fSoon || fWaiting.size() >= kWakeAt;
    }
    if (wake) fReady.notify_one();
    return true;
  }

  [[noreturn]] void Run() {
    std::array<int, kMostWaiting> closing;
    std::unique_lock<std::mutex> lock(fLock);
    auto enough = [this] { return fSoon || fWaiting.size() >= kWakeAt; };
    for (;;) {
      fIdle = true;
      fReady.wait(lock, [this] { return !fWaiting.empty(); });
      fIdle = false;
      if (!enough()) fReady.wait_for(lock, kWhile, enough);
      fSoon = false;
      // All of them at once: taken one at a time, each would wait for the
      // lock beside the caller handing over the next.
      const std::size_t count = fWaiting.size();
      std::copy(fWaiting.begin(), fWaiting.end(), closing.begin());
      fWaiting.clear();
      fClosing.store(count, std::memory_order_relaxed);
      lock.unlock();
      for (std::size_t i = 0; i < count; ++i) {
        CallLateCloseHook();
        close(closing[i]);
        fClosing.fetch_sub(1, std::memory_order_relaxed);
      }
      lock.lock();
    }
  }

  std::mutex fLock;
  std::condition_variable fReady;
  std::deque<int> fWaiting;
  std::atomic<std::size_t> fClosing = 0;  // taken from fWaiting and not yet closed
  std::size_t fMost = kFewWaiting;        // the bound the limit gave when last asked
  bool fSoon = false;                     // one of them is to be closed at once
  bool fIdle = false;                     // the thread waits for the first
};

// Whether the blocks of a file of this size are worth freeing at once.
bool LargeFile(const struct stat& info) {
  return info.st_size >= (1 << 20);
}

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
  if (target && target->Original.fd >= 0) {
    TLateCloser::Close(target->Original, LargeFile(target->Info));
  }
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

}  // namespace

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

void ReplaceReadFile(const TReadFile& file, std::string_view bytes) {
  if (file.TooLarge) throw std::logic_error("a file too large to be read was to be replaced");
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

namespace {

// A save made ready: the file to replace, open, and the new file beside it.
struct TAhead final : TPreparedReplace {
  Descriptor Original;
  struct stat Info;
  TTemporary Temp;
  ~TAhead() override { Ready().fetch_sub(1); }

  // How many are ready at once; each holds two descriptors.
  static std::atomic<int>& Ready() {
    static std::atomic<int> ready{0};
    return ready;
  }
  // At most a quarter of the descriptors the process may open, so that the
  // folders of a deep walk keep theirs.
  static int MostReady() {
    static const int most = [] {
      rlimit limit;
      if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 256;
      return int(std::min<rlim_t>(limit.rlim_cur / 8, 2048));
    }();
    return most;
  }
};

// The room left free on a disk by the saves made ready.
constexpr std::uint64_t kSpare = std::uint64_t(256) << 20;

std::unique_ptr<TAhead> Prepare(const TReadFile& file, std::string_view bytes) {
  if (file.TooLarge || !gUnnamedFilesWork) return nullptr;
  // A file size limit fails the write instead of ending the process.
  posix::InstallSignalHandlers();
  if (TAhead::Ready().fetch_add(1) >= TAhead::MostReady()) {
    TAhead::Ready().fetch_sub(1);
    return nullptr;
  }
  std::unique_ptr<TAhead> ahead;
  try {
    ahead = std::make_unique<TAhead>();
  } catch (const std::bad_alloc&) {
    TAhead::Ready().fetch_sub(1);
    return nullptr;
  }
  const int folder = Handle(*file.Folder);
  const std::string name = Utf8(file.Name);
  ahead->Original =
      Descriptor(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (ahead->Original.fd < 0 || fstat(ahead->Original.fd, &ahead->Info) != 0) return nullptr;
  // What a new file cannot replace is written into at its turn.
  if (!S_ISREG(ahead->Info.st_mode) || ahead->Info.st_nlink > 1 ||
      StampOf(ahead->Info) != file.Stamp) {
    return nullptr;
  }
  // The saves made ready never take the room the saves at their turn need
  // on a disk that is nearly full.
  struct statvfs disk;
  if (fstatvfs(folder, &disk) != 0 ||
      std::uint64_t(disk.f_bavail) * disk.f_frsize < 4 * std::uint64_t(bytes.size()) + kSpare) {
    return nullptr;
  }
  // Unnamed only: a named file would be seen before the file's turn.
  ahead->Temp.Folder = folder;
  ahead->Temp.File = Descriptor(openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (ahead->Temp.File.fd < 0 || WriteAll(ahead->Temp.File.fd, bytes, 0) != 0 ||
      !CarryIdentity(ahead->Original.fd, ahead->Info, ahead->Temp.File.fd)) {
    return nullptr;
  }
  return ahead;
}

}  // namespace

std::unique_ptr<TPreparedReplace> PrepareReplace(const TReadFile& file, std::string_view bytes) {
  return Prepare(file, bytes);
}

bool ReplacePrepared(TPreparedReplace& prepared, const TReadFile& file) {
  auto& ahead = static_cast<TAhead&>(prepared);
  const String shown = file.Folder->Path() + file.Name;
  const std::string name = Utf8(file.Name);
  const int folder = Handle(*file.Folder);
  // Named for an instant before the rename: the handlers remove it then.
  posix::InstallSignalHandlers();
  CallSaveHook(TSaveStep::Prepared, shown);
  const TTarget target{*file.Folder,
                       name,
                       ahead.Original,
                       ahead.Info,
                       &file.Stamp,
                       shown,
                       file.Kept ? &*file.Kept : nullptr};
  if (!target.StillAsRead(folder)) throw EFileChanged(shown);
  if (const int error = ahead.Temp.GiveName()) {
    if (error != ENOLINK) RaiseCreateError(shown, error);
    gUnnamedFilesWork = false;
    return false;
  }
  int renamed = renameat(folder, ahead.Temp.Name.c_str(), folder, name.c_str());
  if (renamed != 0 && errno == EBUSY) {
    // Some network shares will not replace a file that is open.
    ahead.Original.Close();
    renamed = renameat(folder, ahead.Temp.Name.c_str(), folder, name.c_str());
  }
  if (renamed != 0) RaiseCreateError(shown, errno);
  // Neither close need wait for the page's turn.
  TLateCloser::Close(ahead.Temp.File, false);
  ahead.Temp.Done();
  if (ahead.Original.fd >= 0) TLateCloser::Close(ahead.Original, LargeFile(ahead.Info));
  return true;
}

std::string PreparedBytes(const TPreparedReplace& prepared, const TReadFile& file) {
  const auto& ahead = static_cast<const TAhead&>(prepared);
  const String shown = file.Folder->Path() + file.Name;
  std::string bytes;
  struct stat info;
  if (fstat(ahead.Temp.File.fd, &info) != 0) posix::RaiseOpenError(shown, errno);
  bytes.resize(size_t(info.st_size));
  size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n =
        pread(ahead.Temp.File.fd, bytes.data() + filled, bytes.size() - filled, off_t(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) posix::RaiseOpenError(shown, errno);
    if (n == 0) posix::RaiseOpenError(shown, EIO);
    filled += size_t(n);
  }
  return bytes;
}

void WriteFileAtomic(std::u16string_view fileName, std::string_view bytes) {
  int error = 0;
  const TFolderRef folder = TFolderAccess::OpenPath(ExtractFilePath(fileName), error);
  if (!folder) RaiseCreateError(fileName, error);
  folder->WriteFile(ExtractFileName(fileName), bytes);
}

}  // namespace rtl
