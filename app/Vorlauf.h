// app/Vorlauf.h: the work the run does ahead, where nobody can see it. Files
// the walk has found are read, cleared and encoded on other threads before
// their turn, within a memory budget of its own; nothing is saved there.
// What a user sees (the status lines, the saves, the counts) stays with the
// walk, one file at a time, in walk order.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rtl/Folder.h"
#include "rtl/Strings.h"

class THTMLObject;

// A file the walk found.
struct TVorlaufDatei {
  rtl::TFolderRef Ordner;
  rtl::String Eintrag;  // its name in Ordner
};

// What the work on a file made of it: the file as it was read and, when a
// meta tag changed, its new contents. Nothing anybody can see is saved.
struct TVorbereitet {
  std::optional<rtl::TReadFile> Gelesen;  // none: it could not be read
  bool Geaendert = false;
  std::string Bytes;  // the new contents, when Geaendert and not in Vorab
  // Their save, made ready where nobody can see it, when it could be; it
  // holds the new contents then.
  std::unique_ptr<rtl::TPreparedReplace> Vorab;
};

// Reads Datei into Dokument, clears it and encodes the result; Limit is the
// largest file it may read (a larger one is left unread, and Gelesen is
// TooLarge, with the file's size in its stamp). Raises whatever the file's
// reading raises.
using TBereite = std::function<void(THTMLObject& Dokument, const TVorlaufDatei& Datei,
                                    std::int64_t Limit, TVorbereitet& Ergebnis)>;

class TVorlauf {
public:
  // Budget: the bytes the work ahead may hold at once, a page counted five
  // times its size while it is worked on (its document) and then as its new
  // contents; a quarter of it is kept for the room each thread's document
  // keeps from one page to the next. A page too large for the room left
  // waits until there is room; one larger than the whole budget is worked
  // on alone, and one larger than Groesste is left to its turn, unread.
  // The documents of pages larger than a thread keeps are kept for the next
  // such page, on any thread, in the room the pages do not take.
  // Threads: how many work ahead; as many as can be started.
  TVorlauf(TBereite Bereite, std::size_t Budget, std::size_t Threads,
           std::int64_t Groesste = INT64_MAX);
  ~TVorlauf();
  TVorlauf(const TVorlauf&) = delete;
  TVorlauf& operator=(const TVorlauf&) = delete;

  // Queues files, in walk order: from now on they may be worked on ahead.
  void Vormerken(std::vector<TVorlaufDatei> Dateien);
  void Vormerken(TVorlaufDatei Datei);
  // The turn of the oldest file queued, which is Datei: what was made of it
  // ahead, or nothing when it was not (or not yet) worked on; it leaves the
  // queue either way. A file that is not the oldest one queued gets nothing.
  std::optional<TVorbereitet> Nimm(const TVorlaufDatei& Datei);
  // Drops every file queued; work under way is finished and thrown away.
  void Verwirf();

  // How many threads work ahead.
  std::size_t Threads() const { return fThreads.size(); }
  // For tests: waits until every file queued has been worked on ahead or
  // waits for room (returns at once without threads); gives how many files
  // wait for their turn with their work done.
  std::size_t WarteAufVorlauf();

private:
  // The most files taken ahead of their turn: each may hold a save made
  // ready, with its descriptors.
  static constexpr std::size_t kHoechstensVoraus = 1024;
  enum class TStand { Offen, InArbeit, WartetAufRaum, Fertig };
  struct TEintrag {
    TVorlaufDatei Datei;
    std::uint64_t Nummer = 0;  // its place in walk order
    TStand Stand = TStand::Offen;
    bool Verworfen = false;
    std::size_t Kosten = 0;  // the room its result holds
    std::size_t Bedarf = 0;  // the room it waits for
    TVorbereitet Ergebnis;
  };
  using TEintragRef = std::shared_ptr<TEintrag>;

