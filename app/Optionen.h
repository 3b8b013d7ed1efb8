// app/Optionen.h: the options of POSIX's conventions, words that begin with
// "-", read before the design's words where the platform follows them.
#pragma once
#include <optional>
#include <vector>

#include "rtl/Strings.h"

struct TOptionen {
  // What ends the reading before the run: nothing, the help, the version, or
  // a refusal, whose line is Meldung.
  enum class THalt { Keiner, Hilfe, Version, Abgelehnt };
  THalt Halt = THalt::Keiner;
  rtl::String Meldung;
  // The arguments that are no options, as given, for the design's rules.
  std::vector<rtl::String> Woerter;
  // The arguments after "--": each one plain word, taken whole.
  std::vector<rtl::String> GanzeWoerter;
  bool Rekursiv = false;                   // -r, --recursive
  std::optional<rtl::String> Fehlerdatei;  // -f, --error-file
  std::optional<rtl::String> Ordner;       // -C, --directory
};

// Reads the arguments in order. An argument that begins with "-" (but is not
// "-" alone) holds options: "--name" or "--name=value", where name may be cut
// short as long as it stays unambiguous, or a cluster of letters ("-rC dir",
// "-fdatei"); an option's value is the rest of its argument or the next
// argument, whatever it begins with. "--" ends the options. The first help,
// version or refusal met ends the reading.
TOptionen LiesOptionen(const std::vector<rtl::String>& Argumente);
