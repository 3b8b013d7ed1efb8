// Folders, reads and saves of the POSIX build, tried as a hostile user and a
// careless neighbour would: links, swapped folders, other programs writing,
// signals, limits, and files that must stay the files they were.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "html/HTMLParser.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Folder.h"
#include "rtl/TextFile.h"
#include "tests/rtl/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kNobody = 65534;
// A file capability (revision 2: CAP_NET_BIND_SERVICE permitted).
constexpr std::string_view kCapability(
    "\x00\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00",
    20);
constexpr gid_t kNogroup = 65534;

// The bytes of an access ACL as the kernel keeps it in system.posix_acl_access.
std::string AclBytes(
    std::initializer_list<std::tuple<std::uint16_t, std::uint16_t, std::uint32_t>> entries) {
  auto put = [](std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xFF);
  };
  std::string blob;
  put(blob, 2, 4);  // version
  for (const auto& [tag, permissions, id] : entries) {
    put(blob, tag, 2);
    put(blob, permissions, 2);
    put(blob, id, 4);
  }
  return blob;
}
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10,
                        kOther = 0x20;
constexpr std::uint32_t kNoId = 0xFFFFFFFF;

std::optional<std::string> Attribute(const fs::path& path, const char* name) {
  char value[256];
  const ssize_t n = lgetxattr(path.c_str(), name, value, sizeof value);
  if (n < 0) return std::nullopt;
  return std::string(value, size_t(n));
}

// Runs body in a child process with the identity of nobody (the same calls
// setpriv makes), and gives its exit status; -1 when it did not exit.
int AsNobody(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    int status = 99;
    if (setgroups(0, nullptr) == 0 && setresgid(kNogroup, kNogroup, kNogroup) == 0 &&
        setresuid(kNobody, kNobody, kNobody) == 0) {
      status = body();
    }
    _exit(status);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// What a save in a child ended with, as its exit status.
enum : int { kSaved = 0, kCreateError = 1, kChanged = 2, kInOutError = 3, kOpenError = 4 };
int Outcome(const std::function<void()>& save) {
  try {
    save();
    return kSaved;
  } catch (const rtl::EFCreateError&) {
    return kCreateError;
  } catch (const rtl::EFileChanged&) {
    return kChanged;
  } catch (const rtl::EInOutError&) {
    return kInOutError;
  } catch (const rtl::EFOpenError&) {
    return kOpenError;
  } catch (...) {
    return 98;
  }
}

}  // namespace

class RtlFilesPosix : public ScratchFolder {
protected:
  std::vector<rtl::String> Found(std::u16string_view pattern) const {
    std::vector<rtl::String> names;
    for (const auto& entry : rtl::TFolder::Open(Folder())->FindFiles(pattern)) {
      names.push_back(entry.Name);
    }
    return names;
  }
  struct stat Info(const std::string& name) const {
    struct stat info = {};
    EXPECT_EQ(lstat(Path(name).c_str(), &info), 0) << name;
    return info;
  }
  mode_t Mode(const std::string& name) const { return Info(name).st_mode & 07777; }
  // Reads name (in the scratch folder) and replaces it by bytes.
  void ReadAndReplace(const std::string& name, std::string_view bytes) const {
    std::string read;
    const rtl::TReadFile file =
        rtl::TFolder::Open(Folder())->ReadFile(rtl::Utf8ToString(name), read);
    rtl::ReplaceReadFile(file, bytes);
  }
  void TearDown() override {
    rtl::SetSaveHook(nullptr);
    rtl::SetReadHook(nullptr);
    ScratchFolder::TearDown();
  }
};

// Another program changes the length of a page after its size was taken,
// before its bytes are read: what is read is the whole page as it is then,
// not the size taken, and a save of it is refused.
TEST_F(RtlFilesPosix, APageThatChangesItsLengthWhileItIsReadIsReadWhole) {
  const struct {
    const char* what;
    std::string meanwhile;
  } cases[] = {
      {"one byte more", "alt!"},
      {"more than a probe", "alt" + std::string(5000, '!')},
      {"shorter", "al"},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write("a.htm", "alt");
    rtl::SetReadHook([&](std::u16string_view name) {
      EXPECT_EQ(name, Name("a.htm"));
      // Written into the open file, as an editor that saves in place does.
      std::ofstream(Path("a.htm"),
                    std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc)
          << c.meanwhile;
    });
    std::string bytes;
    const rtl::TReadFile file = rtl::TFolder::Open(Folder())->ReadFile(u"a.htm", bytes);
    rtl::SetReadHook(nullptr);
    EXPECT_EQ(bytes.size(), c.meanwhile.size());
    EXPECT_TRUE(bytes == c.meanwhile);
    EXPECT_FALSE(rtl::IsAsRead(file));
    EXPECT_THROW(rtl::ReplaceReadFile(file, "neu"), rtl::EFileChanged);
    EXPECT_TRUE(Read("a.htm") == c.meanwhile);
  }
}

