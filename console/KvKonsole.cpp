/*
 * Writes the tool's text to standard output and polls the console's input queue for Esc. Output
 * passes through Schreibe, which picks the encoding on each call and remembers the first failure
 * for all later calls. EscGedrueckt reads through a replaceable source; the default one uses the
 * input handle that InitKonsole stores, so InitKonsole has to run first.
 */
#include "console/KvKonsole.h"

#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "rtl/Paths.h"
#include "rtl/Process.h"

namespace {

rtl::ConsoleHandle StdEingabe = 0;
rtl::ConsoleHandle StdAusgabe = 0;

class TKonsolenQuelle : public TEingabeQuelle {
public:
  bool AnzahlEreignisse(std::uint32_t& anzahl) override {
    return rtl::GetNumberOfConsoleInputEvents(StdEingabe, anzahl);
  }
  bool LiesEreignis(rtl::InputRecord& ereignis) override {
    return rtl::ReadConsoleInput(StdEingabe, ereignis);
  }
};

TKonsolenQuelle KonsolenQuelle;
// The error number of the first write to standard output that failed.
int Ausgabefehler = 0;
// Not owned: a source set here must live until it is replaced, because EscGedrueckt calls through
// this pointer.
TEingabeQuelle* Quelle = &KonsolenQuelle;

void SetzeModusBit(rtl::ConsoleHandle handle, std::uint32_t bit) {
  std::uint32_t modus = 0;
  // Adding the bit to the mode just read keeps the other mode bits as they were.
  if (rtl::GetConsoleMode(handle, modus)) rtl::SetConsoleMode(handle, modus | bit);
}

}  // namespace

void InitKonsole() {
  StdEingabe = rtl::GetStdHandle(rtl::StdHandle::Input);
  StdAusgabe = rtl::GetStdHandle(rtl::StdHandle::Output);
  SetzeModusBit(StdAusgabe, rtl::ENABLE_PROCESSED_OUTPUT);
  SetzeModusBit(StdEingabe, rtl::ENABLE_PROCESSED_INPUT);
}

void Schreibe(std::u16string_view Text) {
  // A line after a lost one would tell of what happened in between.
  if (Ausgabefehler != 0) throw rtl::EInOutError(Ausgabefehler);
  try {
    rtl::WriteStdOutput(rtl::StdOutputIsConsole() ? rtl::StringToConsole(Text)
                                                  : rtl::StringToAnsi(Text));
  } catch (const rtl::EInOutError& fehler) {
    // An error with code 0 is kept as -1, because 0 stands for no failure and would let the next
    // write through.
    Ausgabefehler = fehler.Code() != 0 ? fehler.Code() : -1;
    throw;
  }
}

int AusgabeFehler() {
  return Ausgabefehler;
}

void SchreibeZeile(std::u16string_view Text) {
  rtl::String zeile(Text);
  zeile += u"\r\n";
  Schreibe(zeile);
}

void ZeigeBanner(std::u16string_view Jahre, std::u16string_view Version) {
  rtl::String programm = rtl::ExtractFileName(rtl::ExeFileName());
  SchreibeZeile(rtl::Format(u"%s %s (%s)", {programm, Version, rtl::BuildPlatform()}));
  SchreibeZeile(rtl::Format(u"Ein Werkzeug der metaclear-Entwickler, %s", {Jahre}));
  SchreibeZeile(rtl::Format(u"    E-Mail: %s, Internet: %s",
                            {u"info@metaclear.example", u"https://metaclear.example"}));
}

bool EscGedrueckt() {
  bool ergebnis = false;
  std::uint32_t anzahl = 0;
  // Asking for the count first keeps the read from waiting on an empty queue. With A, Esc and B
  // key-downs queued, two are read and B stays.
  while (Quelle->AnzahlEreignisse(anzahl) && anzahl != 0 && !ergebnis) {
    rtl::InputRecord ereignis;
    if (!Quelle->LiesEreignis(ereignis)) return false;
    ergebnis = ereignis.EventType == rtl::KEY_EVENT && ereignis.KeyDown &&
               ereignis.VirtualKeyCode == rtl::VK_ESCAPE;
  }
  return ergebnis;
}

void SetzeEingabeQuelle(TEingabeQuelle* quelle) {
  Quelle = quelle != nullptr ? quelle : &KonsolenQuelle;
}
