// app/Vorlauf.h: the work the run does ahead, where nobody can see it. Files
// the walk has found are read, cleared and encoded on other threads before
// their turn, within a memory budget of its own; nothing is saved there.
// What a user sees (the status lines, the saves, the counts) stays with the
// walk, one file at a time, in walk order.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
// meta tag changed, its new contents. Nothing is saved.
struct TVorbereitet {
  std::optional<rtl::TReadFile> Gelesen;  // none: it could not be read
  bool Geaendert = false;
  std::string Bytes;  // the new contents, when Geaendert
};

// Reads Datei into Dokument, clears it and encodes the result; Limit is the
// largest file it may read (a larger one is left unread, and Gelesen is
// TooLarge). Raises whatever the file's reading raises.
using TBereite = std::function<void(THTMLObject& Dokument, const TVorlaufDatei& Datei,
                                    std::int64_t Limit, TVorbereitet& Ergebnis)>;

class TVorlauf {
public:
  // Budget: the bytes the work ahead may hold at once, a page counted five
  // times its size while it is worked on (its document) and then as its new
  // contents. Threads: how many work ahead; as many as can be started.
  TVorlauf(TBereite Bereite, std::size_t Budget, std::size_t Threads);
  ~TVorlauf();
  TVorlauf(const TVorlauf&) = delete;
  TVorlauf& operator=(const TVorlauf&) = delete;

  // Queues a file: from now on it may be worked on ahead.
  void Vormerken(TVorlaufDatei Datei);
  // The turn of the oldest file queued, which is Datei: what was made of it
  // ahead, or nothing when it was not (or not yet) worked on; it leaves the
  // queue either way. A file that is not the oldest one queued gets nothing.
  std::optional<TVorbereitet> Nimm(const TVorlaufDatei& Datei);
  // Drops every file queued; work under way is finished and thrown away.
  void Verwirf();

  // For tests: waits until every file queued has been worked on ahead
  // (returns at once without threads); gives how many files wait for their
  // turn with their work done.
  std::size_t WarteAufVorlauf();

private:
  enum class TStand { Offen, InArbeit, Fertig };
  struct TEintrag {
    TVorlaufDatei Datei;
    TStand Stand = TStand::Offen;
    bool Verworfen = false;
    std::size_t Kosten = 0;
    TVorbereitet Ergebnis;
  };

  void Arbeite();
  // Whether a thread could take a file now (under fSperre). A thread that
  // waits is woken only then: woken for nothing, it would only go back to
  // sleep, at the cost of two switches, once for every file of a folder's
  // last stretch.
  bool ArbeitMoeglich() const { return fBelegt < fBudget && !fOffen.empty(); }

  TBereite fBereite;
  const std::size_t fBudget;
  const std::size_t fAnteil;  // the most one thread takes, so that all can work
  std::mutex fSperre;
  std::condition_variable fArbeit;  // a file queued, room freed, or the end
  std::condition_variable fFertig;  // a file's work is done
  std::deque<std::shared_ptr<TEintrag>> fWarteschlange;
  // The files queued that nobody has taken yet, in order: a thread takes the
  // first, without a look at the others.
  std::deque<std::shared_ptr<TEintrag>> fOffen;
  std::size_t fBelegt = 0;
  bool fEnde = false;
  std::vector<std::thread> fThreads;
};
