#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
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
// turn, is read again at its turn: that program's change is kept. What was
// made of the pages ahead, their new files among it, nobody sees.
TEST_F(LaufDateien, APageChangedBeforeItsTurnIsReadAgain) {
  SchreibeSeiten();
  const std::string neu = "<meta name=\"x\" content=\"neu\">\nangehängt\n";
  SetzeSpeicherHaken([&](std::u16string_view name) {
    if (!name.ends_with(u"0.htm")) return;
    WarteAufVorlauf();  // 5.htm has been read ahead
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Path()),
                            std::filesystem::directory_iterator()),
              10);
    EXPECT_EQ(Read("5.htm"), kSeite);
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

namespace {

// Files of made-up sizes for the work ahead: the work on one "reads" it
// within the limit it is given (a larger one is TooLarge, with its size) and
// makes new bytes of its size. It keeps count of the room the files take, as
// the work ahead counts it: five times a file's size while it is worked on,
// then its new bytes until the test takes them.
class TVorlaufSeiten {
public:
  explicit TVorlaufSeiten(std::map<std::u16string, std::size_t> Groessen)
      : fGroessen(std::move(Groessen)) {}

  TBereite Bereite() {
    return [this](THTMLObject& Dokument, const TVorlaufDatei& Datei, std::int64_t Limit,
                  TVorbereitet& Ergebnis) {
      const std::size_t groesse = fGroessen.at(Datei.Eintrag);
      Ergebnis.Gelesen.emplace();
      Ergebnis.Gelesen->Stamp.Size = std::int64_t(groesse);
      if (std::int64_t(groesse) > Limit) {
        Ergebnis.Gelesen->TooLarge = true;
        if (Aufgehalten) Aufgehalten(Datei.Eintrag);
        return;
      }
      if (Liest) Liest(Datei.Eintrag);
      if (MitDokument) MitDokument(Dokument, Datei.Eintrag);
      {
        std::lock_guard<std::mutex> sperre(fSperre);
        fInArbeit += 5 * groesse;
        fHoechstens = std::max(fHoechstens, fInArbeit + fGehalten);
        ++fGelesen[Datei.Eintrag];
      }
      Ergebnis.Geaendert = true;
      Ergebnis.Bytes.assign(groesse, 'x');
      std::lock_guard<std::mutex> sperre(fSperre);
      fInArbeit -= 5 * groesse;
      fGehalten += Ergebnis.Bytes.capacity();
      fFertig.notify_all();
    };
  }
  // Takes the turn of Name: what was made of it ahead, which is let go.
  std::optional<std::size_t> Nimm(TVorlauf& Vorlauf, const std::u16string& Name) {
    std::optional<TVorbereitet> ergebnis = Vorlauf.Nimm({nullptr, Name});
    if (!ergebnis) return std::nullopt;
    std::lock_guard<std::mutex> sperre(fSperre);
    fGehalten -= ergebnis->Bytes.capacity();
    return ergebnis->Bytes.size();
  }
  // Waits until Anzahl files have been read.
  void WarteAufGelesene(std::size_t Anzahl) {
    std::unique_lock<std::mutex> sperre(fSperre);
    fFertig.wait(sperre, [&] {
      std::size_t gelesen = 0;
      for (const auto& [name, mal] : fGelesen) gelesen += mal;
      return gelesen >= Anzahl;
    });
  }
  // How often the file was read, and the most room taken at once.
  int Gelesen(const std::u16string& Name) {
    std::lock_guard<std::mutex> sperre(fSperre);
    return fGelesen[Name];
  }
  std::size_t Hoechstens() {
    std::lock_guard<std::mutex> sperre(fSperre);
    return fHoechstens;
  }

