#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "html/HTMLParser.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSearch.h"
#include "rtl/FileSystem.h"
#include "rtl/TextFile.h"
#include "tests/rtl/ScratchFolder.h"

namespace fs = std::filesystem;

class RtlFilesPosix : public ScratchFolder {
protected:
  std::vector<rtl::String> Found(std::u16string_view pattern) const {
    std::vector<rtl::String> names;
    for (const auto& entry : rtl::FindFiles(Folder(), pattern)) names.push_back(entry.Name);
    return names;
  }
  mode_t Mode(const std::string& name) const {
    struct stat info;
    EXPECT_EQ(stat(Path(name).c_str(), &info), 0);
    return info.st_mode & 07777;
  }
};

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

TEST_F(RtlFilesPosix, LinksToFoldersAreFolders) {
  fs::create_directory(Path("unter"));
  fs::create_directory_symlink("unter", Path("verweis"));
  for (const auto& entry : rtl::ListFolder(Folder())) {
    if (entry.Name == u"unter" || entry.Name == u"verweis") {
      EXPECT_TRUE(entry.IsFolder);
    }
  }
  rtl::TFolderIdentity unter, verweis;
  ASSERT_TRUE(rtl::GetFolderIdentity(Name("unter"), unter));
  ASSERT_TRUE(rtl::GetFolderIdentity(Name("verweis"), verweis));
  EXPECT_EQ(unter, verweis);
}

TEST_F(RtlFilesPosix, AtomicWriteKeepsPermissionBits) {
  Write("a.htm", "alt");
  chmod(Path("a.htm").c_str(), 0640);
  rtl::WriteFileAtomic(Name("a.htm"), "neu");
  EXPECT_EQ(Read("a.htm"), "neu");
  EXPECT_EQ(Mode("a.htm"), 0640u);
}

TEST_F(RtlFilesPosix, AtomicWriteThroughALinkReplacesItsTarget) {
  fs::create_directory(Path("ziel"));
  Write("ziel/a.htm", "alt");
  fs::create_symlink("ziel/a.htm", Path("link.htm"));
  rtl::WriteFileAtomic(Name("link.htm"), "neu");
  EXPECT_TRUE(fs::is_symlink(Path("link.htm")));
  EXPECT_EQ(Read("ziel/a.htm"), "neu");
  EXPECT_EQ(Names(), (std::vector<std::string>{"link.htm", "ziel"}));
}

TEST_F(RtlFilesPosix, FailedWriteLeavesTheOriginalAndNoTemporaryFile) {
  const std::string original(4096, 'o');
  Write("a.htm", original);
  // A file size limit makes the write fail the way a full disk does.
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  bool raised = false;
  try {
    rtl::WriteFileAtomic(Name("a.htm"), std::string(100000, 'n'));
  } catch (const rtl::EInOutError& error) {
    raised = true;
    EXPECT_EQ(error.Code(), EFBIG);
  }
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(raised);
  EXPECT_EQ(Read("a.htm"), original);
  EXPECT_EQ(Names(), std::vector<std::string>{"a.htm"});
}

// The replaced files are closed after the call returns; they must all be
// closed, and never so many held at once that the process runs out.
TEST_F(RtlFilesPosix, ReplacedFilesAreAllClosedWithinTheDescriptorLimit) {
  auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  constexpr int kFiles = 300;
  // On the disk, so that freeing them takes a while where the disk is told.
  const std::string large(64 * 1024, 'a');
  for (int i = 0; i < kFiles; ++i) Write(std::to_string(i) + ".htm", large);
  sync();
  const auto before = openDescriptors();
  struct rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  struct rlimit few = old;
  few.rlim_cur = rlim_t(before) + 24;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
  int failed = 0;
  for (int i = 0; i < kFiles; ++i) {
    try {
      rtl::WriteFileAtomic(Name(std::to_string(i) + ".htm"), "neu");
    } catch (const rtl::Exception&) {
      ++failed;
    }
  }
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(failed, 0);
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(Read(std::to_string(i) + ".htm"), "neu");
  EXPECT_EQ(Names().size(), size_t(kFiles));  // no temporary file left
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (openDescriptors() > before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(openDescriptors(), before);
}

TEST_F(RtlFilesPosix, UnwritableTargetRaisesBeforeAnythingIsWritten) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  Write("a.htm", "alt");
  chmod(Path("a.htm").c_str(), 0444);
  EXPECT_THROW(rtl::WriteFileAtomic(Name("a.htm"), "neu"), rtl::EFCreateError);
  EXPECT_EQ(Read("a.htm"), "alt");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.htm"});
}

TEST_F(RtlFilesPosix, SetFileAttributesNormalAddsTheOwnersWriteBit) {
  Write("a.htm", "x");
  chmod(Path("a.htm").c_str(), 0444);
  fs::create_symlink("a.htm", Path("link.htm"));
  EXPECT_TRUE(rtl::SetFileAttributesNormal(Name("link.htm")));
  EXPECT_EQ(Mode("a.htm"), 0644u);
  EXPECT_FALSE(rtl::SetFileAttributesNormal(Name("fehlt.htm")));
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
    if (fMounted) umount(Path("voll").c_str());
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