TEST_F(RtlFilesPosix, NamesComeInUpperCaseOrderTiesByBytes) {
  for (const char* name : {"b.htm", "a.htm", "A.htm", "_.htm", "ä.htm", "Z.htm", ".h.htm"}) {
    Write(name, "x");
  }
  EXPECT_EQ(Found(u"*.htm"), (std::vector<rtl::String>{u".h.htm", u"A.htm", u"a.htm", u"b.htm",
                                                       u"Z.htm", u"_.htm", u"ä.htm"}));
}

TEST_F(RtlFilesPosix, SpecialFilesAreNeverYielded) {
  Write("echt.htm", "x");
  ASSERT_EQ(mkfifo(Path("fifo.htm").c_str(), 0600), 0);
  fs::create_symlink("echt.htm", Path("link.htm"));
  fs::create_symlink("fehlt.htm", Path("kaputt.htm"));
  fs::create_directory(Path("ordner.htm"));
  EXPECT_EQ(Found(u"*.htm"), (std::vector<rtl::String>{u"echt.htm", u"link.htm"}));
  // Given by name, a FIFO is refused at once instead of blocking the reader.
  EXPECT_THROW(rtl::ReadFileBytes(Name("fifo.htm")), rtl::EFOpenError);
}

// A walk that entered links to folders could leave the tree it was given.
TEST_F(RtlFilesPosix, LinksToFoldersAreNoFolders) {
  fs::create_directory(Path("unter"));
  fs::create_directory_symlink("unter", Path("verweis"));
  fs::create_directory_symlink("/", Path("wurzel"));
  const rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
  std::vector<rtl::String> folders;
  for (const auto& entry : folder->List()) {
    if (entry.IsFolder) folders.push_back(entry.Name);
  }
  EXPECT_EQ(folders, (std::vector<rtl::String>{u".", u"..", u"unter"}));
  EXPECT_NE(folder->OpenFolder(u"unter"), nullptr);
  EXPECT_EQ(folder->OpenFolder(u"verweis"), nullptr);
  EXPECT_EQ(folder->OpenFolder(u"wurzel"), nullptr);
}

TEST_F(RtlFilesPosix, AFolderThatCannotBeReadFailsItsListing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  fs::create_directory(Path("zu"));
  Write("zu/a.htm", "x");
  chmod(Path("zu").c_str(), 0);
  const int status = AsNobody([&] {
    const rtl::TFolderRef top = rtl::TFolder::Open(Folder());
    // Entered by name it can be; read it cannot.
    const rtl::TFolderRef zu = top->OpenFolder(u"zu");
    if (!zu) return 10;
    const int files = Outcome([&] { zu->FindFiles(u"*.htm"); });
    const int list = Outcome([&] { zu->List(); });
    return files == kOpenError && list == kOpenError ? 0 : 11;
  });
  chmod(Path("zu").c_str(), 0755);
  EXPECT_EQ(status, 0);
}

