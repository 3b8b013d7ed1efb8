// rtl/posix/Signals.h: what must happen before a catchable signal ends the
// process: temporary files removed, the terminal's settings back, and a file
// being written in place whole again. Only rtl/posix includes it.
#pragma once

namespace rtl::posix {

// Installs, once, the handlers of every signal from outside the process
// whose default action ends it (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU,
// SIGUSR1, SIGALRM, the real-time ones and the rest; each unless the process
// was started with it ignored), and ignores SIGXFSZ, so that a file size
// limit fails a write instead of ending the process.
void InstallSignalHandlers();

// Adds a routine the handlers run before the signal takes its default
// action; it must be async-signal-safe. At most a few are kept.
void AddSignalCleanup(void (*routine)());

// A temporary file that a signal removes, from before it is created until
// Release. The name is one component in folder, which must stay open.
class TTemporaryName {
public:
  TTemporaryName(int folder, const char* name);
  ~TTemporaryName() { Release(); }
  TTemporaryName(const TTemporaryName&) = delete;
  TTemporaryName& operator=(const TTemporaryName&) = delete;
  // From now on the file is the caller's to keep or remove.
  void Release();

private:
  int fSlot;
};

// While one exists, a signal that would end the process waits: the process
// ends when the last one goes. Made around writing a file in place, so that
// the file is whole when the process ends.
class TSignalsHeld {
public:
  TSignalsHeld();
  ~TSignalsHeld();
  TSignalsHeld(const TSignalsHeld&) = delete;
  TSignalsHeld& operator=(const TSignalsHeld&) = delete;
  // A signal came before the hold began: the process is about to end, and
  // the caller must not start writing.
  bool Ending() const { return fEnding; }

private:
  bool fEnding = false;
};

}  // namespace rtl::posix