  // Called when a file was too large for its limit, on the thread that tried.
  std::function<void(const std::u16string&)> Aufgehalten;
  // Called as a file is read, on the thread that reads it.
  std::function<void(const std::u16string&)> Liest;
  // Called as a file is read, with the document it is read into.
  std::function<void(THTMLObject&, const std::u16string&)> MitDokument;

private:
  const std::map<std::u16string, std::size_t> fGroessen;
  std::mutex fSperre;
  std::condition_variable fFertig;
  std::map<std::u16string, int> fGelesen;
  std::size_t fInArbeit = 0, fGehalten = 0, fHoechstens = 0;
};

std::vector<TVorlaufDatei> Dateien(std::initializer_list<const char16_t*> Namen) {
  std::vector<TVorlaufDatei> dateien;
  for (const char16_t* name : Namen) dateien.push_back({nullptr, name});
  return dateien;
}

// Files Vor<Erste>, Vor<Erste + 1> and so on, Anzahl of them, each of Groesse
// bytes in Groessen.
std::vector<TVorlaufDatei> Reihe(const char16_t* Vor, int Erste, int Anzahl, std::size_t Groesse,
                                 std::map<std::u16string, std::size_t>& Groessen) {
  std::vector<TVorlaufDatei> dateien;
  for (int i = Erste; i < Erste + Anzahl; ++i) {
    std::u16string name = Vor;
    name += rtl::IntToStr(i);
    Groessen[name] = Groesse;
    dateien.push_back({nullptr, name});
  }
  return dateien;
}

// A budget of 4,000 bytes: 3,000 for the pages, and the rest for what the
// threads' documents keep. One thread first reads up to 600 bytes, each of
// two up to 300. With one thread, the order of the work is that of the files.
constexpr std::size_t kBudget = 4000;
constexpr std::size_t kSeitenBudget = 3000;

}  // namespace

// A page too large for the room left waits for room, holding the pages after
// it back, and is still worked on ahead, not at its turn; the room taken
// never passes the budget.
TEST(Vorlauf, APageTooLargeForTheRoomLeftWaitsForIt) {
  TVorlaufSeiten seiten({{u"a", 200}, {u"b", 200}, {u"gross", 560}, {u"c", 100}});
  TVorlauf vorlauf(seiten.Bereite(), kBudget, 1);
  vorlauf.Vormerken(Dateien({u"a", u"b", u"gross", u"c"}));
  // a and b hold 400 bytes: 2,800 for the large page do not fit beside them.
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 2);
  EXPECT_EQ(seiten.Gelesen(u"gross"), 0);
  EXPECT_EQ(seiten.Gelesen(u"c"), 0);
  // The new bytes of a are counted while they are saved, up to the next turn.
  EXPECT_EQ(seiten.Nimm(vorlauf, u"a"), 200);
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 1);
  EXPECT_EQ(seiten.Gelesen(u"gross"), 0);
  EXPECT_EQ(seiten.Nimm(vorlauf, u"b"), 200);
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 2);
  EXPECT_EQ(seiten.Nimm(vorlauf, u"gross"), 560);
  EXPECT_EQ(seiten.Nimm(vorlauf, u"c"), 100);
  EXPECT_LE(seiten.Hoechstens(), kSeitenBudget);
}

// A page larger than the whole budget is worked on ahead too, once its turn
// is next, and alone; a page larger than the largest the run reads is left to
// its turn, unread.
TEST(Vorlauf, APageLargerThanTheBudgetIsWorkedOnAlone) {
  TVorlaufSeiten seiten({{u"a", 100}, {u"riesig", 1000}, {u"b", 100}, {u"zu-gross", 5000}});
  TVorlauf vorlauf(seiten.Bereite(), kBudget, 1, 4000);
  vorlauf.Vormerken(Dateien({u"a", u"riesig", u"b", u"zu-gross"}));
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 1);
  EXPECT_EQ(seiten.Nimm(vorlauf, u"a"), 100);
  // Not even beside the new bytes of a, which are being saved.
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 0);
  EXPECT_EQ(seiten.Gelesen(u"riesig"), 0);
  EXPECT_EQ(seiten.Nimm(vorlauf, u"riesig"), 1000);
  // Nothing beside it: the most room taken is its own.
  EXPECT_EQ(seiten.Hoechstens(), 5000u);
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 2);
  EXPECT_EQ(seiten.Nimm(vorlauf, u"b"), 100);
  EXPECT_FALSE(seiten.Nimm(vorlauf, u"zu-gross").has_value());
  EXPECT_EQ(seiten.Gelesen(u"zu-gross"), 0);
}