// Names of any length below a folder: the walk goes down one folder at a
// time and never asks for the whole path.
TEST_F(RtlFilesPosix, PathsLongerThanThePathLimitWork) {
  const std::string part(200, 'v');
  std::vector<int> chain{open(Path().c_str(), O_RDONLY | O_DIRECTORY)};
  for (int depth = 0; depth < 30; ++depth) {
    ASSERT_EQ(mkdirat(chain.back(), part.c_str(), 0755), 0);
    chain.push_back(openat(chain.back(), part.c_str(), O_RDONLY | O_DIRECTORY));
  }
  const int page = openat(chain.back(), "a.htm", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(write(page, "alt", 3), 3);
  close(page);

  rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
  for (int depth = 0; depth < 30; ++depth) folder = folder->OpenFolder(rtl::Utf8ToString(part));
  EXPECT_GT(folder->Path().size(), size_t(PATH_MAX));
  ASSERT_EQ(folder->FindFiles(u"*.htm").size(), 1u);
  std::string bytes;
  const rtl::TReadFile file = folder->ReadFile(u"a.htm", bytes);
  EXPECT_EQ(bytes, "alt");
  rtl::ReplaceReadFile(file, "neu");
  char back[8] = {};
  const int check = openat(chain.back(), "a.htm", O_RDONLY);
  EXPECT_EQ(read(check, back, sizeof back), 3);
  close(check);
  EXPECT_STREQ(back, "neu");

  // The scratch folder is removed by names too long for the usual way.
  unlinkat(chain.back(), "a.htm", 0);
  for (size_t i = chain.size() - 1; i > 0; --i) {
    close(chain[i]);
    unlinkat(chain[i - 1], part.c_str(), AT_REMOVEDIR);
  }
  close(chain[0]);
}

// A page or an error file that is a link is followed only when the link
// belongs to the user running the tool or to the owner of its target, so that
// nobody can point a run of root at a file that is not theirs.
TEST_F(RtlFilesPosix, LinksAreFollowedOnlyForTheirOwners) {
  if (geteuid() != 0) GTEST_SKIP() << "the links need owners the test can only give as root";
  struct Case {
    const char* what;
    uid_t linkOwner, targetOwner;
    bool followed;
  };
  const Case cases[] = {
      {"the user's own link", 0, kNobody, true},
      {"a link of the target's owner", kNobody, kNobody, true},
      {"another user's link to the user's file", kNobody, 0, false},
  };
  fs::create_directory(Path("ziel"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("ziel/datei.txt", "geheim");
    ASSERT_EQ(chown(Path("ziel/datei.txt").c_str(), c.targetOwner, c.targetOwner), 0);
    fs::create_symlink("ziel/datei.txt", Path("seite.htm"));
    ASSERT_EQ(lchown(Path("seite.htm").c_str(), c.linkOwner, c.linkOwner), 0);
    const rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
    std::string bytes;
    const int read = Outcome([&] { folder->ReadFile(u"seite.htm", bytes); });
    const int written = Outcome([&] { folder->WriteFile(u"seite.htm", "neu"); });
    EXPECT_EQ(read, c.followed ? kSaved : kOpenError);
    EXPECT_EQ(written, c.followed ? kSaved : kCreateError);
    EXPECT_EQ(Read("ziel/datei.txt"), c.followed ? "neu" : "geheim");
    EXPECT_TRUE(fs::is_symlink(Path("seite.htm")));
    EXPECT_EQ(Info("ziel/datei.txt").st_uid, c.targetOwner);
    fs::remove(Path("seite.htm"));
  }
  EXPECT_EQ(Names(), (std::vector<std::string>{"ziel"}));
}

TEST_F(RtlFilesPosix, AReadThroughALinkReplacesItsTarget) {
  fs::create_directory(Path("ziel"));
  Write("ziel/a.htm", "alt");
  fs::create_symlink("ziel/a.htm", Path("link.htm"));
  fs::create_symlink("link.htm", Path("kette.htm"));
  ReadAndReplace("kette.htm", "neu");
  EXPECT_TRUE(fs::is_symlink(Path("link.htm")));
  EXPECT_TRUE(fs::is_symlink(Path("kette.htm")));
  EXPECT_EQ(Read("ziel/a.htm"), "neu");
  rtl::WriteFileAtomic(Name("link.htm"), "neuer");
  EXPECT_EQ(Read("ziel/a.htm"), "neuer");
  EXPECT_EQ(Names(), (std::vector<std::string>{"kette.htm", "link.htm", "ziel"}));
}

// The folder or the page is swapped for a link to somewhere else between the
// read and the save: nothing outside is written.
TEST_F(RtlFilesPosix, SwapsBetweenReadAndSaveCannotRedirectTheWrite) {
  struct Case {
    const char* what;
    std::function<void()> swap;
    bool saved;          // into the file that was read
    const char* seiten;  // what the name seiten/a.htm then holds
  };
  const Case cases[] = {
      {"the folder becomes a link",
       [this] {
         fs::rename(Path("seiten"), Path("seiten.alt"));
         fs::create_directory_symlink("aussen", Path("seiten"));
       },
       true, "draussen"},
      {"the page becomes a link",
       [this] {
         fs::rename(Path("seiten/a.htm"), Path("seiten/a.alt"));
         fs::create_symlink("../aussen/a.htm", Path("seiten/a.htm"));
       },
       false, "draussen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(Path("seiten"));
    fs::create_directories(Path("aussen"));
    Write("seiten/a.htm", "alt");
    Write("aussen/a.htm", "draussen");
    std::string bytes;
    const rtl::TReadFile file =
        rtl::TFolder::Open(Name("seiten") + u"/")->ReadFile(u"a.htm", bytes);
    rtl::SetSaveHook([&](rtl::TSaveStep, std::u16string_view) { c.swap(); });
    const int outcome = Outcome([&] { rtl::ReplaceReadFile(file, "neu"); });
    rtl::SetSaveHook(nullptr);
    EXPECT_EQ(outcome, c.saved ? kSaved : kChanged);
    EXPECT_EQ(Read("aussen/a.htm"), "draussen");
    EXPECT_EQ(Read("seiten/a.htm"), c.seiten);
    if (c.saved) {
      EXPECT_EQ(Read("seiten.alt/a.htm"), "neu");
    } else {
      EXPECT_EQ(Read("seiten/a.alt"), "alt");
    }
    for (const char* folder : {"seiten", "seiten.alt", "aussen"}) {
      if (!fs::is_directory(fs::symlink_status(Path(folder)))) continue;
      for (const auto& entry : fs::directory_iterator(Path(folder))) {
        EXPECT_FALSE(rtl::IsTemporaryName(rtl::Utf8ToString(U8(entry.path().filename()))));
      }
    }
    for (const char* name : {"seiten", "seiten.alt", "aussen"}) fs::remove_all(Path(name));
  }
}

// What makes a file that file stays when it is saved.
TEST_F(RtlFilesPosix, ASaveKeepsTheFilesIdentity) {
  if (geteuid() != 0) GTEST_SKIP() << "owners and setuid need root here";
  const std::string acl = AclBytes({{kUserObj, 6, kNoId},
                                    {kUser, 6, kNobody},
                                    {kGroupObj, 4, kNoId},
                                    {kMask, 4, kNoId},
                                    {kOther, 0, kNoId}});
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;
    gid_t group;
    std::function<void(const fs::path&)> more;
  };
  const Case cases[] = {
      {"plain", 0640, 0, 0, nullptr},
      {"read-only", 0444, 0, 0, nullptr},
      {"setuid", 04755, 0, 0, nullptr},
      {"setgid and sticky", 03755, 0, kNogroup, nullptr},
      {"setuid of another user", 04755, kNobody, kNogroup, nullptr},
      {"another owner", 0600, kNobody, kNogroup, nullptr},
      {"extended attribute", 0644, 0, 0,
       [](const fs::path& p) { ASSERT_EQ(setxattr(p.c_str(), "user.herkunft", "x", 1, 0), 0); }},
      {"access ACL", 0640, 0, 0,
       [&](const fs::path& p) {
         ASSERT_EQ(setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0);
       }},
      // A write into the file takes a capability away, even root's.
      {"file capability", 0755, 0, 0,
       [](const fs::path& p) {
         ASSERT_EQ(
             setxattr(p.c_str(), "security.capability", kCapability.data(), kCapability.size(), 0),
             0);
       }},
  };
  // A page with a second hard link is written in place.
  for (bool linked : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (linked ? ", with a hard link" : ""));
      Write("a.htm", "alt");
      if (linked) fs::create_hard_link(Path("a.htm"), Path("b.htm"));
      ASSERT_EQ(chown(Path("a.htm").c_str(), c.owner, c.group), 0);
      ASSERT_EQ(chmod(Path("a.htm").c_str(), c.mode), 0);
      // Last: a change of owner would take a capability away.
      if (c.more) c.more(Path("a.htm"));
      const struct stat before = Info("a.htm");
      const auto xattr = Attribute(Path("a.htm"), "user.herkunft");
      const auto aclBefore = Attribute(Path("a.htm"), "system.posix_acl_access");
      const auto capability = Attribute(Path("a.htm"), "security.capability");
      if (std::string(c.what) == "file capability") {
        ASSERT_TRUE(capability);
      }
      ReadAndReplace("a.htm", "neu");
      EXPECT_EQ(Read("a.htm"), "neu");
      const struct stat after = Info("a.htm");
      EXPECT_EQ(after.st_mode, before.st_mode);
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_gid, before.st_gid);
      EXPECT_EQ(Attribute(Path("a.htm"), "user.herkunft"), xattr);
      EXPECT_EQ(Attribute(Path("a.htm"), "system.posix_acl_access"), aclBefore);
      EXPECT_EQ(Attribute(Path("a.htm"), "security.capability"), capability);
      EXPECT_EQ(Names(), linked ? (std::vector<std::string>{"a.htm", "b.htm"})
                                : std::vector<std::string>{"a.htm"});
      for (const std::string& name : Names()) fs::remove(Path(name));
    }
  }
}

