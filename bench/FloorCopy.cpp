// floor_copy: the least any tool must do to rewrite a site in place, the floor
// metaclear is measured against. It walks the current folder like the tool
// (files matching the pattern, then every subfolder, hidden ones included),
// reads each file in one call, writes it to a temporary file beside it and
// renames that over the original.
//
// With --parallel it works the way the tool does: the whole tree is listed
// first, two threads rewrite the files, and the replaced file is held open
// across the rename and closed on a third thread, so that freeing its blocks
// is not waited for. That is the least a tool working like metaclear must do.
// With --threads N it does the same on N threads (0: one for every core),
// each taking runs of files from the list in turn: the least a tool that
// uses the whole machine must do.
//
//   cd site && floor_copy [--parallel | --threads N] ['*.htm*']
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// "*" any run, "?" one character, ASCII letters without regard to case.
bool Matches(const char* name, const char* pattern) {
  if (*pattern == '\0') return *name == '\0';
  if (*pattern == '*') return Matches(name, pattern + 1) || (*name && Matches(name + 1, pattern));
  if (*name == '\0') return false;
  if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                             std::tolower(static_cast<unsigned char>(*name))) {
    return false;
  }
  return Matches(name + 1, pattern + 1);
}

[[noreturn]] void Fail(const std::string& what) {
  std::perror(what.c_str());
  std::exit(1);
}

// Closes the replaced files beside the work.
class TCloser {
public:
  TCloser() {
    std::thread([this] {
      std::unique_lock<std::mutex> lock(fMutex);
      for (;;) {
        fWake.wait(lock, [this] { return !fWaiting.empty(); });
        const int descriptor = fWaiting.front();
        fWaiting.pop_front();
        lock.unlock();
        close(descriptor);
        lock.lock();
      }
    }).detach();
  }
  // With many still to close, the caller closes its own, as the tool does,
  // so that a large folder does not run out of descriptors.
  void Close(int descriptor) {
    {
      std::lock_guard<std::mutex> lock(fMutex);
      if (fWaiting.size() >= kMostWaiting) {
        close(descriptor);
        return;
      }
      fWaiting.push_back(descriptor);
    }
    fWake.notify_one();
  }

private:
  static constexpr std::size_t kMostWaiting = 16;
  std::mutex fMutex;
  std::condition_variable fWake;
  std::deque<int> fWaiting;
};

// Never destroyed: the detached thread uses it until the process ends.
TCloser* gCloser = nullptr;

void Rewrite(const std::string& folder, const std::string& path, std::string& bytes) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0) Fail(path);
  bytes.resize(std::size_t(info.st_size));
  if (read(in, bytes.data(), bytes.size()) != ssize_t(bytes.size())) Fail(path);
  if (!gCloser) close(in);

  std::string temp = folder + ".floor-XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) Fail(temp);
  if (write(out, bytes.data(), bytes.size()) != ssize_t(bytes.size())) Fail(temp);
  if (fchmod(out, info.st_mode & 07777) != 0 || close(out) != 0) Fail(temp);
  if (rename(temp.c_str(), path.c_str()) != 0) Fail(path);
  if (gCloser) gCloser->Close(in);
}

struct TJob {
  std::string Folder, Path;
};

// folder ends with '/'. A folder's listing is read whole before its files are
// rewritten, so the temporary files never show up in it.
// With jobs, the files are listed there instead of being rewritten at once.
void Walk(const std::string& folder, const char* pattern, std::string& bytes, long& count,
          std::vector<TJob>* jobs) {
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) Fail(folder);
  std::vector<std::string> files, folders;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info;
      if (lstat((folder + name).c_str(), &info) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR)
      folders.push_back(name);
    else if (type == DT_REG && Matches(name.c_str(), pattern))
      files.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : files) {
    if (jobs)
      jobs->push_back({folder, folder + name});
    else
      Rewrite(folder, folder + name, bytes);
  }
  count += long(files.size());
  for (const std::string& name : folders) Walk(folder + name + "/", pattern, bytes, count, jobs);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 1;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--parallel") == 0) {
    threads = 2;
    first = 2;
  } else if (argc > 2 && std::strcmp(argv[1], "--threads") == 0) {
    threads = unsigned(std::atoi(argv[2]));
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    first = 3;
  }
  const bool parallel = threads > 1;
  const char* pattern = argc > first ? argv[first] : "*.htm*";
  std::string bytes;
  long count = 0;
  if (!parallel) {
    Walk("", pattern, bytes, count, nullptr);
  } else {
    gCloser = new TCloser;
    std::vector<TJob> jobs;
    Walk("", pattern, bytes, count, &jobs);
    // Runs of files, so that the threads do not meet at every file; one file
    // at a time where they are as few as with --parallel.
    const std::size_t run = threads > 2 ? 16 : 1;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      std::string own;
      for (std::size_t start; (start = next.fetch_add(run)) < jobs.size();) {
        for (std::size_t i = start; i < std::min(start + run, jobs.size()); ++i) {
          Rewrite(jobs[i].Folder, jobs[i].Path, own);
        }
      }
    };
    std::vector<std::thread> others;
    for (unsigned k = 1; k < threads; ++k) others.emplace_back(work);
    work();
    for (std::thread& other : others) other.join();
  }
  std::printf("%ld files rewritten\n", count);
  return 0;
}
