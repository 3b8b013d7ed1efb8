#include <gtest/gtest.h>

#include "app/KvDisk.h"
#include "app/Lauf.h"
#include "rtl/CodePage.h"
#include "rtl/Folder.h"
#include "rtl/Paths.h"
#include "tests/rtl/ScratchFolder.h"

TEST(Lauf, TausenderpunkteGroupsInThrees) {
  const std::pair<std::int64_t, std::u16string_view> cases[] = {
      {0, u"0"},
      {999, u"999"},
      {1000, u"1.000"},
      {100000, u"100.000"},
      {1234567, u"1.234.567"},
      {2147483647, u"2.147.483.647"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(Tausenderpunkte(n), text);
}

TEST(KvDisk, TheDriveOfTheWorkingFolderIsReady) {
  EXPECT_TRUE(LaufwerkBereit(u"x.htm"));
  EXPECT_GT(LaufwerkGroesse(u"*.htm"), 0);
  rtl::String wurzel = LaufwerkWurzel(u"x.htm");
  EXPECT_EQ(wurzel.back(), rtl::kPathDelim);
}

TEST(Lauf, AnzeigenameShowsControlCharactersAsQuestionMarks) {
  EXPECT_EQ(Anzeigename(u"a\nb\x1b[31m\x7F\tc ä.htm"), u"a?b?[31m??c ä.htm");
  EXPECT_EQ(Anzeigename(u""), u"");
}

class LaufDateien : public ScratchFolder {
protected:
  void TearDown() override {
    rtl::SetSaveHook(nullptr);
    Lauf = TLaufzustand{};
    ScratchFolder::TearDown();
  }
};

// Another program appends to a page while the run works on it: its line is
// kept, and the page is reported as failed, not as changed.
TEST_F(LaufDateien, APageChangedMeanwhileFailsAndKeepsTheOtherProgramsWork) {
  const std::string seite = "<head>\r\n<meta name=\"x\" content=\"y\">\r\n</head>\r\n";
  const std::string geleert = "<head>\r\n<meta name=\"x\" content=\"\">\r\n</head>\r\n";
  Write("a.htm", seite);
  Write("b.htm", seite);
  Lauf = TLaufzustand{};
  Lauf.Indatei = u"*.htm";
  Lauf.Suchordner = Folder();
  Lauf.Fehlerdatei = Name("fehler.err");
  rtl::SetSaveHook([this](rtl::TSaveStep, std::u16string_view name) {
    if (name.ends_with(u"a.htm")) {
      std::ofstream(Path("a.htm"), std::ios::binary | std::ios::app) << "angehängt\r\n";
    }
  });
  Ausfuehren();
  EXPECT_EQ(Lauf.AnzahlDateien, 2);
  EXPECT_EQ(Lauf.AnzahlGeaendert, 1);
  EXPECT_EQ(Lauf.AnzahlFehler, 1);
  EXPECT_EQ(Read("a.htm"), seite + "angehängt\r\n");
  EXPECT_EQ(Read("b.htm"), geleert);
  EXPECT_EQ(Read("fehler.err"), rtl::StringToAnsi(u"Fehler: \"" + Name("a.htm") + u"\"\r\n"));
}
