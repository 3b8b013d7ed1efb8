#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/KvDisk.h"
#include "app/Lauf.h"
#include "app/Vorlauf.h"
#include "html/HTMLParser.h"
#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "rtl/Folder.h"
#include "rtl/Paths.h"
#include "rtl/Process.h"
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

TEST(Lauf, AnzeigenameShowsCharactersThatAreNotPrintableAsQuestionMarks) {
  const std::pair<std::u16string_view, std::u16string_view> cases[] = {
      {u"", u""},
      {u"a\nb\x1b[31m\x7F\tc ä.htm", u"a?b?[31m??c ä.htm"},
      // C1: NEL, CSI and the rest; the first printable character after them stays.
      {u"x\u0080\u0085\u009B31m\u009F\u00A0y", u"x???31m?\u00A0y"},
      {u"zeile\u2028absatz\u2029ende", u"zeile?absatz?ende"},
      // Bytes that were no UTF-8, and surrogates without their other half.
      {u"a\xDC9B[2J\xDCFFq\xD800r\xDFFF", u"a?[2J?q?r?"},
      {u"\U0001F600 \u4E2D\u2027\u202A", u"\U0001F600 \u4E2D\u2027\u202A"},
  };
  for (const auto& [name, shown] : cases) {
    EXPECT_EQ(rtl::StringToUtf8(Anzeigename(name)), rtl::StringToUtf8(shown));
  }
}

class LaufDateien : public ScratchFolder {
protected:
  void TearDown() override {
    rtl::SetSaveHook(nullptr);
    SetzeSpeicherHaken(nullptr);
    Lauf = TLaufzustand{};
    ScratchFolder::TearDown();
  }

  // Ten pages, 0.htm to 9.htm, each with a meta value to empty.
  void SchreibeSeiten() {
    for (char c = '0'; c <= '9'; ++c) Write(std::string(1, c) + ".htm", kSeite);
  }
  void StarteLauf(bool Unterverzeichnisse = false) {
    Lauf = TLaufzustand{};
    Lauf.Indatei = u"*.htm";
    Lauf.Suchordner = Folder();
    Lauf.Fehlerdatei = Name("fehler.err");
    Lauf.Unterverzeichnisse = Unterverzeichnisse;
    Ausfuehren();
  }
  // What a run says on standard error: why each page failed, where the
  // platform follows POSIX's conventions, and nothing on Windows.
  std::string Gruende(std::initializer_list<std::pair<const char*, const char*>> Seiten) {
    std::string text;
    if (!rtl::PosixConventions()) return text;
    for (const auto& [seite, grund] : Seiten) {
      text += "metaclear: \"" + rtl::StringToUtf8(Name(seite)) + "\": " + grund + "\r\n";
    }
    return text;
  }
  static constexpr const char* kSeite = "<head>\n<meta name=\"x\" content=\"y\">\n</head>\n";
  static constexpr const char* kGeleert = "<head>\n<meta name=\"x\" content=\"\">\n</head>\n";
};

// Files are saved one at a time, in the walk's order, each after its line.
TEST_F(LaufDateien, FilesAreSavedOneAtATimeInWalkOrder) {
  SchreibeSeiten();
  std::vector<std::string> gespeichert;
  SetzeSpeicherHaken([&](std::u16string_view name) {
    gespeichert.push_back(rtl::StringToUtf8(rtl::ExtractFileName(name)));
    // Nothing after this file was saved yet.
    for (char c = gespeichert.back()[0] + 1; c <= '9'; ++c) {
      EXPECT_EQ(Read(std::string(1, c) + ".htm"), kSeite) << c;
    }
  });
  StarteLauf();
  EXPECT_EQ(gespeichert, (std::vector<std::string>{"0.htm", "1.htm", "2.htm", "3.htm", "4.htm",
                                                   "5.htm", "6.htm", "7.htm", "8.htm", "9.htm"}));
  EXPECT_EQ(Lauf.AnzahlDateien, 10);
  EXPECT_EQ(Lauf.AnzahlGeaendert, 10);
  EXPECT_EQ(Abschlusscode(), 0);
}

