#include "rtl/ErrorFile.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "rtl/FileSystem.h"
#include "rtl/Folder.h"
#include "rtl/Paths.h"
#include "rtl/Process.h"
#include "rtl/TextFile.h"

namespace rtl {

namespace {

// The folder the state folder of a tool lies in: a path that ends with "/",
// and the folders below it on the way, which the tool makes for itself.
struct TStateBase {
  String Path;  // empty when the user has no home
  std::vector<String> Below;
  bool MadeWhenMissing = false;  // XDG_STATE_HOME is; a home folder is not
};

// An environment variable that holds an absolute path; empty otherwise. A
// relative one would depend on the folder the tool is started in.
String AbsolutePathFrom(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || value[0] != '/') return String();
  return Utf8ToString(value);
}

String HomeFromUserDatabase() {
  std::vector<char> buffer(16384);
  struct passwd entry;
  struct passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return String();
  }
  return Utf8ToString(found->pw_dir);
}

TStateBase StateBase() {
  String state = AbsolutePathFrom("XDG_STATE_HOME");
  if (!state.empty()) return {IncludeTrailingPathDelimiter(state), {}, true};
  String home = AbsolutePathFrom("HOME");
  if (home.empty()) home = HomeFromUserDatabase();
  if (home.empty()) return {};
  return {IncludeTrailingPathDelimiter(home), {u".local", u"state"}, false};
}

// The folder at path, an absolute path from the environment, reached from
// the root a folder at a time, so that every link on the way is followed only
// under the rule of TFolder::ReadFile: another user's link there could lead
// the error file anywhere. The folders missing on the way are made when Make.
TFolderRef OpenOnTheWay(const String& path, bool Make) {
  const String full = ExpandFileName(path);
  TFolderRef folder = TFolder::Open(String(1, kPathDelim));
  for (std::size_t at = 0; at < full.size();) {
    std::size_t end = full.find(kPathDelim, at);
    if (end == String::npos) end = full.size();
    const String name = full.substr(at, end - at);
    at = end + 1;
    if (name.empty()) continue;
    folder = Make ? folder->MakeFolder(name) : folder->FollowFolder(name);
  }
  return folder;
}

}  // namespace

String DefaultErrorFile(std::u16string_view tool) {
  const TStateBase base = StateBase();
  if (base.Path.empty()) return ChangeFileExt(ExeFileName(), u".err");
  String name = base.Path;
  for (const String& folder : base.Below) name += folder + kPathDelim;
  return name + String(tool) + kPathDelim + String(tool) + u".err";
}

void WriteDefaultErrorFile(std::u16string_view tool, std::string_view bytes) {
  const TStateBase base = StateBase();
  if (base.Path.empty()) {
    WriteFileAtomic(DefaultErrorFile(tool), bytes);
    return;
  }
  TFolderRef folder = OpenOnTheWay(base.Path, base.MadeWhenMissing);
  for (const String& below : base.Below) folder = folder->MakeFolder(below);
  folder->MakeFolder(tool)->WriteFile(String(tool) + u".err", bytes);
}

}  // namespace rtl
