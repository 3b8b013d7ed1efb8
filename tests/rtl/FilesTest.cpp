#include <gtest/gtest.h>

#include <set>

#include "rtl/Exceptions.h"
#include "rtl/FileSearch.h"
#include "rtl/FileSystem.h"
#include "rtl/TextFile.h"
#include "tests/rtl/ScratchFolder.h"

using rtl::String;
using rtl::TTextEncoding;

TEST(RtlTextFile, ByteOrderMarksChooseTheEncodingAndComeBack) {
  struct Case {
    std::string bytes;
    TTextEncoding encoding;
    std::u16string_view text;
  };
  const Case cases[] = {
      {"<p>x</p>", TTextEncoding::Ansi, u"<p>x</p>"},
      {"\xEF\xBB\xBF<p>\xC3\xA4</p>", TTextEncoding::Utf8, u"<p>ä</p>"},
      {std::string("\xFF\xFE<\0\xE4\0", 6), TTextEncoding::Utf16LE, u"<ä"},
      {std::string("\xFE\xFF\0<\0\xE4", 6), TTextEncoding::Utf16BE, u"<ä"},
      {"\xEF\xBB\xBF", TTextEncoding::Utf8, u""},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), TTextEncoding::Utf16LE, u"\U0001F600"},
      {std::string("a\0b", 3), TTextEncoding::Ansi, std::u16string_view(u"a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    TTextEncoding encoding;
    EXPECT_EQ(rtl::DecodeText(c.bytes, encoding), c.text);
    EXPECT_EQ(encoding, c.encoding);
    EXPECT_EQ(rtl::EncodeText(c.text, c.encoding), c.bytes);
  }
}

TEST(RtlTextFile, OddTrailingByteOfUtf16IsKeptAsACharacter) {
  TTextEncoding encoding;
  EXPECT_EQ(rtl::DecodeText(std::string("\xFF\xFEx\0y", 5), encoding), u"x\xDC79");
}

TEST(RtlTextFile, LineEndsBecomeCrLf) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"", u""},
      {u"a", u"a\r\n"},
      {u"a\r\n", u"a\r\n"},
      {u"a\nb\rc\r\nd", u"a\r\nb\r\nc\r\nd\r\n"},
      {u"\n\r", u"\r\n\r\n"},  // LF then CR are two line ends
      {u"\r\r\n\n", u"\r\n\r\n\r\n"},
      {std::u16string_view(u"a\0\n", 3), std::u16string_view(u"a\0\r\n", 4)},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(rtl::NormaliseLineEnds(text), expected);
}

TEST(RtlTextFile, DecodingWithTheLineRuleEqualsBothStepsApart) {
  const std::string samples[] = {
      "",
      "a",
      "a\r\nb\nc\rd",
      "\n\r",
      "x\r",
      "\xEF\xBB\xBF"
      "a\nb",
      std::string("\xFF\xFE"
                  "a\0\n\0",
                  6),
      "\xC3\xA4\xE4\r\r\n\n",
      std::string("\0\n\0", 3),
  };
  for (const std::string& bytes : samples) {
    SCOPED_TRACE(bytes);
    TTextEncoding separate, fused;
    String expected = rtl::NormaliseLineEnds(rtl::DecodeText(bytes, separate));
    EXPECT_EQ(rtl::DecodeTextLines(bytes, fused), expected);
    EXPECT_EQ(fused, separate);
  }
}

class RtlFiles : public ScratchFolder {};

TEST_F(RtlFiles, ReadsTheWholeFile) {
  std::string bytes(200000, 'x');
  bytes += std::string("\0\xFF\r\n", 4);
  Write("a.htm", bytes);
  EXPECT_EQ(rtl::ReadFileBytes(Name("a.htm")), bytes);
  Write("leer.htm", "");
  EXPECT_EQ(rtl::ReadFileBytes(Name("leer.htm")), "");
}

TEST_F(RtlFiles, MissingFileRaisesTheOpenError) {
  try {
    rtl::ReadFileBytes(Name("fehlt.htm"));
    FAIL() << "no exception";
  } catch (const rtl::EFOpenError& error) {
    const rtl::String start = u"Datei " + Name("fehlt.htm") + u" kann nicht geöffnet werden. ";
    EXPECT_EQ(error.Message().substr(0, start.size()), start);
    EXPECT_GT(error.Message().size(), start.size());  // the system's text follows
  }
  EXPECT_THROW(rtl::ReadFileBytes(Folder()), rtl::EFOpenError);
}