// A page larger than a document can hold fails at once, from its size: it is
// never read, and the pages after it are worked on as ever.
TEST_F(LaufDateien, APageTooLargeToHoldFailsWithoutBeingRead) {
  SchreibeSeiten();
  Write("5a.htm", "");
  std::filesystem::resize_file(Path("5a.htm"), std::uintmax_t(UINT32_MAX) + 1);
  std::atomic<bool> gelesen = false;
  rtl::SetReadHook([&](std::u16string_view name) {
    if (!name.ends_with(u"5a.htm")) return;
    gelesen = true;
    throw rtl::EInOutError(5);  // not to read 4 GiB where it would be
  });
  testing::internal::CaptureStderr();
  StarteLauf();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), Gruende({{"5a.htm", "zu groß"}}));
  EXPECT_EQ(Abschlusscode(), 1);
  rtl::SetReadHook(nullptr);
  EXPECT_FALSE(gelesen);
  EXPECT_EQ(Lauf.AnzahlDateien, 11);
  EXPECT_EQ(Lauf.AnzahlGeaendert, 10);
  EXPECT_EQ(Lauf.AnzahlFehler, 1);
  EXPECT_EQ(Read("9.htm"), kGeleert);
  EXPECT_EQ(std::filesystem::file_size(Path("5a.htm")), std::uintmax_t(UINT32_MAX) + 1);
}

// What a page or the system can cause fails that page, with its reason, and
// the run goes on; anything else is a bug, which ends the run before the
// next page instead of passing for a broken page.
TEST_F(LaufDateien, APageFailsForWhatItCanCauseAndABugEndsTheRun) {
  struct TFall {
    const char* what;
    std::function<void()> wirf;
    std::string grund;  // empty: a bug
  };
  const TFall faelle[] = {
      {"rtl::Exception", [] { throw rtl::EFileChanged(u"x"); }, "inzwischen geändert"},
      {"std::bad_alloc", [] { throw std::bad_alloc(); }, "Zu wenig Arbeitsspeicher"},
      {"std::length_error", [] { throw std::length_error("element text too long"); },
       "element text too long"},
      {"std::logic_error", [] { throw std::logic_error("ein Fehler im Programm"); }, ""},
      {"std::out_of_range", [] { throw std::out_of_range("ein Fehler im Programm"); }, ""},
  };
  for (const TFall& fall : faelle) {
    SCOPED_TRACE(fall.what);
    SchreibeSeiten();
    SetzeSpeicherHaken([&](std::u16string_view name) {
      if (name.ends_with(u"3.htm")) fall.wirf();
    });
    testing::internal::CaptureStderr();
    if (!fall.grund.empty()) {
      StarteLauf();
      EXPECT_EQ(testing::internal::GetCapturedStderr(), Gruende({{"3.htm", fall.grund.c_str()}}));
      EXPECT_EQ(Lauf.AnzahlFehler, 1);
      EXPECT_EQ(Lauf.AnzahlGeaendert, 9);
      EXPECT_EQ(Read("9.htm"), kGeleert);
    } else {
      EXPECT_THROW(StarteLauf(), std::logic_error);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      EXPECT_EQ(Lauf.AnzahlFehler, 0);
      EXPECT_EQ(Lauf.AnzahlGeaendert, 3);
      EXPECT_EQ(Read("4.htm"), kSeite);
    }
    EXPECT_EQ(Read("3.htm"), kSeite);
  }
}

// Esc pressed while the third file is being worked on: that file is finished,
// no later one is changed, and the count is the files begun.
TEST_F(LaufDateien, AfterEscNoFurtherFileChanges) {
  SchreibeSeiten();
  SetzeSpeicherHaken([](std::u16string_view name) {
    if (name.ends_with(u"2.htm")) Lauf.Abgebrochen = true;
  });
  StarteLauf();
  EXPECT_EQ(Lauf.AnzahlDateien, 3);
  EXPECT_EQ(Lauf.AnzahlGeaendert, 3);
  EXPECT_EQ(Abschlusscode(), 1);  // it did not do all it was asked to
  for (char c = '0'; c <= '9'; ++c) {
    EXPECT_EQ(Read(std::string(1, c) + ".htm"), c <= '2' ? kGeleert : kSeite) << c;
  }
}