// Pages after the first one queued were done while it was still being
// looked at, and hold the room it needs: at its turn it takes the room of
// the last of them, which are worked on again after it.
TEST(Vorlauf, APageAtItsTurnTakesTheRoomOfThePagesAfterIt) {
  // p needs 2,000 of the 3,000 bytes; 24 pages of 50 after it hold 1,200.
  std::map<std::u16string, std::size_t> groessen{{u"p", 400}};
  const std::vector<TVorlaufDatei> danach = Reihe(u"q", 1, 24, 50, groessen);
  TVorlaufSeiten seiten(groessen);
  std::mutex sperre;
  std::condition_variable geweckt;
  bool angehalten = false, weiter = false;
  seiten.Aufgehalten = [&](const std::u16string& name) {
    if (name != u"p") return;
    std::unique_lock<std::mutex> lock(sperre);
    angehalten = true;
    geweckt.notify_all();
    geweckt.wait(lock, [&] { return weiter; });
  };
  TVorlauf vorlauf(seiten.Bereite(), kBudget, 2);
  vorlauf.Vormerken(Dateien({u"p"}));
  {
    std::unique_lock<std::mutex> lock(sperre);
    geweckt.wait(lock, [&] { return angehalten; });
  }
  // The other thread does all of them while p is held up, found too large
  // for the share of its thread.
  vorlauf.Vormerken(danach);
  seiten.WarteAufGelesene(24);
  {
    std::lock_guard<std::mutex> lock(sperre);
    weiter = true;
  }
  geweckt.notify_all();
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 25);
  EXPECT_EQ(seiten.Nimm(vorlauf, u"p"), 400);
  for (const TVorlaufDatei& datei : danach) {
    EXPECT_EQ(seiten.Nimm(vorlauf, datei.Eintrag), 50);
    // The last four gave their room to p.
    const bool geraeumt = datei.Eintrag.size() == 3 && datei.Eintrag >= u"q21";
    EXPECT_EQ(seiten.Gelesen(datei.Eintrag), geraeumt ? 2 : 1) << rtl::StringToUtf8(datei.Eintrag);
  }
}

namespace {

// Holds the reading of Erste until another page is read: the one read
// beside it.
class TDaneben {
public:
  TDaneben(TVorlaufSeiten& Seiten, std::u16string Erste) {
    Seiten.Liest = [this, erste = std::move(Erste)](const std::u16string& name) {
      std::unique_lock<std::mutex> lock(fSperre);
      if (name == erste) {
        fGeweckt.wait(lock, [&] { return !fDaneben.empty(); });
      } else if (fDaneben.empty()) {
        fDaneben = name;
        fGeweckt.notify_all();
      }
    };
  }
  std::string Name() {
    std::lock_guard<std::mutex> lock(fSperre);
    return rtl::StringToUtf8(fDaneben);
  }

private:
  std::mutex fSperre;
  std::condition_variable fGeweckt;
  std::u16string fDaneben;
};

}  // namespace

// Large pages are taken one at a time: the page after the first one queued
// is worked on beside it, not after it by the same thread.
TEST(Vorlauf, LargePagesAreTakenOneAtATime) {
  constexpr std::size_t kGross = 4 << 20;
  TVorlaufSeiten seiten({{u"a", kGross}, {u"b", kGross}, {u"c", kGross}, {u"d", kGross}});
  TDaneben daneben(seiten, u"a");
  TVorlauf vorlauf(seiten.Bereite(), std::size_t(1) << 30, 2);
  vorlauf.Vormerken(Dateien({u"a", u"b", u"c", u"d"}));
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 4);
  EXPECT_EQ(daneben.Name(), "b");
  for (const char16_t* name : {u"a", u"b", u"c", u"d"})
    EXPECT_EQ(seiten.Nimm(vorlauf, name), kGross);
}

// Small pages close to their turn go in short runs, over all threads: the
// page read beside the first one queued is the second, not the first of a
// second run.
TEST(Vorlauf, PagesCloseToTheirTurnAreSpreadOverTheThreads) {
  std::map<std::u16string, std::size_t> groessen;
  const std::vector<TVorlaufDatei> vorher = Reihe(u"v", 0, 64, 100, groessen);
  const std::vector<TVorlaufDatei> danach = Reihe(u"s", 0, 64, 100, groessen);
  TVorlaufSeiten seiten(groessen);
  TVorlauf vorlauf(seiten.Bereite(), std::size_t(1) << 30, 2);
  // Pages of late were small: runs may be long.
  vorlauf.Vormerken(vorher);
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 64);
  for (const TVorlaufDatei& datei : vorher) EXPECT_EQ(seiten.Nimm(vorlauf, datei.Eintrag), 100);
  // Nothing is being read now.
  TDaneben daneben(seiten, u"s0");
  vorlauf.Vormerken(danach);
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 64);
  EXPECT_EQ(daneben.Name(), "s1");
  for (const TVorlaufDatei& datei : danach) EXPECT_EQ(seiten.Nimm(vorlauf, datei.Eintrag), 100);
}