// A new file would gain the folder's default ACL; the saved one must not.
TEST_F(RtlFilesPosix, ASaveAddsNoACLOfTheFolder) {
  const std::string defaults = AclBytes({{kUserObj, 7, kNoId},
                                         {kUser, 7, kNobody},
                                         {kGroupObj, 5, kNoId},
                                         {kMask, 7, kNoId},
                                         {kOther, 5, kNoId}});
  fs::create_directory(Path("ordner"));
  ASSERT_EQ(setxattr(Path("ordner").c_str(), "system.posix_acl_default", defaults.data(),
                     defaults.size(), 0),
            0);
  // Made before the folder had its default, so it has no ACL of its own.
  Write("ordner/a.htm", "alt");
  ASSERT_EQ(
      removexattr(Path("ordner/a.htm").c_str(), "system.posix_acl_access") == 0 || errno == ENODATA,
      true);
  ASSERT_EQ(chmod(Path("ordner/a.htm").c_str(), 0600), 0);
  std::string bytes;
  const rtl::TReadFile file = rtl::TFolder::Open(Name("ordner") + u"/")->ReadFile(u"a.htm", bytes);
  rtl::ReplaceReadFile(file, "neu");
  EXPECT_EQ(Read("ordner/a.htm"), "neu");
  EXPECT_EQ(Mode("ordner/a.htm"), 0600u);
  EXPECT_EQ(Attribute(Path("ordner/a.htm"), "system.posix_acl_access"), std::nullopt);
}

