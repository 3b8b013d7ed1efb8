#include "app/Vorlauf.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "html/HTMLParser.h"

namespace {

// A page being worked on holds its bytes, its text (two bytes a character)
// and where each element lies (eight bytes a dozen characters or so), and at
// worst its new bytes beside them: about five bytes for each byte of the page.
constexpr std::size_t kDokumentFaktor = 5;
// What a document keeps of that for its next page: its bytes, its text and
// its places.
constexpr std::size_t kDokumentRaum = 4;
// The most files a thread takes at once: a turn at the lock for many small
// pages, while the other threads still find theirs.
constexpr std::size_t kLauf = 32;
// About how many bytes of pages a run holds: large pages are taken one at a
// time, so that the next pages of the walk are worked on side by side
// rather than one after the other by one thread.
constexpr std::size_t kLaufBytes = 1024 * 1024;

// The size of a file that was too large to be read, from its stamp.
std::size_t GroesseVon(const TVorbereitet& Ergebnis) {
  return std::size_t(std::max<std::int64_t>(Ergebnis.Gelesen->Stamp.Size, 0));
}

}  // namespace

TVorlauf::TVorlauf(TBereite Bereite, std::size_t Budget, std::size_t Threads, std::int64_t Groesste)
    : fBereite(std::move(Bereite)),
      fAnzahl(std::max<std::size_t>(1, Threads)),
      fGroesste(Groesste),
      fSeitengroesse(kLaufBytes) {
  fBehalten = Budget / 4 / fAnzahl;
  fSeitenBudget = Budget - fBehalten * fAnzahl;
  fAnteil = fSeitenBudget / fAnzahl;
  // Each document kept holds more than a thread keeps (a quarter of the
  // budget over the threads), and all of them less than the other three
  // quarters: fewer than three for each thread, so that keeping one never
  // asks for memory under the lock.
  fVorrat.reserve(3 * fAnzahl + 1);
  for (std::size_t i = 0; i < Threads; ++i) {
    try {
      fThreads.emplace_back([this] { Arbeite(); });
    } catch (const std::system_error&) {
      break;  // no more threads: the run goes on with those it has, or none
    }
  }
}

TVorlauf::~TVorlauf() {
  {
    std::lock_guard<std::mutex> sperre(fSperre);
    fEnde = true;
    for (const auto& eintrag : fWarteschlange) eintrag->Verworfen = true;
    fWarteschlange.clear();
    fOffen.clear();
  }
  fArbeit.notify_all();
  fRaum.notify_all();
  for (std::thread& thread : fThreads) thread.join();
}

void TVorlauf::Vormerken(std::vector<TVorlaufDatei> Dateien) {
  if (Dateien.empty()) return;
  std::vector<TEintragRef> eintraege;
  eintraege.reserve(Dateien.size());
  for (TVorlaufDatei& datei : Dateien) {
    eintraege.push_back(std::make_shared<TEintrag>());
    eintraege.back()->Datei = std::move(datei);
  }
  bool arbeit = false;
  {
    std::lock_guard<std::mutex> sperre(fSperre);
    for (TEintragRef& eintrag : eintraege) {
      eintrag->Nummer = fNaechsteNummer++;
      fWarteschlange.push_back(eintrag);
      fOffen.push_back(std::move(eintrag));
    }
    arbeit = ArbeitMoeglich();
  }
  // The thread woken wakes the next while work is left.
  if (arbeit) fArbeit.notify_one();
}

void TVorlauf::Vormerken(TVorlaufDatei Datei) {
  std::vector<TVorlaufDatei> dateien;
  dateien.push_back(std::move(Datei));
  Vormerken(std::move(dateien));
}

std::optional<TVorbereitet> TVorlauf::Nimm(const TVorlaufDatei& Datei) {
  std::unique_lock<std::mutex> sperre(fSperre);
  // The new bytes of the file before were saved meanwhile: their room is free.
  if (fGenommen != 0) {
    fBelegt -= std::exchange(fGenommen, 0);
    Wecke();
  }
  if (fWarteschlange.empty()) return std::nullopt;
  const TEintragRef eintrag = fWarteschlange.front();
  if (eintrag->Datei.Ordner != Datei.Ordner || eintrag->Datei.Eintrag != Datei.Eintrag) {
    return std::nullopt;
  }
  if (eintrag->Stand == TStand::Offen) {
    // Nobody took it yet: every file before it is gone, so it is the first.
    fWarteschlange.pop_front();
    if (const auto offen = std::find(fOffen.begin(), fOffen.end(), eintrag);
        offen != fOffen.end()) {
      fOffen.erase(offen);
    }
    Wecke();
    return std::nullopt;
  }
  // It stays the first while it waits, so that it may take the room it needs.
  fFertig.wait(sperre, [&] { return eintrag->Stand == TStand::Fertig; });
  fWarteschlange.pop_front();
  // Its room stays taken while the file is saved, until the next turn.
  fGenommen = std::exchange(eintrag->Kosten, 0);
  Wecke();
  sperre.unlock();
  if (!eintrag->Ergebnis.Gelesen) return std::nullopt;
  return std::move(eintrag->Ergebnis);
}

