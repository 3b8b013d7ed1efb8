// Whole-file reading, the atomic save and folder listings of the POSIX build.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "rtl/Exceptions.h"
#include "rtl/FileSearch.h"
#include "rtl/FileSystem.h"
#include "rtl/TextFile.h"

namespace rtl {

namespace {

// Closes a descriptor on every way out.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

std::string Utf8(std::u16string_view s) {
  return StringToUtf8(s);
}

[[noreturn]] void RaiseCreateError(std::u16string_view fileName, int error) {
  throw EFCreateError(fileName, SysErrorMessage(error));
}

void SortByFileSystemOrder(std::vector<TSearchEntry>& entries) {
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
  entries = std::move(sorted);
}

// Reads a folder; keep decides for each name whether, and as what, it is taken.
template <typename Keep>
std::vector<TSearchEntry> ReadFolder(std::u16string_view folder, Keep keep) {
  std::vector<TSearchEntry> entries;
  std::string path = Utf8(folder);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.empty() ? "." : path.c_str()), closedir);
  if (!dir) return entries;
  while (dirent* entry = readdir(dir.get())) {
    TSearchEntry found;
    found.Name = Utf8ToString(entry->d_name);
    if (keep(path + entry->d_name, entry->d_type, found)) entries.push_back(std::move(found));
  }
  SortByFileSystemOrder(entries);
  return entries;
}

// The kind of a directory entry, following links; 0 when it cannot be had.
mode_t EntryType(const std::string& path, unsigned char type) {
  switch (type) {
  case DT_REG: return S_IFREG;
  case DT_DIR: return S_IFDIR;
  case DT_LNK:
  case DT_UNKNOWN: {
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & S_IFMT) : 0;
  }
  default: return S_IFIFO;  // FIFOs, sockets and devices are never files here
  }
}

// Closes the descriptors of replaced files on a thread of its own. A file's
// blocks are freed when its last descriptor closes, and where the disk is told
// at once which blocks are free, that waits for the disk. Inside rename it
// would wait under the folder's lock, holding up every file created or
// replaced there; here it waits beside the caller's work.
class TLateCloser {
public:
  static void Close(int fd) {
    // Never destroyed, so that it outlives every caller; descriptors still
    // waiting when the process ends are closed by the system.
    static TLateCloser* const closer = Start();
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

}  // namespace

void ReadFileBytes(std::u16string_view fileName, std::string& bytes) {
  std::string path = Utf8(fileName);
  auto fail = [&](int error) {
    throw EFOpenError(ExpandFileName(fileName), SysErrorMessage(error));
  };
  // Non-blocking, so that a FIFO given by name cannot stall the run.
  Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) fail(errno);
  struct stat info;
  if (fstat(file.fd, &info) != 0) fail(errno);
  if (S_ISDIR(info.st_mode)) fail(EISDIR);
  if (!S_ISREG(info.st_mode)) fail(EINVAL);
  // The size fstat gives is read in one call; a file that grew meanwhile is
  // read on into a growing buffer, so nothing is cut off.
  bytes.resize(size_t(info.st_size));
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      char probe[4096];
      ssize_t n = read(file.fd, probe, sizeof probe);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) fail(errno);
      if (n == 0) break;
      bytes.append(probe, size_t(n));
      filled += size_t(n);
      continue;
    }
    ssize_t n = read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) break;
    filled += size_t(n);
  }
  bytes.resize(filled);
}

void WriteFileAtomic(std::u16string_view fileName, std::string_view bytes) {
  std::string target = Utf8(fileName);
  struct stat info;
  const bool found = lstat(target.c_str(), &info) == 0;
  const bool resolvedLink = found && S_ISLNK(info.st_mode);
  if (resolvedLink) {
    // The link stays a link; the file it leads to is replaced.
    std::unique_ptr<char, void (*)(void*)> resolved(realpath(target.c_str(), nullptr), std::free);
    if (!resolved) RaiseCreateError(fileName, errno);
    target = resolved.get();
  }
  // Without a link, what lstat found is what stat would find.
  const bool exists = resolvedLink ? stat(target.c_str(), &info) == 0 : found;
  // Held open until the new file has taken its place, so that freeing its
  // blocks happens at its close and not inside rename.
  Descriptor old;
  if (exists) {
    if (!S_ISREG(info.st_mode)) RaiseCreateError(fileName, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    old.fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (old.fd < 0) RaiseCreateError(fileName, errno);
  } else if (errno != ENOENT) {
    RaiseCreateError(fileName, errno);
  }

  size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                     ".metaclear-XXXXXX";
  Descriptor file{mkostemp(temp.data(), O_CLOEXEC)};
  if (file.fd < 0) RaiseCreateError(fileName, errno);
  auto abandon = [&](int error) {
    close(file.fd);
    file.fd = -1;
    unlink(temp.c_str());
    throw EInOutError(error);
  };
  for (std::string_view rest = bytes; !rest.empty();) {
    ssize_t n = write(file.fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) abandon(errno);
    rest.remove_prefix(size_t(n));
  }
  if (exists) {
    if (fchmod(file.fd, info.st_mode & 07777) != 0) abandon(errno);
    // The process's identity does not change while the tool runs.
    static const uid_t user = geteuid();
    static const gid_t group = getegid();
    if (info.st_uid != user || info.st_gid != group) {
      [[maybe_unused]] int ignored = fchown(file.fd, info.st_uid, info.st_gid);
    }
  } else {
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(file.fd, 0666 & ~mask) != 0) abandon(errno);
  }
  int fd = file.fd;
  file.fd = -1;
  if (close(fd) != 0) {
    int error = errno;
    unlink(temp.c_str());
    throw EInOutError(error);
  }
  int renamed = rename(temp.c_str(), target.c_str());
  if (renamed != 0 && old.fd >= 0) {
    // Some network shares will not replace a file that is open.
    close(old.fd);
    old.fd = -1;
    renamed = rename(temp.c_str(), target.c_str());
  }
  if (renamed != 0) {
    int error = errno;
    unlink(temp.c_str());
    RaiseCreateError(fileName, error);
  }
  if (old.fd >= 0) {
    TLateCloser::Close(old.fd);
    old.fd = -1;
  }
}

std::vector<TSearchEntry> FindFiles(std::u16string_view folder, std::u16string_view pattern) {
  return ReadFolder(folder, [&](const std::string& path, unsigned char type, TSearchEntry& entry) {
    if (entry.Name == u"." || entry.Name == u"..") return false;
    if (!MatchesMask(entry.Name, pattern)) return false;
    return EntryType(path, type) == S_IFREG;
  });
}

std::vector<TSearchEntry> ListFolder(std::u16string_view folder) {
  return ReadFolder(folder, [](const std::string& path, unsigned char type, TSearchEntry& entry) {
    entry.IsFolder = EntryType(path, type) == S_IFDIR;
    return true;
  });
}

bool GetFolderIdentity(std::u16string_view folder, TFolderIdentity& identity) {
  struct stat info;
  std::string path = Utf8(folder);
  if (stat(path.empty() ? "." : path.c_str(), &info) != 0) return false;
  identity = TFolderIdentity{std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
  return true;
}

}  // namespace rtl