// Two names of one file both show the new bytes: the file is written in
// place, from a copy that is gone afterwards.
TEST_F(RtlFilesPosix, HardLinksStayOneFile) {
  Write("a.htm", "alt und lang");
  fs::create_hard_link(Path("a.htm"), Path("b.htm"));
  const ino_t inode = Info("a.htm").st_ino;
  ReadAndReplace("a.htm", "neu");
  EXPECT_EQ(Read("a.htm"), "neu");
  EXPECT_EQ(Read("b.htm"), "neu");
  EXPECT_EQ(Info("a.htm").st_ino, inode);
  EXPECT_EQ(Info("a.htm").st_nlink, 2u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.htm", "b.htm"}));
}

// The copy a save in place keeps beside the file while it writes is named
// with the prefix the program gave.
TEST_F(RtlFilesPosix, TheCopyOfASaveInPlaceCarriesTheGivenPrefix) {
  rtl::SetTemporaryPrefix(u".probe-");
  Write("a.htm", "alt");
  fs::create_hard_link(Path("a.htm"), Path("b.htm"));  // so it is written in place
  std::vector<std::string> during;
  rtl::SetSaveHook([&](rtl::TSaveStep step, std::u16string_view) {
    if (step == rtl::TSaveStep::Prepared) during = Names();
  });
  ReadAndReplace("a.htm", "neu");
  ASSERT_EQ(during.size(), 3u);
  EXPECT_TRUE(during[0].starts_with(".probe-") && during[0].ends_with(".tmp")) << during[0];
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.htm", "b.htm"}));
}

// A page another user owns in a folder of a group the user belongs to: a new
// file would be the user's, so the page is written in place and keeps its
// owner; a read-only page of another user cannot be written at all.
TEST_F(RtlFilesPosix, AnotherUsersPageInAGroupFolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  fs::create_directory(Path("gruppe"));
  ASSERT_EQ(chown(Path("gruppe").c_str(), 0, kNogroup), 0);
  ASSERT_EQ(chmod(Path("gruppe").c_str(), 02775), 0);
  struct Case {
    const char* what;
    mode_t mode;
    int outcome;
    const char* after;
  };
  const Case cases[] = {
      {"writable for the group", 0664, kSaved, "neu"},
      {"read-only", 0444, kCreateError, "alt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("gruppe/a.htm", "alt");
    ASSERT_EQ(chown(Path("gruppe/a.htm").c_str(), 0, kNogroup), 0);
    ASSERT_EQ(chmod(Path("gruppe/a.htm").c_str(), c.mode), 0);
    const struct stat before = Info("gruppe/a.htm");
    const rtl::String folder = Name("gruppe") + u"/";
    // nobody, in the group nogroup.
    const int status = AsNobody([&] {
      std::string bytes;
      return Outcome([&] {
        rtl::ReplaceReadFile(rtl::TFolder::Open(folder)->ReadFile(u"a.htm", bytes), "neu");
      });
    });
    EXPECT_EQ(status, c.outcome);
    const struct stat after = Info("gruppe/a.htm");
    EXPECT_EQ(Read("gruppe/a.htm"), c.after);
    EXPECT_EQ(after.st_uid, 0u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("gruppe")), fs::directory_iterator()), 1);
    fs::remove(Path("gruppe/a.htm"));
  }
}

TEST_F(RtlFilesPosix, AFolderThatCannotBeWrittenRaisesBeforeAnythingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to nobody";
  fs::create_directory(Path("fest"));
  Write("fest/a.htm", "alt");
  ASSERT_EQ(chown(Path("fest/a.htm").c_str(), kNobody, kNogroup), 0);
  ASSERT_EQ(chmod(Path("fest").c_str(), 0755), 0);
  const rtl::String name = Name("fest/a.htm");
  EXPECT_EQ(AsNobody([&] { return Outcome([&] { rtl::WriteFileAtomic(name, "neu"); }); }),
            kCreateError);
  EXPECT_EQ(Read("fest/a.htm"), "alt");
}

// A write that fails (here at a file size limit, as at a full disk) leaves
// the original and nothing beside it, in either way of saving. The limit's
// signal is ignored by the save itself, or this test would end here.
TEST_F(RtlFilesPosix, FailedWritesLeaveTheOriginalAndNoTemporaryFile) {
  const std::string original(4096, 'o');
  struct Case {
    const char* what;
    bool hardLink;
  };
  for (const Case& c : {Case{"new file", false}, Case{"in place", true}}) {
    SCOPED_TRACE(c.what);
    Write("a.htm", original);
    if (c.hardLink) fs::create_hard_link(Path("a.htm"), Path("b.htm"));
    const pid_t pid = fork();
    if (pid == 0) {
      struct rlimit small = {8192, 8192};
      setrlimit(RLIMIT_FSIZE, &small);
      int status = 0;
      try {
        ReadAndReplace("a.htm", std::string(100000, 'n'));
        status = 1;
      } catch (const rtl::EInOutError& error) {
        status = error.Code() == EFBIG ? 0 : 2;
      } catch (...) {
        status = 3;
      }
      _exit(status);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Read("a.htm"), original);
    EXPECT_EQ(Names(), c.hardLink ? (std::vector<std::string>{"a.htm", "b.htm"})
                                  : std::vector<std::string>{"a.htm"});
    fs::remove(Path("a.htm"));
    fs::remove(Path("b.htm"));
  }
}