// A page that another program changes after it was read ahead, before its
// turn, is read again at its turn: that program's change is kept.
TEST_F(LaufDateien, APageChangedBeforeItsTurnIsReadAgain) {
  SchreibeSeiten();
  const std::string neu = "<meta name=\"x\" content=\"neu\">\nangehängt\n";
  SetzeSpeicherHaken([&](std::u16string_view name) {
    if (!name.ends_with(u"0.htm")) return;
    WarteAufVorlauf();  // 5.htm has been read ahead
    Write("5.htm", neu);
  });
  StarteLauf();
  EXPECT_EQ(Lauf.AnzahlGeaendert, 10);
  EXPECT_EQ(Lauf.AnzahlFehler, 0);
  EXPECT_EQ(Read("5.htm"), "<meta name=\"x\" content=\"\">\nangehängt\n");
}

// An edit of the same size whose modification time is set back, before a
// page's turn, has the page read again at its turn; after the page was read
// at its turn, it fails the page. Either way the edit stays; whether the
// change time or the bytes kept tell.
TEST_F(LaufDateien, AnEditWithItsTimeSetBackIsKept) {
  const std::string neu = "<head>\n<meta name=\"x\" content=\"z\">\n</head>\n";
  ASSERT_EQ(neu.size(), std::string(kSeite).size());
  auto bearbeite = [&](const char* seite) {
    const auto zeit = std::filesystem::last_write_time(Path(seite));
    Write(seite, neu);
    std::filesystem::last_write_time(Path(seite), zeit);
  };
  for (rtl::TKeepBytes keep : {rtl::TKeepBytes::Never, rtl::TKeepBytes::Always}) {
    SCOPED_TRACE(keep == rtl::TKeepBytes::Never ? "by the change time" : "by the bytes");
    rtl::SetKeepBytes(keep);
    SchreibeSeiten();
    SetzeSpeicherHaken([&](std::u16string_view name) {
      if (name.ends_with(u"0.htm")) {
        WarteAufVorlauf();  // 5.htm has been read ahead
        bearbeite("5.htm");
      } else if (name.ends_with(u"7.htm")) {
        bearbeite("7.htm");  // read at its turn, and about to be saved
      }
    });
    StarteLauf();
    EXPECT_EQ(Lauf.AnzahlGeaendert, 9);
    EXPECT_EQ(Lauf.AnzahlFehler, 1);
    EXPECT_EQ(Read("5.htm"), kGeleert);
    EXPECT_EQ(Read("7.htm"), neu);
  }
  rtl::SetKeepBytes(rtl::TKeepBytes::ByTimes);
}

// While the last page of a folder takes its turn, the pages of the folders
// after it are already worked on; the walk still shows and saves them in its
// order, after the pages before them.
TEST_F(LaufDateien, PagesOfTheNextFoldersAreWorkedOnBeforeTheirTurn) {
  for (const char* ordner : {"a", "b", "b/c", "d"}) std::filesystem::create_directory(Path(ordner));
  for (const char* seite : {"a/1.htm", "b/2.htm", "b/3.htm", "b/c/4.htm", "d/5.htm"}) {
    Write(seite, kSeite);
  }
  std::vector<std::string> gespeichert;
  std::vector<std::size_t> voraus;
  SetzeSpeicherHaken([&](std::u16string_view name) {
    gespeichert.push_back(rtl::StringToUtf8(name.substr(Folder().size())));
    voraus.push_back(WarteAufVorlauf());
  });
  StarteLauf(true);
  const char d = char(rtl::kPathDelim);
  EXPECT_EQ(gespeichert,
            (std::vector<std::string>{
                std::string("a") + d + "1.htm", std::string("b") + d + "2.htm",
                std::string("b") + d + "3.htm", std::string("b") + d + "c" + d + "4.htm",
                std::string("d") + d + "5.htm"}));
  // Every page after the one being saved, whatever its folder.
  EXPECT_EQ(voraus, (std::vector<std::size_t>{4, 3, 2, 1, 0}));
  EXPECT_EQ(Lauf.AnzahlDateien, 5);
  EXPECT_EQ(Lauf.AnzahlGeaendert, 5);
}