void TVorlauf::Verwirf() {
  {
    std::lock_guard<std::mutex> sperre(fSperre);
    fBelegt -= std::exchange(fGenommen, 0);
    for (const auto& eintrag : fWarteschlange) {
      eintrag->Verworfen = true;
      fBelegt -= eintrag->Kosten;
      eintrag->Kosten = 0;
      eintrag->Ergebnis = {};
    }
    fWarteschlange.clear();
    fOffen.clear();
  }
  fArbeit.notify_all();
  fRaum.notify_all();
}

std::size_t TVorlauf::WarteAufVorlauf() {
  if (fThreads.empty()) return 0;
  std::unique_lock<std::mutex> sperre(fSperre);
  // Until no thread can go on: none works, none may take a file, and the
  // first of those waiting for room may not take it.
  fFertig.wait(sperre, [this] {
    if (fInArbeit != 0 || ArbeitMoeglich()) return false;
    if (fWartende.empty()) return true;
    const auto erster = std::find_if(fWarteschlange.begin(), fWarteschlange.end(),
                                     [&](auto& e) { return e->Nummer == *fWartende.begin(); });
    return erster == fWarteschlange.end() || !DarfArbeiten(**erster);
  });
  return std::size_t(std::count_if(fWarteschlange.begin(), fWarteschlange.end(),
                                   [](const auto& e) { return e->Stand == TStand::Fertig; }));
}

bool TVorlauf::DarfArbeiten(const TEintrag& Eintrag) const {
  if (fWartende.empty() || *fWartende.begin() != Eintrag.Nummer) return false;
  // The documents kept make room when asked to.
  if (fBelegt - fVorratRaum + Eintrag.Bedarf <= fSeitenBudget) return true;
  // At its turn, with nothing else under way and the file before it saved,
  // it takes the room of the files after it, or runs alone when even that is
  // too little.
  return !fWarteschlange.empty() && fWarteschlange.front().get() == &Eintrag && fInArbeit == 0 &&
         fGenommen == 0;
}

void TVorlauf::GibZurueck(const TEintragRef& Eintrag) {
  Eintrag->Stand = TStand::Offen;
  const auto stelle = std::upper_bound(
      fOffen.begin(), fOffen.end(), Eintrag->Nummer,
      [](std::uint64_t nummer, const TEintragRef& offen) { return nummer < offen->Nummer; });
  fOffen.insert(stelle, Eintrag);
}

TVorlauf::TVorrat TVorlauf::NimmVorrat(std::vector<TVorrat>::iterator Stelle) {
  TVorrat vorrat = std::move(*Stelle);
  fVorrat.erase(Stelle);
  fVorratRaum -= vorrat.Raum;
  fBelegt -= vorrat.Raum;
  return vorrat;
}

void TVorlauf::RaeumeFuer(std::size_t Bedarf, std::vector<TVorrat>& Weg) {
  while (!fVorrat.empty() && fBelegt + Bedarf > fSeitenBudget) {
    Weg.push_back(NimmVorrat(fVorrat.end() - 1));
  }
  for (std::size_t i = fWarteschlange.size(); i-- > 1 && fBelegt + Bedarf > fSeitenBudget;) {
    const TEintragRef& eintrag = fWarteschlange[i];
    if (eintrag->Stand != TStand::Fertig || !eintrag->Ergebnis.Gelesen) continue;
    fBelegt -= eintrag->Kosten;
    eintrag->Kosten = 0;
    eintrag->Ergebnis = {};
    GibZurueck(eintrag);
  }
}

void TVorlauf::Wecke() {
  if (!fWartende.empty()) fRaum.notify_all();
  if (ArbeitMoeglich()) fArbeit.notify_one();
}