// A signal in the middle of a save of a large page: no temporary file stays,
// and the page is whole, old or new. Only a copy made for a save in place
// stays when SIGKILL cuts that save short, and then it holds the old page.
TEST_F(RtlFilesPosix, SignalsDuringASaveLeaveWholePages) {
  const std::string original = std::string(20 << 20, 'o') + "\n";
  const std::string changed = std::string(10 << 20, 'n') + "\n";
  struct Case {
    const char* what;
    bool hardLink;
    rtl::TSaveStep step;
    int signal;
    std::string page;  // afterwards
    bool copyStays;
  };
  const Case cases[] = {
      {"SIGTERM before the replacement", false, rtl::TSaveStep::Prepared, SIGTERM, original, false},
      {"SIGKILL before the replacement", false, rtl::TSaveStep::Prepared, SIGKILL, original, false},
      {"SIGINT before writing in place", true, rtl::TSaveStep::Prepared, SIGINT, original, false},
      {"SIGTERM while writing in place", true, rtl::TSaveStep::WrittenInPlace, SIGTERM, changed,
       false},
      // What a CPU limit, a batch scheduler or a timer sends waits just as well.
      {"SIGXCPU while writing in place", true, rtl::TSaveStep::WrittenInPlace, SIGXCPU, changed,
       false},
      {"SIGUSR1 while writing in place", true, rtl::TSaveStep::WrittenInPlace, SIGUSR1, changed,
       false},
      {"SIGALRM while writing in place", true, rtl::TSaveStep::WrittenInPlace, SIGALRM, changed,
       false},
      {"a real-time signal while writing in place", true, rtl::TSaveStep::WrittenInPlace,
       SIGRTMIN + 1, changed, false},
      {"SIGKILL while writing in place", true, rtl::TSaveStep::WrittenInPlace, SIGKILL,
       changed + original.substr(changed.size()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("a.htm", original);
    if (c.hardLink) fs::create_hard_link(Path("a.htm"), Path("b.htm"));
    const pid_t pid = fork();
    if (pid == 0) {
      rtl::SetSaveHook([&](rtl::TSaveStep step, std::u16string_view) {
        if (step == c.step) raise(c.signal);
      });
      try {
        ReadAndReplace("a.htm", changed);
      } catch (...) {
      }
      _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_TRUE(Read("a.htm") == c.page) << "the page is neither the old nor the new one";
    std::vector<std::string> copies;
    for (const std::string& name : Names()) {
      if (rtl::IsTemporaryName(rtl::Utf8ToString(name))) copies.push_back(name);
    }
    if (c.copyStays) {
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_TRUE(Read(copies[0]) == original);
    } else {
      EXPECT_TRUE(copies.empty());
    }
    for (const std::string& name : Names()) fs::remove(Path(name));
  }
}

namespace {

std::ptrdiff_t OpenDescriptors() {
  return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
}

// The descriptors open once the closing thread has closed what it was
// handed, or after 20 seconds.
std::ptrdiff_t OpenDescriptorsOnceClosed(std::ptrdiff_t Before) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (OpenDescriptors() > Before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return OpenDescriptors();
}

// The process may open Most descriptors while it lives.
class TDescriptorLimit {
public:
  explicit TDescriptorLimit(std::ptrdiff_t Most) {
    getrlimit(RLIMIT_NOFILE, &fOld);
    struct rlimit few = fOld;
    few.rlim_cur = rlim_t(Most);
    fSet = setrlimit(RLIMIT_NOFILE, &few) == 0;
  }
  ~TDescriptorLimit() { Restore(); }
  bool Set() const { return fSet; }
  void Restore() {
    if (fSet) setrlimit(RLIMIT_NOFILE, &fOld);
    fSet = false;
  }

private:
  struct rlimit fOld;
  bool fSet = false;
};

}  // namespace

// The replaced files are closed after the call returns; they must all be
// closed, and never so many held at once that the process runs out.
TEST_F(RtlFilesPosix, ReplacedFilesAreAllClosedWithinTheDescriptorLimit) {
  constexpr int kFiles = 300;
  // On the disk, so that freeing them takes a while where the disk is told.
  const std::string large(64 * 1024, 'a');
  for (int i = 0; i < kFiles; ++i) Write(std::to_string(i) + ".htm", large);
  sync();
  const auto before = OpenDescriptors();
  TDescriptorLimit limit(before + 24);
  ASSERT_TRUE(limit.Set());
  int failed = 0;
  for (int i = 0; i < kFiles; ++i) {
    try {
      rtl::WriteFileAtomic(Name(std::to_string(i) + ".htm"), "neu");
    } catch (const rtl::Exception&) {
      ++failed;
    }
  }
  limit.Restore();
  EXPECT_EQ(failed, 0);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(Read(std::to_string(i) + ".htm"), "neu");
  EXPECT_EQ(Names().size(), size_t(kFiles));  // no temporary file left
  EXPECT_EQ(OpenDescriptorsOnceClosed(before), before);
}

// Those the closing thread took to close count as held open until they are
// closed: while it is held up in the middle of them, the saves close what
// the bound leaves no room for themselves.
TEST_F(RtlFilesPosix, FilesBeingClosedCountTowardsTheBoundOfThoseHeldOpen) {
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) Write(std::to_string(i) + ".htm", "alt");
  const auto before = OpenDescriptors();
  // So low that the bound is its least, 16.
  TDescriptorLimit limit(before + 40);
  ASSERT_TRUE(limit.Set());
  std::mutex lock;
  std::condition_variable changed;
  bool held = false, released = false;
  rtl::SetLateCloseHook([&] {
    std::unique_lock<std::mutex> guard(lock);
    held = true;
    changed.notify_all();
    changed.wait(guard, [&] { return released; });
  });
  // The first file handed over wakes the thread, which takes it a while later.
  rtl::WriteFileAtomic(Name("0.htm"), "neu");
  bool taken = false;
  {
    std::unique_lock<std::mutex> guard(lock);
    taken = changed.wait_for(guard, std::chrono::seconds(20), [&] { return held; });
  }
  std::ptrdiff_t most = 0;
  for (int i = 1; taken && i < kFiles; ++i) {
    rtl::WriteFileAtomic(Name(std::to_string(i) + ".htm"), "neu");
    most = std::max(most, OpenDescriptors() - before);
  }
  {
    std::lock_guard<std::mutex> guard(lock);
    released = true;
  }
  changed.notify_all();
  rtl::SetLateCloseHook(nullptr);
  limit.Restore();
  ASSERT_TRUE(taken);
  EXPECT_GT(most, 0);
  EXPECT_LE(most, 16);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(Read(std::to_string(i) + ".htm"), "neu");
  EXPECT_EQ(OpenDescriptorsOnceClosed(before), before);
}

TEST_F(RtlFilesPosix, SetFileAttributesNormalChangesNothing) {
  Write("a.htm", "x");
  chmod(Path("a.htm").c_str(), 0444);
  EXPECT_TRUE(rtl::SetFileAttributesNormal(Name("a.htm")));
  EXPECT_EQ(Mode("a.htm"), 0444u);
}

// A real full disk: a small tmpfs, where mounting is permitted.
class RtlFilesFullDisk : public ScratchFolder {
protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    fs::create_directory(Path("voll"));
    fMounted = mount("tmpfs", Path("voll").c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!fMounted)
      GTEST_SKIP() << "mounting a tmpfs is not permitted here: " << std::strerror(errno);
  }
  void TearDown() override {
    // Detached at once: the closing thread may still hold a descriptor of
    // the last save there for a moment, and the folder must go with the test.
    if (fMounted) umount2(Path("voll").c_str(), MNT_DETACH);
    ScratchFolder::TearDown();
  }
  bool fMounted = false;
};

TEST_F(RtlFilesFullDisk, DocumentSaveLeavesTheOriginalAndNoTemporaryFile) {
  const std::string original = "<meta content=\"x\">" + std::string(40000, 'o') + "\r\n";
  Write("voll/a.htm", original);
  THTMLObject doc;
  doc.LoadFromFile(Name("voll/a.htm"));
  doc.SetText(doc.Text() + rtl::String(30000, u'n'));
  EXPECT_THROW(doc.SaveToFile(Name("voll/a.htm")), rtl::EInOutError);
  EXPECT_EQ(Read("voll/a.htm"), original);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Path("voll"))) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"a.htm"});
}

