#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "rtl/Exceptions.h"
#include "rtl/FileSearch.h"
#include "rtl/FileSystem.h"
#include "rtl/Folder.h"
#include "rtl/Paths.h"
#include "rtl/Process.h"
#include "rtl/TextFile.h"
#include "tests/rtl/Encoded.h"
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
    EXPECT_EQ(Encoded(c.text, c.encoding), c.bytes);
  }
}

TEST(RtlTextFile, OddTrailingByteOfUtf16IsKeptAsACharacter) {
  TTextEncoding encoding;
  EXPECT_EQ(rtl::DecodeText(std::string("\xFF\xFEx\0y", 5), encoding), u"x\xDC79");
}

// Decoding into a string that had other text keeps nothing of it, and keeps
// every line end as it stands.
TEST(RtlTextFile, DecodingIntoRoomKeepsLineEnds) {
  const std::pair<std::string, std::u16string_view> cases[] = {
      {"", u""},
      {"a\nb\rc\r\nd", u"a\nb\rc\r\nd"},
      {"\xEF\xBB\xBF\n\r", u"\n\r"},
      {"\xEF\xBB\xBF\xC3\xA4\xE4\r\r\n", u"\u00E4\xDCE4\r\r\n"},
      {std::string("\xFF\xFE"
                   "a\0\n\0",
                   6),
       u"a\n"},
  };
  for (const auto& [bytes, expected] : cases) {
    SCOPED_TRACE(bytes);
    TTextEncoding encoding;
    String text = u"longer than any of the texts decoded here, which it must not keep";
    rtl::DecodeText(bytes, encoding, text);
    EXPECT_EQ(text, expected);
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
      {u"noext", u"no*.*", true},
      {u"noext.htm", u"no*.*", true},
      {u"x", u"x.*", true},
      {u"xy", u"x.*", false},
      {u"ab", u"a?.*", true},
      {u"a.b", u"a.*", true},
      {u"a.b", u"a.b.*", true},
      {u"a.bc", u"a.b.*", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.name) + " ~ " + rtl::StringToUtf8(c.pattern));
    EXPECT_EQ(rtl::MatchesMask(c.name, c.pattern), c.matches);
    // Made ready once, for one name after another.
    const rtl::TMask mask(c.pattern);
    EXPECT_EQ(mask.Matches(c.name), c.matches);
    EXPECT_EQ(mask.Matches(c.name), c.matches);
  }
}

TEST_F(RtlFiles, FindFilesYieldsMatchingFilesOnly) {
  rtl::SetTemporaryPrefix(u".probe-");
  for (const char* name : {"a1.htm", "B2.HTM", "d.txt", ".versteckt.htm", ".probe-x1.tmp"}) {
    Write(name, "x");
  }
  std::filesystem::create_directory(Path("ordner.htm"));
  const rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
  std::set<rtl::String> found;
  for (const auto& entry : folder->FindFiles(u"*.htm")) {
    EXPECT_FALSE(entry.IsFolder);
    found.insert(entry.Name);
  }
  EXPECT_EQ(found, (std::set<rtl::String>{u"a1.htm", u"B2.HTM", u".versteckt.htm"}));
  EXPECT_TRUE(folder->FindFiles(u"*.xyz").empty());
  // The tool's own temporary files are never pages, whatever the pattern.
  EXPECT_TRUE(folder->FindFiles(u"*.tmp").empty());
  EXPECT_EQ(folder->FindFiles(u"*.*").size(), 4u);
}

// The same names on both builds: the system's search on Windows, our own
// matching on POSIX.
TEST_F(RtlFiles, APatternEndingInDotStarAlsoFindsNamesWithoutExtension) {
  for (const char* name : {"noext", "noext.htm", "nothing.a.b", "a.b", "ab", "x"}) Write(name, "x");
  const rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
  auto found = [&](std::u16string_view pattern) {
    std::set<rtl::String> names;
    for (const auto& entry : folder->FindFiles(pattern)) names.insert(entry.Name);
    return names;
  };
  EXPECT_EQ(found(u"no*.*"), (std::set<rtl::String>{u"noext", u"noext.htm", u"nothing.a.b"}));
  EXPECT_EQ(found(u"a.b.*"), (std::set<rtl::String>{u"a.b"}));
  EXPECT_EQ(found(u"?.*"), (std::set<rtl::String>{u"a.b", u"x"}));
  EXPECT_EQ(found(u"a*.*").size(), 2u);
}