// Esc while the last page of a folder is saved: the pages of the folders
// after it were worked on ahead, but none of them is saved or counted.
TEST_F(LaufDateien, AfterEscNoPageOfTheNextFoldersChanges) {
  for (const char* ordner : {"a", "b", "c"}) std::filesystem::create_directory(Path(ordner));
  for (const char* seite : {"a/1.htm", "b/2.htm", "c/3.htm"}) Write(seite, kSeite);
  SetzeSpeicherHaken([](std::u16string_view name) {
    if (!name.ends_with(u"1.htm")) return;
    EXPECT_EQ(WarteAufVorlauf(), 2);
    Lauf.Abgebrochen = true;
  });
  StarteLauf(true);
  EXPECT_EQ(Lauf.AnzahlDateien, 1);
  EXPECT_EQ(Lauf.AnzahlGeaendert, 1);
  EXPECT_EQ(Read("a/1.htm"), kGeleert);
  EXPECT_EQ(Read("b/2.htm"), kSeite);
  EXPECT_EQ(Read("c/3.htm"), kSeite);
}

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
  testing::internal::CaptureStderr();
  Ausfuehren();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), Gruende({{"a.htm", "inzwischen geändert"}}));
  EXPECT_EQ(Abschlusscode(), 1);
  EXPECT_EQ(Lauf.AnzahlDateien, 2);
  EXPECT_EQ(Lauf.AnzahlGeaendert, 1);
  EXPECT_EQ(Lauf.AnzahlFehler, 1);
  EXPECT_EQ(Read("a.htm"), seite + "angehängt\r\n");
  EXPECT_EQ(Read("b.htm"), geleert);
  EXPECT_EQ(Read("fehler.err"), rtl::StringToAnsi(u"Fehler: \"" + Name("a.htm") + u"\"\r\n"));
}

