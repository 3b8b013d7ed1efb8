#include <gtest/gtest.h>

#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/TextFile.h"
#include "tests/rtl/ScratchFolder.h"

namespace fs = std::filesystem;

class RtlFilesWin32 : public ScratchFolder {};

TEST_F(RtlFilesWin32, ReadOnlyTargetRaisesTheCreateErrorUntilMadeNormal) {
  Write("a.htm", "alt");
  fs::permissions(Path("a.htm"), fs::perms::owner_write, fs::perm_options::remove);
  EXPECT_THROW(rtl::WriteFileAtomic(Name("a.htm"), "neu"), rtl::EFCreateError);
  EXPECT_EQ(Read("a.htm"), "alt");
  EXPECT_TRUE(rtl::SetFileAttributesNormal(Name("a.htm")));
  rtl::WriteFileAtomic(Name("a.htm"), "neu");
  EXPECT_EQ(Read("a.htm"), "neu");
  EXPECT_EQ(Names(), std::vector<std::string>{"a.htm"});
}