// Only the prefix given last makes a temporary name.
TEST(RtlFolder, TemporaryNamesAreTheSavesOwn) {
  struct Case {
    std::u16string_view name;
    bool probe;   // with the prefix ".probe-"
    bool anders;  // with the prefix ".anders-"
  };
  const Case cases[] = {
      {u".probe-1a2b3c.tmp", true, false},  {u".probe-4711-3.tmp", true, false},
      {u".anders-4711-3.tmp", false, true}, {u".probe-.tmp", false, false},
      {u"probe-1a2b3c.tmp", false, false},  {u".probe-1a2b3c.htm", false, false},
      {u".PROBE-1a2b3c.TMP", false, false}, {u"seite.htm", false, false},
  };
  for (const auto& [prefix, expected] :
       {std::pair(u".probe-", &Case::probe), std::pair(u".anders-", &Case::anders)}) {
    rtl::SetTemporaryPrefix(prefix);
    for (const Case& c : cases) {
      EXPECT_EQ(rtl::IsTemporaryName(c.name), c.*expected)
          << rtl::StringToUtf8(prefix) << " " << rtl::StringToUtf8(c.name);
    }
  }
}

TEST_F(RtlFiles, ListMarksFolders) {
  Write("a.htm", "x");
  std::filesystem::create_directory(Path("unter"));
  std::set<std::pair<rtl::String, bool>> found;
  for (const auto& entry : rtl::TFolder::Open(Folder())->List()) {
    found.emplace(entry.Name, entry.IsFolder);
  }
  EXPECT_EQ(found, (std::set<std::pair<rtl::String, bool>>{
                       {u".", true}, {u"..", true}, {u"a.htm", false}, {u"unter", true}}));
}