// A save made ready ahead of its turn: the new file has no name until the
// instant it takes the page's place, and then carries the page's owner,
// group and mode; let go, it leaves nothing behind.
TEST_F(RtlFilesPosix, ASaveMadeReadyAheadIsSeenByNobodyUntilItReplacesThePage) {
  Write("a.htm", "alt");
  ASSERT_EQ(chmod(Path("a.htm").c_str(), 02640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(Path("a.htm").c_str(), kNobody, kNogroup), 0);
  }
  const struct stat before = Info("a.htm");
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "replaced" : "let go");
    std::string bytes;
    const rtl::TReadFile file = rtl::TFolder::Open(Folder())->ReadFile(u"a.htm", bytes);
    std::unique_ptr<rtl::TPreparedReplace> ready = rtl::PrepareReplace(file, "neu");
    ASSERT_NE(ready, nullptr);
    EXPECT_EQ(std::distance(fs::directory_iterator(Path()), fs::directory_iterator()), 1);
    EXPECT_EQ(Read("a.htm"), "alt");
    if (replaced) {
      std::vector<std::string> seen;
      rtl::SetSaveHook([&](rtl::TSaveStep step, std::u16string_view) {
        if (step == rtl::TSaveStep::Prepared) seen.push_back(Read("a.htm"));
      });
      EXPECT_TRUE(rtl::ReplacePrepared(*ready, file));
      rtl::SetSaveHook(nullptr);
      EXPECT_EQ(seen, std::vector<std::string>{"alt"});
    }
    ready.reset();
    EXPECT_EQ(Read("a.htm"), replaced ? "neu" : "alt");
    EXPECT_EQ(std::distance(fs::directory_iterator(Path()), fs::directory_iterator()), 1);
  }
  const struct stat after = Info("a.htm");
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, mode_t(02640));
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

