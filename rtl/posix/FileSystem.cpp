/*
 * Turns names into absolute paths by working on their text, and answers questions about folders,
 * files and disk size through the system. A relative name is joined to the working folder, asked
 * for anew on each call, so its result changes with that folder. The queries report failure in
 * their return value, and no state is kept between calls.
 */
#include "rtl/FileSystem.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtl/Paths.h"

namespace rtl {

namespace {

std::string CurrentDirectory() {
  std::string buffer(4096, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.c_str());
    if (errno != ERANGE) break;
    buffer.resize(buffer.size() * 2);
  }
  // The working folder was removed under us: the shell still knows its name,
  // and the folder test then reports it missing.
  const char* pwd = std::getenv("PWD");
  return (pwd != nullptr && pwd[0] == '/') ? std::string(pwd) : std::string("/");
}

}  // namespace

String ExpandFileName(std::u16string_view name) {
  std::string path = StringToUtf8(name);
  if (path.empty() || path[0] != '/') path = CurrentDirectory() + "/" + path;
  // Resolve "." and ".." by text; a trailing "/" survives, as it marks a folder.
  std::vector<std::string> parts;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (part == "..") {
      // At the root ".." has nothing to remove and is dropped, so "/../a" gives "/a".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(std::move(part));
    }
    start = slash + 1;
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  // "/a/b/.." gives "/a/": a name ending in a dot part means a folder, so it gets the "/" too. An
  // empty name gives the working folder with "/".
  const bool folder = path.back() == '/' || path.ends_with("/.") || path.ends_with("/..");
  if (result.empty() || folder) result += "/";
  return Utf8ToString(result);
}

String ExpandFileNameIn(std::u16string_view folder, std::u16string_view name) {
  if (!name.empty() && name[0] == u'/') return ExpandFileName(name);
  return ExpandFileName(IncludeTrailingPathDelimiter(ExpandFileName(folder)) + String(name));
}

bool DirectoryExists(std::u16string_view name) {
  struct stat info;
  if (stat(StringToUtf8(name).c_str(), &info) == 0) return S_ISDIR(info.st_mode);
  switch (errno) {
  case ENOENT:
  case ENOTDIR:
  case ENAMETOOLONG:
  case ENXIO:
  case ENODEV:
  case ELOOP:
  case EINVAL: return false;
  // Other errors, such as EACCES, do not prove the folder missing, so true here means only that it
  // may exist.
  default: return true;
  }
}

bool FileExists(std::u16string_view name) {
  struct stat info;
  // Unlike DirectoryExists, any error counts as absent; devices and FIFOs count as files.
  return stat(StringToUtf8(name).c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::int64_t DiskSize(std::u16string_view root) {
  struct statvfs info;
  if (statvfs(StringToUtf8(root).c_str(), &info) != 0) return -1;
  // f_blocks is counted in units of f_frsize, not f_bsize.
  return std::int64_t(info.f_blocks) * std::int64_t(info.f_frsize);
}

bool SetFileAttributesNormal(std::u16string_view) {
  return true;
}

}  // namespace rtl