TEST_F(RtlFiles, FoldersAndTheirIdentities) {
  std::filesystem::create_directory(Path("a"));
  std::filesystem::create_directory(Path("b"));
  Write("datei.htm", "x");
  const rtl::TFolderRef top = rtl::TFolder::Open(Folder());
  const rtl::TFolderRef a = top->OpenFolder(u"a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Path(), Folder() + u"a" + rtl::kPathDelim);
  EXPECT_EQ(a->Identity(), rtl::TFolder::Open(Name("a") + rtl::kPathDelim)->Identity());
  EXPECT_NE(a->Identity(), top->OpenFolder(u"b")->Identity());
  EXPECT_EQ(top->OpenFolder(u"datei.htm"), nullptr);
  EXPECT_THROW(top->OpenFolder(u"fehlt"), rtl::EFOpenError);
  EXPECT_THROW(rtl::TFolder::Open(Name("fehlt") + rtl::kPathDelim), rtl::EFOpenError);
}

// The stamp of a read tells which file it was: two names of one file (a hard
// link) give the same device and index, another file other ones.
TEST_F(RtlFiles, TheStampOfAReadTellsWhichFileItWas) {
  Write("a.htm", "x");
  Write("b.htm", "x");
  std::filesystem::create_hard_link(Path("a.htm"), Path("c.htm"));
  const rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
  std::string bytes;
  auto identity = [&](std::u16string_view name) {
    const rtl::TFileStamp stamp = folder->ReadFile(name, bytes).Stamp;
    return rtl::TFolderIdentity{stamp.Device, stamp.Index};
  };
  EXPECT_EQ(identity(u"a.htm"), identity(u"c.htm"));
  EXPECT_NE(identity(u"a.htm"), identity(u"b.htm"));
  EXPECT_THROW(folder->ReadFile(u"fehlt.htm", bytes), rtl::EFOpenError);
}

TEST_F(RtlFiles, MakeFolderMakesWhatIsMissingAndOpensWhatIsThere) {
  std::filesystem::create_directory(Path("alt"));
  Write("alt/a.htm", "x");
  Write("datei", "x");
  const rtl::TFolderRef top = rtl::TFolder::Open(Folder());
  const rtl::TFolderRef neu = top->MakeFolder(u"neu");
  EXPECT_EQ(neu->Path(), Folder() + u"neu" + rtl::kPathDelim);
  EXPECT_TRUE(std::filesystem::is_directory(Path("neu")));
  // A second call, or one on a folder that was there, opens it and leaves
  // what it holds.
  EXPECT_EQ(top->MakeFolder(u"neu")->Identity(), neu->Identity());
  EXPECT_EQ(top->MakeFolder(u"alt")->Identity(), top->OpenFolder(u"alt")->Identity());
  EXPECT_EQ(Read("alt/a.htm"), "x");
  // What is made is a folder to work in.
  neu->MakeFolder(u"tiefer")->WriteFile(u"b.err", "y");
  EXPECT_EQ(Read("neu/tiefer/b.err"), "y");
  EXPECT_THROW(top->MakeFolder(u"datei"), rtl::EFCreateError);
  EXPECT_EQ(Read("datei"), "x");
  EXPECT_EQ(Names(), (std::vector<std::string>{"alt", "datei", "neu"}));
}

// A file larger than the limit of a read is not read, and a read that says
// so can neither be as read nor replace the file.
TEST_F(RtlFiles, AFileLargerThanTheLimitIsNotRead) {
  Write("a.htm", "12345");
  const rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
  std::string bytes = "alt";
  const rtl::TReadFile large = folder->ReadFile(u"a.htm", bytes, 4);
  EXPECT_TRUE(large.TooLarge);
  EXPECT_EQ(large.Stamp.Size, 5);
  EXPECT_EQ(bytes, "alt");
  EXPECT_FALSE(rtl::IsAsRead(large));
  EXPECT_THROW(rtl::ReplaceReadFile(large, "neu"), std::logic_error);
  EXPECT_EQ(Read("a.htm"), "12345");
  const rtl::TReadFile whole = folder->ReadFile(u"a.htm", bytes, 5);
  EXPECT_FALSE(whole.TooLarge);
  EXPECT_EQ(bytes, "12345");
  EXPECT_TRUE(rtl::IsAsRead(whole));
}

// A read into a buffer that holds another file's bytes, as the buffer of a
// thread's page before, gives this file's bytes alone: none of the others is
// left behind it, also where the file shrinks or grows while it is read.
TEST_F(RtlFiles, AReadIntoAUsedBufferGivesTheFileAlone) {
  const struct {
    const char* what;
    std::string meanwhile;  // what the file holds once it is open; empty: as it was
    std::string read;
  } cases[] = {
      {"as it was", "", "kurz"},
      {"shrunk", "k", "k"},
      {"grown", "kurz und nun viel länger als vorher", "kurz und nun viel länger als vorher"},
  };
  const rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Windows lets nobody write a file while it is open to be read.
    if (!c.meanwhile.empty() && !rtl::PosixConventions()) continue;
    Write("a.htm", "kurz");
    std::string bytes = "die Bytes einer langen Seite davor";
    if (!c.meanwhile.empty()) {
      rtl::SetReadHook([&](std::u16string_view) { Write("a.htm", c.meanwhile); });
    }
    folder->ReadFile(u"a.htm", bytes);
    rtl::SetReadHook(nullptr);
    EXPECT_EQ(bytes, c.read);
  }
}