// A save made ready holds its new bytes, so that nobody need keep them until
// the page's turn: they come back whole, the empty ones and the large ones.
TEST_F(RtlFilesPosix, ASaveMadeReadyGivesItsBytesBack) {
  std::string large(3 * 1024 * 1024 + 17, 'x');
  for (std::size_t i = 0; i < large.size(); i += 4099) large[i] = char('a' + i % 26);
  for (const std::string& neu : {std::string(), std::string("neu"), large}) {
    SCOPED_TRACE(neu.size());
    Write("a.htm", "alt");
    std::string bytes;
    const rtl::TReadFile file = rtl::TFolder::Open(Folder())->ReadFile(u"a.htm", bytes);
    std::unique_ptr<rtl::TPreparedReplace> ready = rtl::PrepareReplace(file, neu);
    ASSERT_NE(ready, nullptr);
    EXPECT_TRUE(rtl::PreparedBytes(*ready, file) == neu);
    EXPECT_EQ(Read("a.htm"), "alt");
  }
}

// What happens to a page between the save made ready and its turn fails the
// save and stays; a page the save could not replace unseen is not made ready.
TEST_F(RtlFilesPosix, ASaveMadeReadyAheadFailsForAPageChangedSince) {
  const struct {
    const char* what;
    std::function<void()> meanwhile;
    std::string stays;  // empty: the page is gone
  } cases[] = {
      {"appended to", [this] { std::ofstream(Path("a.htm"), std::ios::app) << "!"; }, "alt!"},
      {"replaced",
       [this] {
         Write("b.htm", "fremd");
         fs::rename(Path("b.htm"), Path("a.htm"));
       },
       "fremd"},
      {"removed", [this] { fs::remove(Path("a.htm")); }, ""},
      {"a link now",
       [this] {
         Write("c.htm", "ziel");
         fs::remove(Path("a.htm"));
         fs::create_symlink("c.htm", Path("a.htm"));
       },
       "ziel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Path());
    fs::create_directories(Path());
    Write("a.htm", "alt");
    std::string bytes;
    const rtl::TReadFile file = rtl::TFolder::Open(Folder())->ReadFile(u"a.htm", bytes);
    std::unique_ptr<rtl::TPreparedReplace> ready = rtl::PrepareReplace(file, "neu");
    ASSERT_NE(ready, nullptr);
    c.meanwhile();
    EXPECT_FALSE(rtl::IsAsRead(file));
    EXPECT_THROW(rtl::ReplacePrepared(*ready, file), rtl::EFileChanged);
    ready.reset();
    if (c.stays.empty()) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(Path("a.htm"))));
    } else {
      EXPECT_EQ(Read("a.htm"), c.stays);
    }
    for (const auto& entry : fs::directory_iterator(Path())) {
      EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
    }
  }
  // Two names for one page: a new file would take the place of one of them.
  fs::remove_all(Path());
  fs::create_directories(Path());
  Write("a.htm", "alt");
  fs::create_hard_link(Path("a.htm"), Path("b.htm"));
  std::string bytes;
  const rtl::TReadFile file = rtl::TFolder::Open(Folder())->ReadFile(u"a.htm", bytes);
  EXPECT_EQ(rtl::PrepareReplace(file, "neu"), nullptr);
  rtl::ReplaceReadFile(file, "neu");
  EXPECT_EQ(Read("b.htm"), "neu");
}

// On a disk with little room left, no save is made ready ahead, so that the
// saves made ready cannot take the room a save at its turn needs.
TEST_F(RtlFilesFullDisk, NoSaveIsMadeReadyAheadOnANearlyFullDisk) {
  Write("voll/a.htm", "alt");
  std::string bytes;
  const rtl::TReadFile file = rtl::TFolder::Open(Name("voll"))->ReadFile(u"a.htm", bytes);
  EXPECT_EQ(rtl::PrepareReplace(file, "neu"), nullptr);
  rtl::ReplaceReadFile(file, "neu");
  EXPECT_EQ(Read("voll/a.htm"), "neu");
}