namespace {

// Where a page is read into its document: the room a page before it left
// there for its bytes, which it takes over, leaving room for its own size.
class TDokumentRaeume {
public:
  TDokumentRaeume(TVorlaufSeiten& Seiten, std::map<std::u16string, std::size_t> Groessen) {
    Seiten.MitDokument = [this, Groessen](THTMLObject& dokument, const std::u16string& name) {
      std::string raum = dokument.TakeBytesRoom();
      {
        std::lock_guard<std::mutex> sperre(fSperre);
        fVorgefunden[name] = raum.capacity();
      }
      raum.reserve(Groessen.at(name));
      dokument.KeepBytesRoom(std::move(raum));
    };
  }
  // The room the document held when the page came to it.
  std::size_t Vorgefunden(const std::u16string& Name) {
    std::lock_guard<std::mutex> sperre(fSperre);
    return fVorgefunden.at(Name);
  }

private:
  std::mutex fSperre;
  std::map<std::u16string, std::size_t> fVorgefunden;
};

}  // namespace

// A page larger than a thread's document keeps is worked on in the document
// of the large page before it, whichever thread did that one: fresh memory
// for each would cost a page fault every 4 KB.
TEST(Vorlauf, APageTooLargeForAThreadTakesTheDocumentOfTheLargePageBefore) {
  // Two threads keep 500 bytes each and take 1,500 at most: a page of 400
  // waits for its 2,000, and only one is worked on at a time.
  const std::map<std::u16string, std::size_t> groessen{{u"a", 400}, {u"b", 400}, {u"c", 400}};
  TVorlaufSeiten seiten(groessen);
  TDokumentRaeume raeume(seiten, groessen);
  TVorlauf vorlauf(seiten.Bereite(), kBudget, 2);
  vorlauf.Vormerken(Dateien({u"a", u"b", u"c"}));
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 3);
  EXPECT_LT(raeume.Vorgefunden(u"a"), 400u);
  EXPECT_GE(raeume.Vorgefunden(u"b"), 400u);
  EXPECT_GE(raeume.Vorgefunden(u"c"), 400u);
  for (const char16_t* name : {u"a", u"b", u"c"}) EXPECT_EQ(seiten.Nimm(vorlauf, name), 400);
  EXPECT_LE(seiten.Hoechstens(), kSeitenBudget);
}

// The document kept holds room the pages do not take: pages that need it get
// it, and the document goes.
TEST(Vorlauf, TheDocumentKeptGivesItsRoomToThePagesThatNeedIt) {
  // After a, the document kept holds 1,600 of the 3,000 bytes; the twenty
  // small pages after it hold 2,000 with their new bytes.
  std::map<std::u16string, std::size_t> groessen{{u"a", 400}, {u"z", 400}};
  const std::vector<TVorlaufDatei> klein = Reihe(u"k", 1, 20, 100, groessen);
  TVorlaufSeiten seiten(groessen);
  TDokumentRaeume raeume(seiten, groessen);
  TVorlauf vorlauf(seiten.Bereite(), kBudget, 2);
  vorlauf.Vormerken(Dateien({u"a"}));
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 1);
  EXPECT_EQ(seiten.Nimm(vorlauf, u"a"), 400);
  vorlauf.Vormerken(klein);
  // All of them, none held back by the room of the document kept.
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 20);
  EXPECT_LE(seiten.Hoechstens(), kSeitenBudget);
  for (const TVorlaufDatei& datei : klein) EXPECT_EQ(seiten.Nimm(vorlauf, datei.Eintrag), 100);
  // The document went for them: the next large page gets a new one.
  vorlauf.Vormerken(Dateien({u"z"}));
  EXPECT_EQ(vorlauf.WarteAufVorlauf(), 1);
  EXPECT_LT(raeume.Vorgefunden(u"z"), 400u);
  EXPECT_EQ(seiten.Nimm(vorlauf, u"z"), 400);
}
