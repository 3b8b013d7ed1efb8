// app/Lauf.h: the run of the tool: its state, the main sequence, the check of
// the command line and the run itself.
#pragma once
#include <cstdint>
#include <functional>

#include "rtl/Folder.h"
#include "rtl/Strings.h"

class THTMLObject;

// The run state: one record for the whole process.
struct TLaufzustand {
  rtl::String Indatei;      // pattern as given, ".htm" added when it had no extension
  rtl::String Fehlerdatei;  // error file; rtl::DefaultErrorFile(kProgramm) by default
  rtl::String Suchordner;   // absolute folder of the search, ending with a delimiter
  bool Unterverzeichnisse = false;
  rtl::String Metaname;  // lower case; empty means every meta entry
  bool Abgebrochen = false;
  std::int32_t AnzahlDateien = 0;
  std::int32_t AnzahlGeaendert = 0;
  std::int32_t AnzahlFehler = 0;
  bool FehlerdateiFehler = false;  // the error file could not be written
  std::uint32_t AlterFehlermodus = 0;
  // Where the platform follows POSIX's conventions: the exit status, 2 once
  // the command line is refused, else 0 until the run's end decides.
  int Exitcode = 0;
};

extern TLaufzustand Lauf;

// The program's name, which also names its error file and that file's folder.
constexpr char16_t kProgramm[] = u"metaclear";
// The version the build was given (project() in CMakeLists.txt), as the
// packages carry it.
constexpr char16_t kVersion[] = u"V" METACLEAR_VERSION;
constexpr char16_t kJahre[] = u"2026";

// The main sequence: error mode, run state, banner, command line, run. Every
// failure that escapes is reported in one line; the result is the exit status.
int Hauptprogramm();

// Run-state defaults, then the banner between two empty lines. Where the
// platform follows POSIX's conventions, the options are read first, and
// --version prints its one line instead of the banner.
void InitLauf();

// Reads and checks the command line and completes the run state. False: help
// or the reason has been printed and the run must not start.
bool PruefeParameter();
// Where the platform follows POSIX's conventions, the exit status of a run
// that has ended: 1 when a file, a folder or the error file failed or the
// run was stopped, else 0.
int Abschlusscode();
void ZeigeHilfe(bool Piep);

// Settings echo, walk, error file and summary.
void Ausfuehren();
void ZeigeEinstellungen();

// Processes the matching files of this folder, and SucheRekursiv then those
// of all its subfolders, depth first, each folder at most once per run. A
// folder that cannot be read is reported and counted as a failure, and
// SucheDateien then gives false. The next folders are searched ahead of
// their turn, where nobody can see it, so that their files are worked on
// ahead too.
bool SucheDateien(const rtl::TFolderRef& Ordner);
void SucheRekursiv(const rtl::TFolderRef& Ordner);
// Shows the status line of the file called Name in Ordner, then loads,
// clears and saves it (with what was made of it ahead, when the file is
// unchanged since) and ends the line with its outcome; a failure is counted
// and listed.
void BearbeiteDatei(const rtl::TFolderRef& Ordner, std::u16string_view Name);
// For tests: Haken is called right before each save, with the file's name.
void SetzeSpeicherHaken(std::function<void(std::u16string_view)> Haken);
// For tests, from that hook: waits until the files found so far are worked
// on ahead as far as they can be; gives how many wait for their turn.
std::size_t WarteAufVorlauf();
// For tests, from that hook: how many threads work ahead in this run.
std::size_t VorlaufThreads();
// Writes the error list to the error file, when it is not empty.
void SpeichereFehlerdatei();
// Empties the content of the meta entries of the loaded document (those
// named Lauf.Metaname, or all); true when a tag changed.
bool LeereMetaContent(THTMLObject& Dokument);

// The name as the console and the error file show it: every character that
// is not printable (below U+0020, U+007F to U+009F, U+2028, U+2029, and a
// surrogate without its other half, as a byte that is no UTF-8 is on POSIX)
// becomes "?", so that a file's name can neither send the terminal a
// sequence nor forge a line of the error file.
rtl::String Anzeigename(std::u16string_view Name);

// N in decimal with "." between groups of three digits, whatever the locale.
rtl::String Tausenderpunkte(std::int64_t N);