void TVorlauf::Behalte(const TEintragRef& Eintrag, TVorbereitet&& Ergebnis, std::size_t& Raum) {
  if (Ergebnis.Gelesen) fSeitengroesse = (fSeitengroesse * 7 + GroesseVon(Ergebnis)) / 8;
  if (!Eintrag->Verworfen && Ergebnis.Gelesen) {
    std::size_t kosten = Ergebnis.Bytes.capacity();
    if (Ergebnis.Gelesen->Kept) kosten += Ergebnis.Gelesen->Kept->capacity();
    // Out of the room the thread holds, as far as it goes.
    const std::size_t darin = std::min(kosten, Raum);
    Raum -= darin;
    fBelegt += kosten - darin;
    Eintrag->Kosten = kosten;
    Eintrag->Ergebnis = std::move(Ergebnis);
  }
  Eintrag->Stand = TStand::Fertig;
  --fInArbeit;
  fFertig.notify_all();
  if (!fWartende.empty()) fRaum.notify_all();
}

void TVorlauf::BehalteDokument(TVorrat&& Vorrat, std::vector<TVorrat>& Weg) {
  if (fBelegt + Vorrat.Raum > fSeitenBudget) {
    Weg.push_back(std::move(Vorrat));
    return;
  }
  fBelegt += Vorrat.Raum;
  fVorratRaum += Vorrat.Raum;
  fVorrat.push_back(std::move(Vorrat));
}

void TVorlauf::Bearbeite(const TEintrag& Eintrag, std::size_t Raum, TVorbereitet& Ergebnis,
                         std::unique_ptr<THTMLObject>& Dokument, bool Behalten) {
  try {
    fBereite(*Dokument, Eintrag.Datei, std::int64_t(Raum / kDokumentFaktor), Ergebnis);
  } catch (...) {
    Ergebnis = {};  // done again at its turn, where its failure is seen
  }
  // The elements go now: only the new contents wait for the file's turn.
  // The room of a large page's document goes too, since the budget keeps only
  // so much for each thread.
  const std::size_t groesse = Ergebnis.Gelesen ? GroesseVon(Ergebnis) : 0;
  if (!Behalten && groesse * kDokumentRaum > fBehalten && !Ergebnis.Gelesen->TooLarge) {
    try {
      Dokument.reset();
      Dokument = std::make_unique<THTMLObject>();
      return;
    } catch (const std::bad_alloc&) {
      if (!Dokument) throw;  // nothing left to work with: the process ends
    }
  }
  Dokument->SetText(u"");
}

void TVorlauf::Arbeite() {
  // Made and freed by this thread, as are all of its elements.
  auto dokument = std::make_unique<THTMLObject>();
  std::vector<TEintragRef> lauf;
  std::unique_lock<std::mutex> sperre(fSperre);
  for (;;) {
    fArbeit.wait(sperre, [&] { return fEnde || ArbeitMoeglich(); });
    if (fEnde) return;
    // A run of files, leaving the other threads theirs; none after a file
    // that waits for room. Files close to their turn go in short runs, over
    // all threads: the walk takes them one after the other, and would wait
    // for each file of a long run in turn. Those further ahead go in longer
    // runs.
    const std::uint64_t grenze = fWartende.empty() ? UINT64_MAX : *fWartende.begin();
    const std::size_t voraus = fWarteschlange.size() - fOffen.size();
    const std::size_t anzahl =
        std::clamp<std::size_t>(std::min({fOffen.size() / fAnzahl, voraus / fAnzahl,
                                          kLaufBytes / std::max<std::size_t>(fSeitengroesse, 1)}),
                                1, kLauf);
    lauf.clear();
    while (lauf.size() < anzahl && !fOffen.empty() && fOffen.front()->Nummer < grenze) {
      lauf.push_back(std::move(fOffen.front()));
      fOffen.pop_front();
      lauf.back()->Stand = TStand::InArbeit;
    }
    fInArbeit += lauf.size();
    // The room the files may take, held until their sizes are known; each
    // result is kept out of it.
    // Less than a share, or none, while the documents kept hold the rest: a
    // page too large for it waits for room, which they give.
    std::size_t raum = fBelegt < fSeitenBudget ? std::min(fSeitenBudget - fBelegt, fAnteil) : 0;
    fBelegt += raum;
    // One thread is woken at a time, each by the one before while work is
    // left: a file taken at its turn makes room for one run, and waking every
    // thread for it would cost the walk's thread a wake-up for each.
    if (ArbeitMoeglich()) fArbeit.notify_one();
    for (std::size_t i = 0; i < lauf.size(); ++i) {
      const TEintragRef eintrag = lauf[i];
      if (eintrag->Verworfen) {
        eintrag->Stand = TStand::Fertig;
        --fInArbeit;
        fFertig.notify_all();
        continue;
      }
      sperre.unlock();
      TVorbereitet ergebnis;
      Bearbeite(*eintrag, raum, ergebnis, dokument);
      sperre.lock();
      if (!ergebnis.Gelesen || !ergebnis.Gelesen->TooLarge) {
        Behalte(eintrag, std::move(ergebnis), raum);
        continue;
      }
      // Too large for the room held: the rest of the run goes back, and this
      // file waits for the room it needs.
      for (std::size_t j = lauf.size(); --j > i;) {
        GibZurueck(lauf[j]);
        --fInArbeit;
      }
      fBelegt -= raum;
      raum = 0;
      if (ergebnis.Gelesen->Stamp.Size > fGroesste) {
        std::size_t keiner = 0;
        Behalte(eintrag, {}, keiner);  // it fails at its turn
      } else {
        eintrag->Bedarf = GroesseVon(ergebnis) * kDokumentFaktor;
        ArbeiteMitRaum(sperre, eintrag, dokument);
      }
      break;
    }
    fBelegt -= raum;
    Wecke();
  }
}

