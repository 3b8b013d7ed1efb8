#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/Weg.h"
#include "rtl/Folder.h"
#include "rtl/Paths.h"
#include "tests/rtl/ScratchFolder.h"

namespace {

// Writes down what the walk hands over, each path below the scratch folder
// with "/" between its folders.
class TProtokoll final : public TWegZiel {
public:
  explicit TProtokoll(rtl::String Wurzel) : fWurzel(std::move(Wurzel)) {}

  void Gefunden(const rtl::TFolderRef& Ordner, const rtl::String& Name) override {
    Gefundene.push_back(Relativ(Ordner->Path() + Name));
  }
  bool Abbrechen(bool) override { return Halt && Halt(); }
  void Datei(const rtl::TFolderRef& Ordner, const rtl::String& Name) override {
    const std::string datei = Relativ(Ordner->Path() + Name);
    // Found before its turn, so that it could be worked on ahead.
    EXPECT_NE(std::find(Gefundene.begin(), Gefundene.end(), datei), Gefundene.end()) << datei;
    Dateien.push_back(datei);
  }
  void Ordnerfehler(std::u16string_view Pfad, std::u16string_view) override {
    Fehler.push_back(Relativ(rtl::String(Pfad)));
  }

  std::function<bool()> Halt;
  std::vector<std::string> Gefundene, Dateien, Fehler;

private:
  std::string Relativ(const rtl::String& Pfad) const {
    std::string text = rtl::StringToUtf8(Pfad.substr(fWurzel.size()));
    std::replace(text.begin(), text.end(), char(rtl::kPathDelim), '/');
    return text;
  }

  rtl::String fWurzel;
};

class Weg : public ScratchFolder {
protected:
  // a/1.htm, a/x.txt, b/2.htm, b/c/3.htm, b/c/d/4.htm, e/5.htm and 0.htm.
  void SetUp() override {
    ScratchFolder::SetUp();
    for (const char* ordner : {"a", "b", "b/c", "b/c/d", "e"}) {
      std::filesystem::create_directory(Path(ordner));
    }
    for (const char* datei :
         {"0.htm", "a/1.htm", "a/x.txt", "b/2.htm", "b/c/3.htm", "b/c/d/4.htm", "e/5.htm"}) {
      Write(datei, "x");
    }
  }
  bool Gehe(TProtokoll& Protokoll, bool Rekursiv) {
    const rtl::TFolderRef wurzel = rtl::TFolder::Open(Folder());
    fBesucht.Betrete(*wurzel);
    return ::Gehe(wurzel, u"*.htm", Rekursiv, fBesucht, Protokoll);
  }

  TBesuchteOrdner fBesucht;
};

TEST_F(Weg, FilesTakeTheirTurnsDepthFirst) {
  const std::pair<bool, std::vector<std::string>> faelle[] = {
      {false, {"0.htm"}},
      {true, {"0.htm", "a/1.htm", "b/2.htm", "b/c/3.htm", "b/c/d/4.htm", "e/5.htm"}},
  };
  for (const auto& [rekursiv, dateien] : faelle) {
    SCOPED_TRACE(rekursiv ? "with subfolders" : "this folder only");
    fBesucht.Vergiss();
    TProtokoll protokoll(Folder());
    EXPECT_TRUE(Gehe(protokoll, rekursiv));
    EXPECT_EQ(protokoll.Dateien, dateien);
    EXPECT_EQ(protokoll.Gefundene, dateien);
    EXPECT_TRUE(protokoll.Fehler.empty());
  }
}

// A folder entered before, by another way or an earlier walk of the run, is
// left out with everything below it.
TEST_F(Weg, AFolderEnteredBeforeIsNotEnteredAgain) {
  fBesucht.Betrete(*rtl::TFolder::Open(Name("b") + rtl::kPathDelim));
  TProtokoll protokoll(Folder());
  Gehe(protokoll, true);
  EXPECT_EQ(protokoll.Dateien, (std::vector<std::string>{"0.htm", "a/1.htm", "e/5.htm"}));
}

// Once its user says stop, the walk takes no further step, though it found
// files ahead.
TEST_F(Weg, AStopEndsTheWalkBeforeTheNextStep) {
  TProtokoll protokoll(Folder());
  protokoll.Halt = [&] { return protokoll.Dateien.size() == 2; };
  Gehe(protokoll, true);
  EXPECT_EQ(protokoll.Dateien, (std::vector<std::string>{"0.htm", "a/1.htm"}));
  EXPECT_GT(protokoll.Gefundene.size(), 2u);
}

}  // namespace