TEST_F(RtlFiles, AtomicWriteReplacesAndCreatesAndLeavesNothingBehind) {
  Write("a.htm", "old contents that are longer");
  rtl::WriteFileAtomic(Name("a.htm"), "new");
  EXPECT_EQ(Read("a.htm"), "new");
  rtl::WriteFileAtomic(Name("neu.htm"), std::string("x\0y", 3));
  EXPECT_EQ(Read("neu.htm"), std::string("x\0y", 3));
  rtl::WriteFileAtomic(Name("a.htm"), "");
  EXPECT_EQ(Read("a.htm"), "");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a.htm", "neu.htm"}));
}

TEST_F(RtlFiles, AtomicWriteToAFolderOrAMissingFolderRaisesTheCreateError) {
  std::filesystem::create_directory(Path("ordner"));
  const rtl::String names[] = {Name("ordner"), Name("fehlt/a.htm")};
  for (const rtl::String& name : names) {
    try {
      rtl::WriteFileAtomic(name, "x");
      FAIL() << "no exception";
    } catch (const rtl::EFCreateError& error) {
      const rtl::String start = u"Datei \"" + name + u"\" kann nicht erstellt werden. ";
      EXPECT_EQ(error.Message().substr(0, start.size()), start);
    }
  }
  EXPECT_EQ(Names(), std::vector<std::string>{"ordner"});
}

TEST(RtlFileSearch, WildcardsMatchWithoutRegardToCase) {
  struct Case {
    std::u16string_view name, pattern;
    bool matches;
  };
  const Case cases[] = {
      {u"index.htm", u"*.htm", true},
      {u"INDEX.HTM", u"*.htm", true},
      {u"index.html", u"*.htm", false},
      {u"index.html", u"*.htm*", true},
      {u"index.htm", u"*.htm*", true},
      {u"README", u"*.*", true},
      {u"a.htm", u"?.htm", true},
      {u"ab.htm", u"?.htm", false},
      {u"ä.htm", u"Ä.HTM", true},
      {u"a.b.htm", u"*.*.htm", true},
      {u"x", u"*", true},
      {u"abcabd", u"*ab?", true},
      {u"abc", u"a*c*", true},
      {u"ab", u"a*c", false},
      {u"", u"*", true},
      {u".htaccess", u"*.htm", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name) + " ~ " + rtl::StringToUtf8(c.pattern));
    EXPECT_EQ(rtl::MatchesMask(c.name, c.pattern), c.matches);
  }
}

TEST_F(RtlFiles, FindFilesYieldsMatchingFilesOnly) {
  for (const char* name : {"a1.htm", "B2.HTM", "d.txt", ".versteckt.htm"}) Write(name, "x");
  std::filesystem::create_directory(Path("ordner.htm"));
  std::set<rtl::String> found;
  for (const auto& entry : rtl::FindFiles(Folder(), u"*.htm")) {
    EXPECT_FALSE(entry.IsFolder);
    found.insert(entry.Name);
  }
  EXPECT_EQ(found, (std::set<rtl::String>{u"a1.htm", u"B2.HTM", u".versteckt.htm"}));
  EXPECT_TRUE(rtl::FindFiles(Folder(), u"*.xyz").empty());
  EXPECT_TRUE(rtl::FindFiles(Name("fehlt") + u"/", u"*.htm").empty());
}

TEST_F(RtlFiles, ListFolderMarksFolders) {
  Write("a.htm", "x");
  std::filesystem::create_directory(Path("unter"));
  std::set<std::pair<rtl::String, bool>> found;
  for (const auto& entry : rtl::ListFolder(Folder())) found.emplace(entry.Name, entry.IsFolder);
  EXPECT_EQ(found, (std::set<std::pair<rtl::String, bool>>{
                       {u".", true}, {u"..", true}, {u"a.htm", false}, {u"unter", true}}));
}

TEST_F(RtlFiles, FolderIdentityTellsFoldersApart) {
  std::filesystem::create_directory(Path("a"));
  std::filesystem::create_directory(Path("b"));
  rtl::TFolderIdentity a, a2, b;
  ASSERT_TRUE(rtl::GetFolderIdentity(Name("a"), a));
  ASSERT_TRUE(rtl::GetFolderIdentity(Name("a") + u"/../a", a2));
  ASSERT_TRUE(rtl::GetFolderIdentity(Name("b"), b));
  EXPECT_EQ(a, a2);
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(rtl::GetFolderIdentity(Name("fehlt"), a));
}