void TVorlauf::ArbeiteMitRaum(std::unique_lock<std::mutex>& Sperre, const TEintragRef& Eintrag,
                              std::unique_ptr<THTMLObject>& Dokument) {
  // Freed without the lock: a large document takes a while to unmap.
  std::vector<TVorrat> weg;
  weg.reserve(fVorrat.capacity());
  const auto freigeben = [&] {
    if (weg.empty()) return;
    Sperre.unlock();
    weg.clear();
    Sperre.lock();
  };
  for (;;) {
    Eintrag->Stand = TStand::WartetAufRaum;
    --fInArbeit;
    fWartende.insert(Eintrag->Nummer);
    // Nothing else under way now, maybe: the first file may take its room.
    fRaum.notify_all();
    fFertig.notify_all();
    fRaum.wait(Sperre, [&] { return fEnde || Eintrag->Verworfen || DarfArbeiten(*Eintrag); });
    fWartende.erase(Eintrag->Nummer);
    ++fInArbeit;
    if (fEnde || Eintrag->Verworfen) {
      std::size_t keiner = 0;
      Behalte(Eintrag, {}, keiner);
      return;
    }
    // A page larger than a thread keeps takes a document kept from such a
    // page, with its room, or a new one, kept after it in turn.
    const std::size_t groesse = Eintrag->Bedarf / kDokumentFaktor;
    const bool gross = groesse * kDokumentRaum > fBehalten;
    TVorrat geliehen;
    if (gross && !fVorrat.empty()) {
      geliehen = NimmVorrat(std::max_element(fVorrat.begin(), fVorrat.end(),
                                             [](auto& a, auto& b) { return a.Raum < b.Raum; }));
    }
    std::size_t raum = std::max(Eintrag->Bedarf, geliehen.Raum);
    RaeumeFuer(raum, weg);
    fBelegt += raum;
    Eintrag->Stand = TStand::InArbeit;
    Wecke();
    Sperre.unlock();
    weg.clear();
    if (gross && !geliehen.Dokument) {
      try {
        geliehen.Dokument = std::make_unique<THTMLObject>();
      } catch (const std::bad_alloc&) {
        // The thread's own document, then, whose room goes after the page.
      }
    }
    TVorbereitet ergebnis;
    if (geliehen.Dokument) {
      Bearbeite(*Eintrag, raum, ergebnis, geliehen.Dokument, true);
    } else {
      Bearbeite(*Eintrag, raum, ergebnis, Dokument);
    }
    Sperre.lock();
    // Its room is the larger of what it held and what this page took.
    if (geliehen.Dokument && ergebnis.Gelesen && !ergebnis.Gelesen->TooLarge) {
      geliehen.Raum = std::max(geliehen.Raum, GroesseVon(ergebnis) * kDokumentRaum);
    }
    if (ergebnis.Gelesen && ergebnis.Gelesen->TooLarge) {
      // It grew meanwhile: it waits for its new size.
      fBelegt -= raum;
      if (geliehen.Dokument) BehalteDokument(std::move(geliehen), weg);
      freigeben();
      Eintrag->Bedarf = GroesseVon(ergebnis) * kDokumentFaktor;
      if (ergebnis.Gelesen->Stamp.Size <= fGroesste) continue;
      std::size_t keiner = 0;
      Behalte(Eintrag, {}, keiner);
      return;
    }
    Behalte(Eintrag, std::move(ergebnis), raum);
    fBelegt -= raum;
    if (geliehen.Dokument) BehalteDokument(std::move(geliehen), weg);
    freigeben();
    return;
  }
}