  void Arbeite();
  // A document kept for the next large page, and the room it holds.
  struct TVorrat {
    std::unique_ptr<THTMLObject> Dokument;
    std::size_t Raum = 0;
  };
  // Works on Eintrag within Raum bytes, in Dokument, and lets go of what the
  // document need not keep; all of its room when Behalten, none when it is
  // larger than a thread keeps.
  void Bearbeite(const TEintrag& Eintrag, std::size_t Raum, TVorbereitet& Ergebnis,
                 std::unique_ptr<THTMLObject>& Dokument, bool Behalten = false);
  // Works on Eintrag, too large for the room its thread held, once its
  // Bedarf fits (under Sperre, which it gives up while it works).
  void ArbeiteMitRaum(std::unique_lock<std::mutex>& Sperre, const TEintragRef& Eintrag,
                      std::unique_ptr<THTMLObject>& Dokument);
  // Whether Eintrag, waiting for room, may take it now (under fSperre).
  bool DarfArbeiten(const TEintrag& Eintrag) const;
  // Whether a thread could take a file now (under fSperre). A thread that
  // waits is woken only then: woken for nothing, it would only go back to
  // sleep, at the cost of two switches, once for every file of a folder's
  // last stretch.
  bool ArbeitMoeglich() const {
    return fBelegt - fVorratRaum < fSeitenBudget && !fOffen.empty() &&
           fWarteschlange.size() - fOffen.size() < kHoechstensVoraus &&
           (fWartende.empty() || fOffen.front()->Nummer < *fWartende.begin());
  }
  // Gives files back to those nobody has taken, in their places.
  void GibZurueck(const TEintragRef& Eintrag);
  // Makes room for Bedarf bytes more: from the documents kept, which go to
  // Weg, to be freed without the lock; then from the results of the files
  // after the first one queued, the last first, which are worked on again.
  void RaeumeFuer(std::size_t Bedarf, std::vector<TVorrat>& Weg);
  // Takes the document kept at Stelle, with its room, out of those kept.
  TVorrat NimmVorrat(std::vector<TVorrat>::iterator Stelle);
  // Keeps the document of a large page for the next one, when there is room
  // for it; otherwise it goes to Weg.
  void BehalteDokument(TVorrat&& Vorrat, std::vector<TVorrat>& Weg);
  // Wakes whoever may go on now that room was freed or a file is done.
  void Wecke();
  // Keeps the result of Eintrag, made within the Raum its thread holds.
  void Behalte(const TEintragRef& Eintrag, TVorbereitet&& Ergebnis, std::size_t& Raum);

  TBereite fBereite;
  // The budget for the pages; the rest is for the room the documents keep.
  std::size_t fSeitenBudget;
  std::size_t fAnteil;        // the most one thread takes, so that all can work
  std::size_t fBehalten;      // the most room a thread's document keeps
  const std::size_t fAnzahl;  // the threads wanted
  const std::int64_t fGroesste;
  std::mutex fSperre;
  std::condition_variable fArbeit;  // a file queued, room freed, or the end
  std::condition_variable fFertig;  // a file's work is done
  std::condition_variable fRaum;    // room freed, or the first file queued changed
  std::deque<TEintragRef> fWarteschlange;
  // The files queued that nobody has taken yet, in walk order: a thread
  // takes a run of them from the first, without a look at the others.
  std::deque<TEintragRef> fOffen;
  std::set<std::uint64_t> fWartende;  // the files waiting for room
  std::uint64_t fNaechsteNummer = 0;
  std::size_t fBelegt = 0;  // the documents kept included
  // The documents of large pages kept for the next ones, and their room.
  // Touching fresh memory costs a fault every 4 KB, and threads that fault
  // at once wait for each other in the system.
  std::vector<TVorrat> fVorrat;
  std::size_t fVorratRaum = 0;
  std::size_t fGenommen = 0;  // the room of the result last taken
  std::size_t fInArbeit = 0;  // files taken and not yet done, waiting ones aside
  // The size of the pages of late, as far as they were read; as large as
  // a run until some were.
  std::size_t fSeitengroesse;
  bool fEnde = false;
  std::vector<std::thread> fThreads;
};
