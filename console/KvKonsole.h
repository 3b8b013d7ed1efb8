// console/KvKonsole.h: the only way the tool talks to the user. Text goes to
// standard output, converted to the console's code page (or the ANSI code page
// when redirected) and visible at once; Esc is the only key that is read.
#pragma once
#include <cstdint>

#include "rtl/Console.h"
#include "rtl/Strings.h"

// Where EscGedrueckt takes its events from: the console's input queue, or a
// stand-in (a test's scripted queue).
class TEingabeQuelle {
public:
  virtual ~TEingabeQuelle() = default;
  // False when the count cannot be had (standard input is no console).
  virtual bool AnzahlEreignisse(std::uint32_t& anzahl) = 0;
  // Takes one event out of the queue; false when none could be read.
  virtual bool LiesEreignis(rtl::InputRecord& ereignis) = 0;
};

// Start-up: takes the standard handles and switches processed output and
// processed input on. Runs once before the main program; failures of the mode
// calls (redirected handles) are ignored.
void InitKonsole();

// Writes Text without a line end and flushes it. A failed write raises
// EInOutError ("E/A-Fehler %d"), and so does every write after it, at once:
// nothing more is written to standard output then. Nothing is ever written
// to standard error.
void Schreibe(std::u16string_view Text);
// Whether a write to standard output failed, and the system's error number
// of that failure (0 while none did).
int AusgabeFehler();
// Schreibe(Text + "\r\n") as one write.
void SchreibeZeile(std::u16string_view Text);

// The three banner lines: program and version, maker and years, contact.
void ZeigeBanner(std::u16string_view Jahre, std::u16string_view Version);

// Consumes the waiting input events up to and including the first Esc
// key-down and tells whether there was one; later events stay queued. Never
// waits; false when standard input is no console.
bool EscGedrueckt();

// Replaces the event source of EscGedrueckt; nullptr restores the console's.
// The caller keeps ownership.
void SetzeEingabeQuelle(TEingabeQuelle* quelle);
