#include "app/Weg.h"

#include <cstddef>
#include <deque>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/FileSearch.h"
#include "rtl/Paths.h"

using rtl::String;

namespace {

// A step of the walk: a file's turn, a folder that failed, or (Suche) a
// stretch of the walk through folders that has nothing to show yet.
struct TSchritt {
  enum class TArt { Suche, Datei, Ordnerfehler };
  TArt Art = TArt::Suche;
  rtl::TFolderRef Ordner;  // the file's folder
  String Name;             // the file's name in it, or the path of the folder that failed
  bool Pruefen = true;     // the keyboard is looked at before it
  String Grund;            // why the folder failed
};

// The walk, found ahead of its steps' turns: the next folders are searched
// and listed while the last files of a folder take their turn, so that the
// work ahead does not wait at the end of every folder. A step found ahead
// shows nothing before its turn, so the walk shows what it showed when each
// folder was searched at its turn.
class TWeg {
public:
  TWeg(std::u16string_view Muster, bool Rekursiv, TBesuchteOrdner& Besucht, TWegZiel& Ziel)
      : fRekursiv(Rekursiv), fMaske(Muster), fBesucht(Besucht), fZiel(Ziel) {}

  // Searches Ordner, the walk's first folder; false when it cannot be read.
  bool Beginne(const rtl::TFolderRef& Ordner) { return Besuche(Ordner, false); }
  // The next step, with the files after it found ahead as far as the work
  // ahead can use them, a few folders a step; false at the walk's end. So
  // the keyboard is looked at every few folders even where a tree has
  // folder after folder without a matching file.
  bool Naechster(TSchritt& Schritt) {
    for (int n = 0; n < kOrdnerJeSchritt && fDateien < kDateienVoraus && Weiter(); ++n) {
    }
    if (fSchritte.empty()) {
      Schritt = TSchritt{};
      return !fStapel.empty();
    }
    Schritt = std::move(fSchritte.front());
    fSchritte.pop_front();
    if (Schritt.Art == TSchritt::TArt::Datei) --fDateien;
    return true;
  }

private:
  // Enough files for the threads ahead to go on with while a folder's last
  // files take their turn and the next folders are searched.
  static constexpr std::size_t kDateienVoraus = 64;
  static constexpr int kOrdnerJeSchritt = 4;

  // A folder whose files were found: its subfolders come next.
  struct TRahmen {
    rtl::TFolderRef Ordner;
    std::vector<rtl::TSearchEntry> Eintraege;
    std::size_t Naechster = 0;
  };

  void Fehler(String Pfad, bool Pruefen, const rtl::Exception& Fehler) {
    fSchritte.push_back(
        {TSchritt::TArt::Ordnerfehler, nullptr, std::move(Pfad), Pruefen, Fehler.Reason()});
  }

  // Finds the matching files of Ordner, to be worked on ahead from now on,
  // and lists its subfolders when the walk goes into them. A failure met at
  // an entry of the folder above waits for a look at the keyboard (Pruefen);
  // one of the walk's first folder, or one after a folder's own files, only
  // for an Esc seen before.
  bool Besuche(const rtl::TFolderRef& Ordner, bool Pruefen) {
    std::vector<rtl::TSearchEntry> dateien;
    try {
      dateien = Ordner->FindFiles(fMaske);
    } catch (const rtl::Exception& fehler) {
      Fehler(Ordner->Path(), Pruefen, fehler);
      return false;
    }
    for (const rtl::TSearchEntry& eintrag : dateien) {
      fZiel.Gefunden(Ordner, eintrag.Name);
      fSchritte.push_back({TSchritt::TArt::Datei, Ordner, eintrag.Name, true, {}});
      ++fDateien;
    }
    if (!fRekursiv) return true;
    std::vector<rtl::TSearchEntry> eintraege;
    try {
      eintraege = Ordner->List();
    } catch (const rtl::Exception& fehler) {
      Fehler(Ordner->Path(), false, fehler);
      return true;
    }
    fStapel.push_back({Ordner, std::move(eintraege)});
    return true;
  }

  // Goes on to the next folder of the walk, depth first; false when there
  // is none.
  bool Weiter() {
    while (!fStapel.empty()) {
      TRahmen& rahmen = fStapel.back();
      if (rahmen.Naechster == rahmen.Eintraege.size()) {
        fStapel.pop_back();
        continue;
      }
      const rtl::TSearchEntry& eintrag = rahmen.Eintraege[rahmen.Naechster++];
      if (!eintrag.IsFolder || eintrag.Name == u"." || eintrag.Name == u"..") continue;
      const rtl::TFolderRef ordner = rahmen.Ordner;
      rtl::TFolderRef unterordner;
      try {
        unterordner = ordner->OpenFolder(eintrag.Name);
      } catch (const rtl::Exception& fehler) {
        Fehler(ordner->Path() + eintrag.Name + rtl::kPathDelim, true, fehler);
        return true;
      }
      // No folder any more (a link now, on POSIX), or one entered before.
      if (!unterordner || !fBesucht.Betrete(*unterordner)) continue;
      Besuche(unterordner, true);
      return true;
    }
    return false;
  }

  const bool fRekursiv;
  // Made ready once for every folder of the walk.
  const rtl::TMask fMaske;
  TBesuchteOrdner& fBesucht;
  TWegZiel& fZiel;
  std::deque<TSchritt> fSchritte;
  std::size_t fDateien = 0;  // the files among them
  std::vector<TRahmen> fStapel;
};

}  // namespace

// Takes the walk's steps in turn: each file after a look at the keyboard.
bool Gehe(const rtl::TFolderRef& Ordner, std::u16string_view Muster, bool Rekursiv,
          TBesuchteOrdner& Besucht, TWegZiel& Ziel) {
  TWeg weg(Muster, Rekursiv, Besucht, Ziel);
  const bool gesucht = weg.Beginne(Ordner);
  TSchritt schritt;
  while (weg.Naechster(schritt)) {
    if (Ziel.Abbrechen(schritt.Pruefen)) break;
    switch (schritt.Art) {
    case TSchritt::TArt::Suche: break;
    case TSchritt::TArt::Ordnerfehler: Ziel.Ordnerfehler(schritt.Name, schritt.Grund); break;
    case TSchritt::TArt::Datei: Ziel.Datei(schritt.Ordner, schritt.Name); break;
    }
  }
  return gesucht;
}