// Another program works on the file between the read and the replacement:
// its work stays, and the save fails.
TEST_F(RtlFiles, ReplaceFailsWhenTheFileChangedAfterItWasRead) {
  struct Case {
    const char* what;
    std::function<void()> meanwhile;
    std::optional<std::string> after;  // the file's bytes afterwards; none: gone
  };
  const Case cases[] = {
      {"nothing", [] {}, "neu"},
      {"appended",
       [this] { std::ofstream(Path("a.htm"), std::ios::binary | std::ios::app) << "+anhang"; },
       "alt+anhang"},
      {"replaced by an editor",
       [this] {
         Write("b.htm", "vom Editor");
         std::filesystem::rename(Path("b.htm"), Path("a.htm"));
       },
       "vom Editor"},
      {"deleted", [this] { std::filesystem::remove(Path("a.htm")); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("a.htm", "alt");
    std::string bytes;
    const rtl::TReadFile read = rtl::TFolder::Open(Folder())->ReadFile(u"a.htm", bytes);
    EXPECT_EQ(bytes, "alt");
    int calls = 0;
    rtl::SetSaveHook([&](rtl::TSaveStep step, std::u16string_view name) {
      EXPECT_EQ(step, rtl::TSaveStep::Prepared);
      EXPECT_EQ(name, Name("a.htm"));
      ++calls;
      c.meanwhile();
    });
    if (c.after == "neu") {
      rtl::ReplaceReadFile(read, "neu");
    } else {
      EXPECT_THROW(rtl::ReplaceReadFile(read, "neu"), rtl::EFileChanged);
    }
    rtl::SetSaveHook(nullptr);
    EXPECT_EQ(calls, 1);
    if (c.after) {
      EXPECT_EQ(Read("a.htm"), *c.after);
      EXPECT_EQ(Names(), std::vector<std::string>{"a.htm"});
    } else {
      EXPECT_TRUE(Names().empty());
    }
    std::filesystem::remove(Path("a.htm"));
  }
}

TEST_F(RtlFiles, ReplaceFailsWhenTheFileChangedBeforeTheSaveBegan) {
  Write("a.htm", "alt");
  std::string bytes;
  const rtl::TReadFile read = rtl::TFolder::Open(Folder())->ReadFile(u"a.htm", bytes);
  Write("a.htm", "anders, und länger");
  EXPECT_THROW(rtl::ReplaceReadFile(read, "neu"), rtl::EFileChanged);
  EXPECT_EQ(Read("a.htm"), "anders, und länger");
  std::filesystem::remove(Path("a.htm"));
  EXPECT_THROW(rtl::ReplaceReadFile(read, "neu"), rtl::EFileChanged);
  EXPECT_TRUE(Names().empty());
}

// Another program's edit of the same size whose modification time it then
// sets back (touch -r, cp -p, rsync -t) is not lost: the change time tells,
// and where the times cannot tell (coarse times, FAT), the bytes kept do.
TEST_F(RtlFiles, AnEditWithItsTimeSetBackIsNotOverwritten) {
  struct TCase {
    const char* what;
    rtl::TKeepBytes keep;
    bool timesTell;  // false: the stamp is taken after the edit, as if the times could not tell
  };
  const TCase cases[] = {
      {"the change time tells", rtl::TKeepBytes::Never, true},
      {"the bytes tell", rtl::TKeepBytes::Always, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    rtl::SetKeepBytes(c.keep);
    Write("a.htm", "<meta content=alt>");
    const auto before = std::filesystem::last_write_time(Path("a.htm"));
    const rtl::TFolderRef folder = rtl::TFolder::Open(Folder());
    std::string bytes;
    rtl::TReadFile read = folder->ReadFile(u"a.htm", bytes);
    EXPECT_EQ(read.Kept.has_value(), c.keep == rtl::TKeepBytes::Always);
    EXPECT_TRUE(rtl::IsAsRead(read));
    Write("a.htm", "<meta content=neu>");
    std::filesystem::last_write_time(Path("a.htm"), before);
    if (!c.timesTell) {
      std::string edited;
      const std::optional<std::string> kept = read.Kept;
      read = folder->ReadFile(u"a.htm", edited);
      read.Kept = kept;
    }
    EXPECT_FALSE(rtl::IsAsRead(read));
    EXPECT_THROW(rtl::ReplaceReadFile(read, "<meta content=\"\">"), rtl::EFileChanged);
    EXPECT_EQ(Read("a.htm"), "<meta content=neu>");
  }
  rtl::SetKeepBytes(rtl::TKeepBytes::ByTimes);
}
