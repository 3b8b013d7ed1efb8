// floor_copy: the least any tool must do to rewrite a site in place, the floor
// metaclear is measured against. It walks the current folder like the tool
// (files matching the pattern, then every subfolder, hidden ones included),
// reads each file in one call, writes it to a temporary file beside it and
// renames that over the original.
//
//   cd site && floor_copy ['*.htm*']
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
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

void Rewrite(const std::string& folder, const std::string& path, std::string& bytes) {
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (in < 0 || fstat(in, &info) != 0) Fail(path);
  bytes.resize(std::size_t(info.st_size));
  if (read(in, bytes.data(), bytes.size()) != ssize_t(bytes.size())) Fail(path);
  close(in);

  std::string temp = folder + ".floor-XXXXXX";
  const int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) Fail(temp);
  if (write(out, bytes.data(), bytes.size()) != ssize_t(bytes.size())) Fail(temp);
  if (fchmod(out, info.st_mode & 07777) != 0 || close(out) != 0) Fail(temp);
  if (rename(temp.c_str(), path.c_str()) != 0) Fail(path);
}

// folder ends with '/'. A folder's listing is read whole before its files are
// rewritten, so the temporary files never show up in it.
void Walk(const std::string& folder, const char* pattern, std::string& bytes, long& count) {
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
  for (const std::string& name : files) Rewrite(folder, folder + name, bytes);
  count += long(files.size());
  for (const std::string& name : folders) Walk(folder + name + "/", pattern, bytes, count);
}

}  // namespace

int main(int argc, char** argv) {
  const char* pattern = argc > 1 ? argv[1] : "*.htm*";
  std::string bytes;
  long count = 0;
  Walk("", pattern, bytes, count);
  std::printf("%ld files rewritten\n", count);
  return 0;
}