// The meta tags a browser reads are emptied, and only those; every other
// character of the page stays where it was.
TEST(Lauf, LeereMetaContentEmptiesTheMetaTagsABrowserReads) {
  struct TCase {
    const char* what;
    std::u16string_view metaname;
    std::u16string_view page;
    std::u16string_view emptied;  // the page afterwards; empty when nothing changes
  };
  const TCase cases[] = {
      {"blanks around =", u"", u"<meta name=\"a\" content = \"secret\">",
       u"<meta name=\"a\" content=\"\">"},
      {"single quotes", u"author", u"<meta name='author' content='a b'>",
       u"<meta name='author' content=\"\">"},
      {"a value on the next line", u"", u"<meta name=\"a\" content=\n  \"x\">",
       u"<meta name=\"a\" content=\"\">"},
      {"a line break between attributes", u"", u"<meta name=\"a\"\n  content=\"x\">",
       u"<meta name=\"a\"   content=\"\">"},
      {"two tags, one with = in its value", u"description",
       u"<meta content= \"a=b\">\n<meta name=\"description\" content=\"secret\">",
       u"<meta content= \"a=b\">\n<meta name=\"description\" content=\"\">"},
      {"a > in single quotes", u"x", u"<meta content='a>b' name=x>", u"<meta content=\"\" name=x>"},
      {"an unquoted value with = and a quote", u"k", u"<meta content=a=b\"c name=k>",
       u"<meta content=\"\" name=k>"},
      {"self-closing", u"", u"<meta content=\"x\"/>", u"<meta content=\"\" />"},
      {"only the first content", u"", u"<meta content=\"x\" content=\"y\">",
       u"<meta content=\"\" content=\"y\">"},
      {"a meta written by a script, and one after it", u"",
       u"<script>document.write(\"<meta content=y>\")</script><meta content=z>",
       u"<script>document.write(\"<meta content=y>\")</script><meta content=\"\">"},
      {"a string holding an escaped quote and a tag", u"",
       u"<script>var s = \"\\\"<div>\";</script>\n<meta content=z>",
       u"<script>var s = \"\\\"<div>\";</script>\n<meta content=\"\">"},
      {"a quote left open in a script's comment line", u"",
       u"<script>\n<!-- var s = 'a\n</script><meta content=x>",
       u"<script>\n<!-- var s = 'a\n</script><meta content=\"\">"},
      {"</script with a blank", u"", u"<script>a</script ><meta content=x>",
       u"<script>a</script ><meta content=\"\">"},
      {"</SCRIPT and a line break", u"", u"<script>a</SCRIPT\n><meta content=x>",
       u"<script>a</SCRIPT\n><meta content=\"\">"},
      {"an empty comment", u"", u"<!--><meta content=x>", u"<!--><meta content=\"\">"},
      {"--!>", u"", u"<!-- a --!><meta content=x>", u"<!-- a --!><meta content=\"\">"},
      {"NOSCRIPT holds tags", u"", u"<noscript><meta content=x></noscript>",
       u"<noscript><meta content=\"\"></noscript>"},
      {"a < b and x<1 in text", u"", u"a < b, x<1\ny>2 <meta content=x>",
       u"a < b, x<1\ny>2 <meta content=\"\">"},
      {"a meta in a comment with a >", u"", u"<!-- a > b <meta content=x> -->", u""},
      {"a meta in TEXTAREA", u"", u"<textarea><meta content=x></textarea>", u""},
      {"a meta in TITLE", u"", u"<title><meta content=x></title>", u""},
      {"a meta in STYLE", u"", u"<style><meta content=x></style>", u""},
      {"a meta in PLAINTEXT", u"", u"<plaintext><meta content=x>", u""},
      {"a meta inside a script", u"", u"<script>'</scrip><meta content=x>'</script>", u""},
      {"an emptied value", u"", u"<meta content=\"\">", u""},
      // A browser reads a bare content as present and empty; it is written
      // again in its place, as any other value.
      {"a bare content", u"v", u"<meta name=v content>", u"<meta name=v content=\"\">"},
      {"a bare content before a value", u"", u"<meta CONTENT content=\"x\" name=v>",
       u"<meta content=\"\" content=\"x\" name=v>"},
      {"a bare content, self-closing", u"", u"<meta name=v content/>",
       u"<meta name=v content=\"\" />"},
      {"no content but a longer name", u"", u"<meta contents>", u"<meta contents content=\"\">"},
      // The name is compared as a browser reads it; its bytes stay.
      {"a character reference in the name", u"description",
       u"<meta name=\"descr&#105;ption\" content=x>",
       u"<meta name=\"descr&#105;ption\" content=\"\">"},
      {"a named reference in the name", u"a&b", u"<meta name='A&amp;B' content=x>",
       u"<meta name='A&amp;B' content=\"\">"},
      {"a reference a browser leaves in a name", u"a&b", u"<meta name=a&ampb content=x>", u""},
      // SVG and MathML as a browser reads them.
      {"a meta breaking out of SVG's STYLE", u"", u"<svg><style><meta content=x></style></svg>",
       u"<svg><style><meta content=\"\"></style></svg>"},
      {"a meta after SVG's self-closed SCRIPT", u"", u"<svg><script/></svg><meta content=x>",
       u"<svg><script/></svg><meta content=\"\">"},
      {"a meta in SVG's STYLE comment", u"", u"<svg><style><!--</style><meta content=x>-->", u""},
      {"a meta in CDATA", u"", u"<math><![CDATA[<meta content=x>]]></math>", u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    Lauf = TLaufzustand{};
    Lauf.Metaname = c.metaname;
    THTMLObject dokument;
    dokument.SetText(c.page);
    const bool geaendert = LeereMetaContent(dokument);
    EXPECT_EQ(geaendert, !c.emptied.empty());
    EXPECT_EQ(rtl::StringToUtf8(dokument.Text()),
              rtl::StringToUtf8(c.emptied.empty() ? c.page : c.emptied));
  }
  Lauf = TLaufzustand{};
}

// Without threads to work ahead, every file is worked on at its turn; a
// thread works on the files queued before it.
TEST(Vorlauf, OnlyThreadsWorkAhead) {
  for (const std::size_t threads : {0u, 1u}) {
    SCOPED_TRACE(threads);
    std::atomic<std::size_t> bereitet = 0;
    TVorlauf vorlauf(
        [&](THTMLObject&, const TVorlaufDatei&, std::int64_t, TVorbereitet&) { ++bereitet; },
        1 << 20, threads);
    const TVorlaufDatei datei{nullptr, u"a.htm"};
    vorlauf.Vormerken(datei);
    EXPECT_EQ(vorlauf.WarteAufVorlauf(), threads);  // the files waiting with their work done
    EXPECT_EQ(bereitet, threads);
    // Nothing was read, so its turn gets nothing.
    EXPECT_FALSE(vorlauf.Nimm(datei).has_value());
    EXPECT_EQ(bereitet, threads);
  }
}
