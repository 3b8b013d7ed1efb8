/*
 * Checks how file names are taken apart, changed and resolved. The first three tests use made-up
 * paths; the last starts from the folder a bare name expands to and asks the file system about it.
 * Paths are written with "/" and converted by P, so the same expectations serve either delimiter.
 */
#include <gtest/gtest.h>

#include "rtl/FileSystem.h"
#include "rtl/Paths.h"

namespace {

// Writes a path with "/" as delimiter in the platform's own.
rtl::String P(std::u16string_view path) {
  rtl::String result(path);
  for (char16_t& c : result) {
    if (c == u'/') c = rtl::kPathDelim;
  }
  return result;
}

}  // namespace

TEST(RtlPaths, PartsOfAName) {
  struct Case {
    rtl::String name;
    rtl::String path, file, ext;
  };
  // Only the file part is searched for an extension: the point in site.d belongs to a folder, so
  // index has none. Of several points the last counts, as in archiv.tar.gz. The path keeps its
  // delimiter, so path and file joined give the name back.
  const Case cases[] = {
      {P(u"/web/site/index.htm"), P(u"/web/site/"), u"index.htm", u".htm"},
      {P(u"/web/site.d/index"), P(u"/web/site.d/"), u"index", u""},
      {u"*.htm*", u"", u"*.htm*", u".htm*"},
      {u"*", u"", u"*", u""},
      {P(u"/a/"), P(u"/a/"), u"", u""},
      {u"archiv.tar.gz", u"", u"archiv.tar.gz", u".gz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name));
    EXPECT_EQ(rtl::ExtractFilePath(c.name), c.path);
    EXPECT_EQ(rtl::ExtractFileName(c.name), c.file);
    EXPECT_EQ(rtl::ExtractFileExt(c.name), c.ext);
  }
}

TEST(RtlPaths, ChangeFileExtReplacesOrAppends) {
  EXPECT_EQ(rtl::ChangeFileExt(P(u"/bin/metaclear.exe"), u".err"), P(u"/bin/metaclear.err"));
  EXPECT_EQ(rtl::ChangeFileExt(P(u"/bin/metaclear"), u".err"), P(u"/bin/metaclear.err"));
  EXPECT_EQ(rtl::ChangeFileExt(P(u"/a.b/metaclear"), u".err"), P(u"/a.b/metaclear.err"));
}

TEST(RtlPaths, TrailingDelimiterIsAddedOnce) {
  EXPECT_EQ(rtl::IncludeTrailingPathDelimiter(P(u"/a")), P(u"/a/"));
  EXPECT_EQ(rtl::IncludeTrailingPathDelimiter(P(u"/a/")), P(u"/a/"));
  // Empty text does not stay empty but becomes the bare delimiter.
  EXPECT_EQ(rtl::IncludeTrailingPathDelimiter(u""), P(u"/"));
}

TEST(RtlFileSystem, ExpandFileNameKeepsWildcardsAndResolvesDots) {
  rtl::String here = rtl::ExpandFileName(u"x.htm");
  rtl::String folder = rtl::ExtractFilePath(here);
  EXPECT_EQ(rtl::ExtractFileName(here), u"x.htm");
  EXPECT_EQ(rtl::ExpandFileName(u"*.htm"), folder + u"*.htm");
  EXPECT_EQ(rtl::ExpandFileName(P(u"a/./b/../*.ht?")), folder + P(u"a/*.ht?"));
  EXPECT_TRUE(rtl::DirectoryExists(folder));
  EXPECT_FALSE(rtl::DirectoryExists(folder + u"gibt-es-nicht-4711"));
  EXPECT_FALSE(rtl::DirectoryExists(folder + P(u"gibt-es-nicht-4711/tiefer/")));
  EXPECT_GT(rtl::DiskSize(rtl::IncludeTrailingPathDelimiter(rtl::ExtractFileDrive(here))), 0);
}
