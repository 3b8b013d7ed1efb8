/*
 * Runs the file and folder layer against real files: a save either puts the new bytes in place or
 * raises and leaves the file as it was, or as another program made it, with no temporary file of
 * its own behind. Most save tests open a folder, keep the TReadFile that ReadFile returns and hand
 * it to ReplaceReadFile, which refuses when the file is no longer the one that was read. The save
 * hook runs when the new bytes are written but not yet in place, and tests use that gap to
 * interfere or to look around. It is set apart from the save itself and stays until cleared, so
 * SaveHook ties it to a scope.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <functional>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Folder.h"
#include "rtl/TextFile.h"
#include "tests/rtl/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Both character types have 16 bits on Windows, so only the pointer type changes. The pointer is
// good only as long as the string: in Wide(Name(...)) the temporary lasts until the call is over,
// so the result must not be stored.
LPCWSTR Wide(const rtl::String& s) {
  return reinterpret_cast<LPCWSTR>(s.c_str());
}

// Wine's ntdll.dll exports this function, that of Windows does not. Needed where the two differ:
// the attributes after ReplaceFileW and the exit code after Ctrl+C.
bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// Sets the save hook for one test.
struct SaveHook {
  // Hooks here capture locals by reference, so declare the SaveHook after them; it is then
  // destroyed first.
  explicit SaveHook(std::function<void(rtl::TSaveStep, std::u16string_view)> hook) {
    rtl::SetSaveHook(std::move(hook));
  }
  // Also runs when a failed ASSERT or an exception leaves the scope, so no later save calls a hook
  // whose locals are gone.
  ~SaveHook() { rtl::SetSaveHook(nullptr); }
};

}  // namespace

class RtlFilesWin32 : public ScratchFolder {
protected:
  rtl::TFolderRef Open() const { return rtl::TFolder::Open(Folder()); }
  // Names in the folder that a save made.
  std::vector<std::string> Temporaries() const {
    std::vector<std::string> found;
    // Names() reads the directory itself; FindFiles would leave out the very names wanted here.
    for (const std::string& name : Names()) {
      if (rtl::IsTemporaryName(rtl::Utf8ToString(name))) found.push_back(name);
    }
    return found;
  }
};

TEST_F(RtlFilesWin32, ReadOnlyTargetRaisesTheCreateErrorUntilMadeNormal) {
  Write("a.htm", "alt");
  // Windows turns the missing write permission into the file's read-only attribute.
  fs::permissions(Path("a.htm"), fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_THROW(rtl::WriteFileAtomic(Name("a.htm"), "neu"), rtl::EFCreateError);
  EXPECT_EQ(Read("a.htm"), "alt");
  EXPECT_TRUE(rtl::SetFileAttributesNormal(Name("a.htm")));
  // The same save as before now goes through, which shows that the attribute alone stood in its
  // way.
  rtl::WriteFileAtomic(Name("a.htm"), "neu");
  EXPECT_EQ(Read("a.htm"), "neu");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.htm"});
}

TEST_F(RtlFilesWin32, LockedTargetRaisesTheCreateErrorBeforeAnythingIsWritten) {
  Write("a.htm", "alt");
  auto folder = Open();
  std::string bytes;
  const rtl::TReadFile read = folder->ReadFile(u"a.htm", bytes);
  // Share mode 0 keeps everyone else from opening the file while this handle is open, as another
  // program might. The read above has to come first for the same reason.
  HANDLE lock = CreateFileW(Wide(Name("a.htm")), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);
  EXPECT_THROW(rtl::ReplaceReadFile(read, "neu"), rtl::EFCreateError);
  EXPECT_THROW(rtl::WriteFileAtomic(Name("a.htm"), "neu"), rtl::EFCreateError);
  // Closed before Read, which could not open the file otherwise.
  CloseHandle(lock);
  EXPECT_EQ(Read("a.htm"), "alt");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.htm"});
}

TEST_F(RtlFilesWin32, UnchangedFileIsReplacedAndKeepsItsAttributes) {
  Write("a.htm", "alt");
  // A newly made file is not hidden, so finding the attribute after the save shows that it came
  // from the old one.
  ASSERT_TRUE(SetFileAttributesW(Wide(Name("a.htm")), FILE_ATTRIBUTE_HIDDEN));
  auto folder = Open();
  std::string bytes;
  const rtl::TReadFile read = folder->ReadFile(u"a.htm", bytes);
  EXPECT_EQ(bytes, "alt");
  EXPECT_EQ(read.Folder, folder);
  EXPECT_EQ(read.Name, u"a.htm");
  EXPECT_EQ(read.Stamp.Size, 3);
  std::vector<rtl::String> hooked;
  {
    SaveHook hook([&](rtl::TSaveStep step, std::u16string_view name) {
      EXPECT_EQ(step, rtl::TSaveStep::Prepared);
      hooked.emplace_back(name);
    });
    rtl::ReplaceReadFile(read, "neu und länger");
  }
  // One call, with the full path of the target and not that of the temporary file.
  EXPECT_EQ(hooked, std::vector<rtl::String>{Name("a.htm")});
  EXPECT_EQ(Read("a.htm"), "neu und länger");
  // ReplaceFileW carries the attributes over, a plain rename would not; Wine's
  // ReplaceFileW only renames.
  if (!UnderWine()) {
    EXPECT_TRUE(GetFileAttributesW(Wide(Name("a.htm"))) & FILE_ATTRIBUTE_HIDDEN);
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"a.htm"});
}

TEST_F(RtlFilesWin32, FileChangedBetweenReadAndReplaceIsLeftAsTheOtherProgramMadeIt) {
  // A row is one way in which the file changes after it was read. Each must end in EFileChanged,
  // with the file as the change left it.
  struct Case {
    const char* what;
    const char* folder;  // where the file is, below the scratch folder
    bool duringSave;     // at the hook, else before the save starts
    std::function<void()> change;
    const char* contents;  // null: the file is gone
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"appended to",
       "",
       true,
       [this] { std::ofstream(Path("a.htm"), std::ios::app) << "+"; },
       "alt+",
       {"a.htm"}},
      {"rewritten with the same size",
       "",
       true,
       [this] {
         // Its write time then set a second later, so that no tick of the
         // file system's clock can hide the change.
         HANDLE a =
             CreateFileW(Wide(Name("a.htm")), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         FILETIME written;
         EXPECT_TRUE(GetFileTime(a, nullptr, nullptr, &written));
         DWORD count = 0;
         EXPECT_TRUE(::WriteFile(a, "ALT", 3, &count, nullptr));
         // A FILETIME is two 32-bit halves. The sum is made in 64 bits and split again, as adding
         // to the low half alone would lose a carry.
         ULARGE_INTEGER later{{written.dwLowDateTime, written.dwHighDateTime}};
         later.QuadPart += 10000000;  // one second in 100 ns
         written = {later.LowPart, later.HighPart};
         EXPECT_TRUE(SetFileTime(a, nullptr, nullptr, &written));
         CloseHandle(a);
       },
       "ALT",
       {"a.htm"}},
      {"replaced by a file of the same size and time",
       "",
       true,
       [this] {
         // "ALT" has 3 bytes like "alt", and b.htm gets the write time of a.htm before it takes
         // its name. Size and time then match, and it is the identity of the file that differs.
         Write("b.htm", "ALT");
         HANDLE a = CreateFileW(Wide(Name("a.htm")), FILE_READ_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
         HANDLE b = CreateFileW(Wide(Name("b.htm")), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                OPEN_EXISTING, 0, nullptr);
         FILETIME written;
         EXPECT_TRUE(GetFileTime(a, nullptr, nullptr, &written));
         EXPECT_TRUE(SetFileTime(b, nullptr, nullptr, &written));
         CloseHandle(a);
         CloseHandle(b);
         EXPECT_TRUE(
             MoveFileExW(Wide(Name("b.htm")), Wide(Name("a.htm")), MOVEFILE_REPLACE_EXISTING));
       },
       "ALT",
       {"a.htm"}},
      {"deleted", "", true, [this] { fs::remove(Path("a.htm")); }, nullptr, {}},
      {"deleted before the save", "", false, [this] { fs::remove(Path("a.htm")); }, nullptr, {}},
      {"removed with its folder before the save",
       "unter",
       false,
       [this] { fs::remove_all(Path("unter")); },
       nullptr,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows share one scratch folder. Emptied first, it holds at the end just what the row
    // left, so comparing Names() also finds a forgotten temporary file.
    for (const std::string& name : Names()) fs::remove_all(Path(name));
    const std::string file = *c.folder ? std::string(c.folder) + "/a.htm" : "a.htm";
    if (*c.folder) fs::create_directory(Path(c.folder));
    Write(file, "alt");
    // For an empty c.folder this is the scratch folder with a delimiter at its end, for "unter" a
    // path without one; Open takes both.
    auto folder = rtl::TFolder::Open(Name(c.folder));
    std::string bytes;
    const rtl::TReadFile read = folder->ReadFile(u"a.htm", bytes);
    // Without this flag, a save that raised before it reached the hook would pass although nothing
    // had been changed.
    bool changed = false;
    SaveHook hook([&](rtl::TSaveStep, std::u16string_view) {
      // In these rows the change is already made, so the hook has nothing to do if the save gets
      // this far.
      if (!c.duringSave) return;
      EXPECT_EQ(Temporaries().size(), 1u);  // the new bytes wait beside the file
      c.change();
      changed = true;
    });
    if (!c.duringSave) {
      c.change();
      changed = true;
    }
    EXPECT_THROW(rtl::ReplaceReadFile(read, "neu"), rtl::EFileChanged);
    EXPECT_TRUE(changed);
    if (c.contents) {
      EXPECT_EQ(Read(file), c.contents);
    } else {
      EXPECT_FALSE(fs::exists(Path(file)));
    }
    EXPECT_EQ(Names(), c.names);
  }
}

TEST_F(RtlFilesWin32, FindFilesNeverYieldsTheTemporaryFilesOfASave) {
  // Sets what temporary names start with, so that the files below can match it or just miss it.
  rtl::SetTemporaryPrefix(u".probe-");
  Write("a.htm", "alt");
  Write(".probe-12-3.tmp", "übrig");  // left by a run that was killed
  Write("b.probe-1-2.tmp", "x");      // only a name alike
  auto folder = Open();
  auto found = [&](std::vector<rtl::TSearchEntry> entries) {
    std::vector<rtl::String> names;
    for (const auto& entry : entries) names.push_back(entry.Name);
    // The order in which a folder yields its entries is nothing to rely on.
    std::sort(names.begin(), names.end());
    return names;
  };
  EXPECT_EQ(found(folder->FindFiles(u"*.*")),
            (std::vector<rtl::String>{u"a.htm", u"b.probe-1-2.tmp"}));
  std::string bytes;
  const rtl::TReadFile read = folder->ReadFile(u"a.htm", bytes);
  std::vector<rtl::String> duringSave, listed;
  {
    SaveHook hook([&](rtl::TSaveStep, std::u16string_view) {
      duringSave = found(folder->FindFiles(u"*"));
      // List leaves temporary names in. That they turn up here proves that they existed while
      // FindFiles passed over them.
      for (const auto& entry : folder->List()) {
        if (rtl::IsTemporaryName(entry.Name)) listed.push_back(entry.Name);
      }
    });
    rtl::ReplaceReadFile(read, "neu");
  }
  EXPECT_EQ(listed.size(), 2u);  // the save's own and the one left over
  EXPECT_EQ(duringSave, (std::vector<rtl::String>{u"a.htm", u"b.probe-1-2.tmp"}));
  // The save clears away its own temporary file, but not the one left by another run.
  EXPECT_EQ(Names(), (std::vector<std::string>{".probe-12-3.tmp", "a.htm", "b.probe-1-2.tmp"}));
}

TEST_F(RtlFilesWin32, OpenFolderTellsFoldersFilesAndMissingNamesApart) {
  fs::create_directory(Path("unter"));
  Write("a.htm", "x");
  auto folder = Open();
  EXPECT_EQ(folder->Path(), Folder());

  auto sub = folder->OpenFolder(u"unter");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->Path(), Folder() + u"unter\\");
  // Reached through its parent or by its full path, a folder has the same identity.
  EXPECT_EQ(sub->Identity(), rtl::TFolder::Open(Name("unter"))->Identity());
  EXPECT_NE(sub->Identity(), folder->Identity());

  // A name that exists but is no folder gives null, while a missing one raises, so a caller can
  // tell the two apart.
  EXPECT_EQ(folder->OpenFolder(u"a.htm"), nullptr);
  try {
    folder->OpenFolder(u"fehlt");
    FAIL() << "no exception";
  } catch (const rtl::EFOpenError& error) {
    const rtl::String start = u"Datei " + Folder() + u"fehlt\\ kann nicht geöffnet werden. ";
    // Compares only the start, leaving open the reason that follows it.
    EXPECT_EQ(error.Message().substr(0, start.size()), start);
  }
  EXPECT_THROW(rtl::TFolder::Open(Name("fehlt") + u"\\"), rtl::EFOpenError);
  // Unlike OpenFolder, Open raises for a file too.
  EXPECT_THROW(rtl::TFolder::Open(Name("a.htm") + u"\\"), rtl::EFOpenError);
}

TEST_F(RtlFilesWin32, EmptyPathIsTheCurrentFolder) {
  wchar_t current[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, current), 0u);
  auto folder = rtl::TFolder::Open(u"");
  // The path stays empty as given and is not expanded; the identity shows which folder it is.
  EXPECT_EQ(folder->Path(), u"");
  EXPECT_EQ(folder->Identity(),
            rtl::TFolder::Open(reinterpret_cast<const char16_t*>(current))->Identity());
}

TEST_F(RtlFilesWin32, FolderThatVanishedCannotBeRead) {
  fs::create_directory(Path("unter"));
  Write("unter/a.htm", "x");
  auto sub = Open()->OpenFolder(u"unter");
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->FindFiles(u"*.htm").size(), 1u);
  // No match is an empty result, not an error.
  EXPECT_TRUE(sub->FindFiles(u"*.xyz").empty());
  fs::remove_all(Path("unter"));
  // The folder object outlives its folder. Reading it must raise now, or a vanished folder would
  // pass for an empty one.
  EXPECT_THROW(sub->FindFiles(u"*.htm"), rtl::EFOpenError);
  EXPECT_THROW(sub->List(), rtl::EFOpenError);
}

TEST_F(RtlFilesWin32, PatternNoNameCanMatchFindsNothing) {
  Write("a.htm", "x");
  auto folder = Open();
  // Windows calls these invalid names; the folder itself is readable.
  for (std::u16string_view pattern : {u"a|b", u"a:b", u"a\"b", u""}) {
    // Such a pattern must give the empty result of a search without matches, not the EFOpenError
    // of a folder that cannot be read.
    EXPECT_TRUE(folder->FindFiles(pattern).empty()) << rtl::StringToUtf8(pattern);
  }
}

// A name with a way through another folder reads the same file.
TEST_F(RtlFilesWin32, TheStampOfAReadFollowsNamesToTheSameFile) {
  fs::create_directory(Path("unter"));
  Write("a.htm", "x");
  Write("b.htm", "x");
  auto folder = Open();
  std::string bytes;
  // Device and index together name the file itself, whatever way led to it. Contents play no part:
  // a.htm and b.htm both hold "x" and must still differ.
  auto identity = [&](std::u16string_view name) {
    const rtl::TFileStamp stamp = folder->ReadFile(name, bytes).Stamp;
    return rtl::TFolderIdentity{stamp.Device, stamp.Index};
  };
  EXPECT_EQ(identity(u"a.htm"), identity(u"unter\\..\\a.htm"));
  EXPECT_NE(identity(u"a.htm"), identity(u"b.htm"));
  EXPECT_THROW(folder->ReadFile(u"fehlt.htm", bytes), rtl::EFOpenError);
}

// The test starts itself again as a program that takes a console of its own
// and presses Ctrl+C on it in the middle of a save.
TEST(RtlFilesWin32Console, CtrlCDuringASaveLeavesNoTemporaryFile) {
  // Set only for the child. Finding it makes this same test body play the child's part, which
  // never gets to the code of the parent below.
  constexpr const char* kChild = "METACLEAR_CTRL_C_FOLDER";
  if (const char* path = std::getenv(kChild)) {
    auto folder = rtl::TFolder::Open(rtl::Utf8ToString(path));
    std::string bytes;
    const rtl::TReadFile read = folder->ReadFile(u"a.htm", bytes);
    rtl::SetSaveHook([&](rtl::TSaveStep, std::u16string_view) {
      // Tells the parent that the save got as far as the hook.
      std::ofstream(fs::path(path) / "bereit") << "x";
      // A console of its own, so that Ctrl+C reaches no other program (Wine
      // delivers Ctrl+C there, not Ctrl+Break).
      FreeConsole();
      // A process can have only one console, so this works only after FreeConsole.
      AllocConsole();
      // Group 0 means every process on this console, which is the child alone.
      GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      // The event is handled on a thread of its own. This one holds the save where it is until the
      // process ends.
      Sleep(INFINITE);
    });
    rtl::ReplaceReadFile(read, "neu");
    FAIL() << "the save went on";
  }

  const fs::path folder = fs::temp_directory_path() / "metaclear-ctrl-c";
  fs::remove_all(folder);
  fs::create_directories(folder);
  std::ofstream(folder / "a.htm") << "alt";
  wchar_t exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, exe, MAX_PATH), 0u);
  std::wstring command =
      L"\"" + std::wstring(exe) + L"\" --gtest_filter=RtlFilesWin32Console.CtrlCDuringASave*";
  // The child gets the environment as it stands when it is created, so the variable is set before
  // CreateProcessW and can be removed right after it.
  SetEnvironmentVariableA(kChild, (folder.string() + "\\").c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  // CreateProcessW may write to the command line, so it gets the string's own buffer and not a
  // constant.
  BOOL started = CreateProcessW(exe, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &startup, &child);
  SetEnvironmentVariableA(kChild, nullptr);
  ASSERT_TRUE(started) << GetLastError();
  // The child would sleep forever if Ctrl+C did not end it, so after 30 seconds it is ended by
  // force.
  if (WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
    TerminateProcess(child.hProcess, 1);
    ADD_FAILURE() << "Ctrl+C did not end the program";
  }
  DWORD status = 0;
  GetExitCodeProcess(child.hProcess, &status);
  // Wine's default handling ends the program with 0.
  EXPECT_EQ(status, UnderWine() ? 0 : DWORD(STATUS_CONTROL_C_EXIT));
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // With "bereit" there, the child did reach the hook, so its temporary file was made and then
  // removed.
  EXPECT_EQ(names, (std::vector<std::string>{"a.htm", "bereit"}));
  std::ifstream in(folder / "a.htm");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "alt");
  // Windows would not delete a.htm while the stream holds it open.
  in.close();
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}
