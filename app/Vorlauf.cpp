#include "app/Vorlauf.h"

#include <algorithm>
#include <system_error>

#include "html/HTMLParser.h"

namespace {

// A page being worked on holds its bytes, its text (two bytes a character)
// and where each element lies (eight bytes a dozen characters or so), and at
// worst its new bytes beside them: about five bytes for each byte of the page.
constexpr std::size_t kDokumentFaktor = 5;

}  // namespace

TVorlauf::TVorlauf(TBereite Bereite, std::size_t Budget, std::size_t Threads)
    : fBereite(std::move(Bereite)),
      fBudget(Budget),
      fAnteil(Budget / std::max<std::size_t>(1, Threads)) {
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
  for (std::thread& thread : fThreads) thread.join();
}

void TVorlauf::Vormerken(TVorlaufDatei Datei) {
  auto eintrag = std::make_shared<TEintrag>();
  eintrag->Datei = std::move(Datei);
  {
    std::lock_guard<std::mutex> sperre(fSperre);
    fWarteschlange.push_back(eintrag);
    fOffen.push_back(std::move(eintrag));
  }
  fArbeit.notify_one();
}

std::optional<TVorbereitet> TVorlauf::Nimm(const TVorlaufDatei& Datei) {
  std::unique_lock<std::mutex> sperre(fSperre);
  if (fWarteschlange.empty()) return std::nullopt;
  const std::shared_ptr<TEintrag> eintrag = fWarteschlange.front();
  if (eintrag->Datei.Ordner != Datei.Ordner || eintrag->Datei.Eintrag != Datei.Eintrag) {
    return std::nullopt;
  }
  fWarteschlange.pop_front();
  if (eintrag->Stand == TStand::Offen) {
    // Nobody took it yet: every file before it was taken, so it is the first.
    fOffen.pop_front();
    return std::nullopt;
  }
  fFertig.wait(sperre, [&] { return eintrag->Stand == TStand::Fertig; });
  fBelegt -= eintrag->Kosten;
  eintrag->Kosten = 0;
  const bool arbeit = ArbeitMoeglich();
  sperre.unlock();
  if (arbeit) fArbeit.notify_all();
  if (!eintrag->Ergebnis.Gelesen) return std::nullopt;
  return std::move(eintrag->Ergebnis);
}

void TVorlauf::Verwirf() {
  {
    std::lock_guard<std::mutex> sperre(fSperre);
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
}

std::size_t TVorlauf::WarteAufVorlauf() {
  if (fThreads.empty()) return 0;
  std::unique_lock<std::mutex> sperre(fSperre);
  fFertig.wait(sperre, [this] {
    return std::all_of(fWarteschlange.begin(), fWarteschlange.end(),
                       [](const auto& eintrag) { return eintrag->Stand == TStand::Fertig; });
  });
  return fWarteschlange.size();
}

void TVorlauf::Arbeite() {
  // Made and freed by this thread, as are all of its elements.
  THTMLObject dokument;
  std::unique_lock<std::mutex> sperre(fSperre);
  for (;;) {
    std::shared_ptr<TEintrag> eintrag;
    fArbeit.wait(sperre, [&] { return fEnde || ArbeitMoeglich(); });
    if (fEnde) return;
    eintrag = std::move(fOffen.front());
    fOffen.pop_front();
    // The room this file may take, held until its size is known.
    const std::size_t reserviert = std::min(fBudget - fBelegt, fAnteil);
    fBelegt += reserviert;
    eintrag->Stand = TStand::InArbeit;
    sperre.unlock();

    TVorbereitet ergebnis;
    try {
      fBereite(dokument, eintrag->Datei, std::int64_t(reserviert / kDokumentFaktor), ergebnis);
    } catch (...) {
      ergebnis = {};  // done again at its turn, where its failure is seen
    }
    // Too large for the room here: done at its turn.
    if (ergebnis.Gelesen && ergebnis.Gelesen->TooLarge) ergebnis = {};
    // The elements go now: only the new contents wait for the file's turn.
    dokument.SetText(u"");

    sperre.lock();
    fBelegt -= reserviert;
    if (!eintrag->Verworfen && ergebnis.Gelesen) {
      eintrag->Kosten = ergebnis.Bytes.capacity();
      fBelegt += eintrag->Kosten;
      eintrag->Ergebnis = std::move(ergebnis);
    }
    eintrag->Stand = TStand::Fertig;
    fFertig.notify_all();
    if (ArbeitMoeglich()) fArbeit.notify_all();
  }
}
