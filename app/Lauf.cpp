#include "app/Lauf.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/KvDisk.h"
#include "app/KvParameter.h"
#include "app/Optionen.h"
#include "app/Vorlauf.h"
#include "app/Weg.h"
#include "console/KvKonsole.h"
#include "html/CharRefs.h"
#include "html/HTMLParser.h"
#include "rtl/CodePage.h"
#include "rtl/CommandLine.h"
#include "rtl/ErrorFile.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Folder.h"
#include "rtl/Paths.h"
#include "rtl/Process.h"
#include "rtl/StringList.h"
#include "rtl/TextFile.h"

using rtl::Format;
using rtl::String;

TLaufzustand Lauf;

namespace {

// The options, where the platform follows POSIX's conventions.
TOptionen Optionen;

void FehlermodusWiederherstellen() {
  rtl::SetErrorMode(Lauf.AlterFehlermodus);
}

String Programmname() {
  return rtl::ExtractFileName(rtl::ExeFileName());
}

bool HatErweiterung(std::u16string_view name) {
  return !rtl::ExtractFileExt(name).empty();
}

// The report of a failure that escaped the run. The console may be what
// failed, so a failing report ends quietly.
void MeldeFehler(const String& klasse, const String& meldung) {
  Lauf.Exitcode = 1;
  if (AusgabeFehler() != 0) return;
  try {
    rtl::MessageBeep();
    SchreibeZeile(u"");
    SchreibeZeile(klasse + u": " + meldung);
  } catch (...) {
  }
}

}  // namespace

int Hauptprogramm() {
  try {
    // A temporary file left behind by a run that was killed names the tool
    // that made it, and the next run knows it for one.
    rtl::SetTemporaryPrefix(u"." + String(kProgramm) + u"-");
    Lauf.AlterFehlermodus = rtl::SetErrorMode(rtl::SEM_FAILCRITICALERRORS);
    rtl::AddExitProc(FehlermodusWiederherstellen);
    InitLauf();
    if (PruefeParameter()) Ausfuehren();
  } catch (const rtl::Exception& fehler) {
    MeldeFehler(fehler.ClassName(), fehler.Message());
  } catch (const std::bad_alloc&) {
    rtl::EOutOfMemory fehler;
    MeldeFehler(fehler.ClassName(), fehler.Message());
  } catch (const std::exception& fehler) {
    // Nothing of any other kind may end the process unreported.
    MeldeFehler(u"Exception", rtl::AnsiToString(fehler.what()));
  } catch (...) {
    MeldeFehler(u"Exception", u"Unbekannter Fehler");
  }
  // Nobody may take a run whose output was lost for one that went well.
  if (const int code = AusgabeFehler(); code != 0) {
    rtl::WriteStdError(rtl::StringToAnsi(
        Format(u"%s: Standardausgabe: %s\r\n", {kProgramm, rtl::SysErrorMessage(code)})));
    return 1;
  }
  return rtl::PosixConventions() ? Lauf.Exitcode : 0;
}

void InitLauf() {
  Lauf.Abgebrochen = false;
  Lauf.Indatei.clear();
  Lauf.Fehlerdatei = rtl::DefaultErrorFile(kProgramm);
  Lauf.Suchordner.clear();
  Lauf.Unterverzeichnisse = false;
  Lauf.Metaname.clear();
  Lauf.AnzahlDateien = 0;
  Lauf.AnzahlGeaendert = 0;
  Lauf.AnzahlFehler = 0;
  Lauf.FehlerdateiFehler = false;
  Lauf.Exitcode = 0;
  Optionen =
      rtl::PosixConventions() ? LiesOptionen(rtl::CommandLineArgumentsAsGiven()) : TOptionen{};
  // A script that asks for the version reads one line.
  if (Optionen.Halt == TOptionen::THalt::Version) return;
  SchreibeZeile(u"");
  ZeigeBanner(kJahre, kVersion);
  SchreibeZeile(u"");
}

namespace {

// Whether the switch word Schalter came out of an argument of several words,
// such as a path cut at its "/".
bool AusEinemPfad(const std::vector<String>& Woerter, const String& Schalter) {
  for (const String& wort : Woerter) {
    TParamClass teile({wort}, TCharSet{u'/'}, true);
    if (teile.ParameterCount() + teile.DateienCount() < 2) continue;
    for (std::int32_t i = 1; i <= teile.ParameterCount(); ++i) {
      if (teile.GetParameter(i) == Schalter) return true;
    }
  }
  return false;
}

// The shell puts the names of the files a pattern matches in its place:
// then the first word is no pattern, and the second, taken for the meta
// name, is a file beside it.
bool VonDerShellErweitert(const std::vector<String>& Dateien) {
  if (Dateien.size() < 2 || Dateien[0].find_first_of(u"*?") != String::npos) return false;
  const String& zweites = Dateien[1];
  const String pfad = rtl::ExtractFilePath(zweites).empty()
                          ? Lauf.Suchordner + zweites
                          : rtl::ExpandFileNameIn(Optionen.Ordner.value_or(u"."), zweites);
  return rtl::FileExists(pfad);
}

// The command line was refused: its reason, after the help when it has one.
bool Abgelehnt() {
  Lauf.Exitcode = 2;
  return false;
}

}  // namespace

bool PruefeParameter() {
  const bool posix = rtl::PosixConventions();
  std::vector<String> woerter;
  if (posix) {
    switch (Optionen.Halt) {
    case TOptionen::THalt::Version:
      SchreibeZeile(Format(u"%s %s", {kProgramm, u"" METACLEAR_VERSION}));
      return false;
    case TOptionen::THalt::Hilfe: ZeigeHilfe(false); return false;
    case TOptionen::THalt::Abgelehnt:
      ZeigeHilfe(true);
      SchreibeZeile(Optionen.Meldung);
      return Abgelehnt();
    case TOptionen::THalt::Keiner: break;
    }
    woerter = rtl::NormaliseArguments(Optionen.Woerter);
    // No word at all would stand for the process's arguments; an empty one
    // gives nothing.
    if (woerter.empty()) woerter.emplace_back();
  }
  TParamClass parameter(woerter, TCharSet{u'/'}, true);
  for (std::int32_t i = 1; i <= parameter.ParameterCount(); ++i) {
    String schalter = parameter.GetParameter(i);
    if (schalter == u"/?" || schalter == u"/H") {
      ZeigeHilfe(false);
      return false;
    }
    if (schalter == u"/V") {
      Lauf.Unterverzeichnisse = true;
    } else if (schalter.starts_with(u"/F")) {
      String rest = schalter.substr(2);
      if (!rest.empty()) {
        Lauf.Fehlerdatei = rest;
        if (!HatErweiterung(rest)) Lauf.Fehlerdatei += u".err";
      }
    } else {
      ZeigeHilfe(true);
      SchreibeZeile(Format(u"Der Parameter \"%s\" existiert nicht!", {schalter}));
      if (posix && AusEinemPfad(woerter, schalter)) {
        SchreibeZeile(
            Format(u"Ein Pfad mit \"/\" geht mit -C oder nach --, etwa: "
                   u"%s -C /var/www '*.htm' oder %s -- '/var/www/*.htm'",
                   {Programmname(), Programmname()}));
      }
      return Abgelehnt();
    }
  }
  std::vector<String> dateien;
  for (std::int32_t i = 1; i <= parameter.DateienCount(); ++i) {
    dateien.push_back(parameter.GetDateien(i));
  }
  if (posix) {
    for (const String& wort : Optionen.GanzeWoerter) {
      if (!wort.empty()) dateien.push_back(wort);
    }
    if (Optionen.Rekursiv) Lauf.Unterverzeichnisse = true;
    if (Optionen.Fehlerdatei && !Optionen.Fehlerdatei->empty()) {
      Lauf.Fehlerdatei = *Optionen.Fehlerdatei;
      if (!HatErweiterung(Lauf.Fehlerdatei)) Lauf.Fehlerdatei += u".err";
    }
    // As if the tool had been started there: a file named on the line too.
    if (Optionen.Ordner && Lauf.Fehlerdatei != rtl::DefaultErrorFile(kProgramm)) {
      Lauf.Fehlerdatei = rtl::ExpandFileNameIn(*Optionen.Ordner, Lauf.Fehlerdatei);
    }
  }
  if (dateien.empty()) {
    ZeigeHilfe(true);
    SchreibeZeile(u"Es muss eine Indatei oder Wildcards angegeben werden!");
    return Abgelehnt();
  }
  Lauf.Indatei = dateien[0];
  Lauf.Suchordner = rtl::ExtractFilePath(posix && Optionen.Ordner
                                             ? rtl::ExpandFileNameIn(*Optionen.Ordner, Lauf.Indatei)
                                             : rtl::ExpandFileName(Lauf.Indatei));
  if (!LaufwerkBereit(Lauf.Suchordner)) {
    rtl::MessageBeep();
    SchreibeZeile(Format(u"Das Laufwerk %s ist nicht betriebsbereit!",
                         {rtl::AnsiUpperCase(rtl::ExtractFileDrive(Lauf.Suchordner))}));
    return Abgelehnt();
  }
  if (!rtl::DirectoryExists(Lauf.Suchordner)) {
    rtl::MessageBeep();
    SchreibeZeile(Format(u"Der Ordner \"%s\" existiert nicht!", {Lauf.Suchordner}));
    return Abgelehnt();
  }
  if (posix && VonDerShellErweitert(dateien)) {
    ZeigeHilfe(true);
    SchreibeZeile(
        u"Das Muster wurde von der Shell erweitert: bitte in Anführungszeichen setzen, "
        u"etwa '*.htm'.");
    return Abgelehnt();
  }
  if (!HatErweiterung(Lauf.Indatei)) Lauf.Indatei += u".htm";
  if (dateien.size() > 1) Lauf.Metaname = rtl::AnsiLowerCase(dateien[1]);
  rtl::SetFileAttributesNormal(Lauf.Fehlerdatei);
  return true;
}

void ZeigeHilfe(bool Piep) {
  const String programm = Programmname();
  if (Piep) rtl::MessageBeep();
  SchreibeZeile(
      u"Dieses Programm leert den Content-String bei den angegebenen Meta-Daten\r\n"
      u"in HTML-Dateien.");
  SchreibeZeile(u"");
  SchreibeZeile(Format(u"Syntax: %s <Indatei> [Metaname] [%s] [%s] [%s|%s]",
                       {programm, u"/F", u"/V", u"/?", u"/H"}));
  SchreibeZeile(u"");
  SchreibeZeile(Format(u"%s     =  Einzulesende Datei oder Wildcards (*?).", {u"Indatei"}));
  SchreibeZeile(
      Format(u"%s    =  Zu leerender Meta-Eintrag. Wird keiner angegeben, werden alle\r\n"
             u"               Meta-Einträge geleert.",
             {u"Metaname"}));
  SchreibeZeile(
      Format(u"%s          =  Es kann eine Fehlerdatei angegeben werden. Wird keine angegeben,\r\n"
             u"               werden Fehler in die Datei %s gespeichert.",
             {u"/F", rtl::ExtractFileName(Lauf.Fehlerdatei)}));
  SchreibeZeile(Format(u"%s          =  Es werden auch Unterverzeichnisse durchsucht.", {u"/V"}));
  SchreibeZeile(Format(u"%s oder %s  =  Zeigt diese Hilfe.", {u"/?", u"/H"}));
  SchreibeZeile(u"");
  if (!rtl::PosixConventions()) {
    SchreibeZeile(Format(u"Beispiel1: %s *.htm keywords", {programm}));
    SchreibeZeile(
        Format(u"Beispiel2: %s *.htm* %sc:\\Fehler%s %s", {programm, u"/F", u".err", u"/V"}));
    SchreibeZeile(u"");
    return;
  }
  // The shell would expand a pattern without quotes, and /F cannot name a
  // path here, since "/" begins a switch.
  SchreibeZeile(Format(u"Beispiel1: %s '*.htm' keywords", {programm}));
  SchreibeZeile(Format(u"Beispiel2: %s '*.htm*' -f /tmp/Fehler%s %s", {programm, u".err", u"/V"}));
  SchreibeZeile(u"");
  SchreibeZeile(u"Optionen:");
  SchreibeZeile(u"-h, --help              =  Zeigt diese Hilfe.");
  SchreibeZeile(u"--version               =  Zeigt die Version.");
  SchreibeZeile(u"-r, --recursive         =  Wie /V.");
  SchreibeZeile(u"-f, --error-file=DATEI  =  Wie /F; DATEI darf ein Pfad mit \"/\" sein.");
  SchreibeZeile(
      u"-C, --directory=ORDNER  =  Nimmt die Indatei in ORDNER, als wäre das Programm\r\n"
      u"                           dort gestartet.");
  SchreibeZeile(
      u"--                      =  Beendet die Optionen: jedes weitere Argument ist ein\r\n"
      u"                           Wort, in dem \"/\" Ordner trennt.");
  SchreibeZeile(u"");
}

void ZeigeEinstellungen() {
  SchreibeZeile(Format(u"Indatei: \"%s\"", {Lauf.Indatei}));
  SchreibeZeile(Format(u"Fehlerdatei: \"%s\"", {Lauf.Fehlerdatei}));
  Schreibe(u"Metaname: ");
  if (Lauf.Metaname.empty()) {
    SchreibeZeile(u"(Alle)");
  } else {
    SchreibeZeile(Format(u"\"%s\"", {Lauf.Metaname}));
  }
  SchreibeZeile(Format(u"Unterverzeichnisse: %s", {Lauf.Unterverzeichnisse ? u"Ja" : u"Nein"}));
  SchreibeZeile(u"");
}

String Anzeigename(std::u16string_view Name) {
  String anzeige(Name);
  for (std::size_t i = 0; i < anzeige.size(); ++i) {
    const char16_t c = anzeige[i];
    // A pair of surrogates is one character; a half of one alone is no
    // character (on POSIX a byte that was no UTF-8).
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < anzeige.size() && anzeige[i + 1] >= 0xDC00 &&
        anzeige[i + 1] <= 0xDFFF) {
      ++i;
      continue;
    }
    // C0, DEL, C1 (CSI among them) and the two separators of lines and
    // paragraphs that some readers split lines at.
    if (c < u' ' || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      anzeige[i] = u'?';
    }
  }
  return anzeige;
}

String Tausenderpunkte(std::int64_t N) {
  String s = rtl::IntToStr(N);
  const size_t gruppen = (s.size() - 1) / 3;
  for (size_t i = 1; i <= gruppen; ++i) s.insert(s.size() - 4 * i + 1, 1, u'.');
  return s;
}

namespace {

// What became of a file.
enum class TErgebnis { Ok, Geaendert, Fehler };

// The most bytes a page may have: a document holds at most that many
// characters, so a larger page would be read only to fail.
constexpr std::int64_t kGroessteSeite = UINT32_MAX;

// Files found are worked on ahead by a thread for every processor the
// process may run on (the walk's own thread mostly waits for the system),
// within a quarter of the memory available when the run starts, so that the
// machine's other work keeps its room; 256 MiB where that cannot be told.
std::size_t ThreadsFuerDenVorlauf() {
  // Each thread takes address space of its own, its stack and its
  // allocator's room: where that space is limited, fewer work ahead.
  constexpr std::uint64_t kAdressraumJeThread = std::uint64_t(96) << 20;
  const std::uint64_t raum = rtl::AddressSpaceRoom();
  const std::size_t prozessoren = rtl::AllowedProcessors();
  if (raum == UINT64_MAX) return prozessoren;
  return std::size_t(std::min<std::uint64_t>(prozessoren, raum / kAdressraumJeThread));
}

std::size_t VorlaufBudget() {
  constexpr std::uint64_t kMindestens = std::uint64_t(64) << 20;
  constexpr std::uint64_t kOhneAngabe = std::uint64_t(256) << 20;
  const std::uint64_t frei = rtl::AvailableMemory();
  if (frei == 0) return std::size_t(kOhneAngabe);
  return std::size_t(std::min<std::uint64_t>(std::max(frei / 4, kMindestens), SIZE_MAX / 8));
}

// The run's objects; they exist only while Ausfuehren runs.
rtl::TStringList* Fehlerliste = nullptr;
TVorlauf* Vorlauf = nullptr;
THTMLObject* Dokument = nullptr;  // for the files whose turn comes before their work

TBesuchteOrdner BesuchteOrdner;
// The line "Suche Dateien..." waits for its end until the first status line.
bool SucheZeileOffen = false;
std::function<void(std::u16string_view)> SpeicherHaken;

bool PruefeAbbruch() {
  if (Lauf.Abgebrochen || EscGedrueckt()) Lauf.Abgebrochen = true;
  return Lauf.Abgebrochen;
}

// The status line of a file or folder, up to its outcome word.
void BeginneZeile(std::u16string_view Name) {
  if (SucheZeileOffen) {
    SchreibeZeile(u"");
    SucheZeileOffen = false;
  }
  Schreibe(Format(u"Bearbeite: \"%s\"...", {Anzeigename(Name)}));
}

// Why the failure being handled happened, in a few words; called in a
// catch block.
String GrundDesFehlers() {
  try {
    throw;
  } catch (const rtl::Exception& fehler) {
    return fehler.Reason();
  } catch (const std::bad_alloc&) {
    return rtl::EOutOfMemory().Message();
  } catch (const std::exception& fehler) {
    return rtl::AnsiToString(fehler.what());
  } catch (...) {
    return u"Unbekannter Fehler";
  }
}

// Where the platform follows POSIX's conventions, one line on standard error
// says why Name failed; standard output keeps its lines.
void MeldeGrund(std::u16string_view Name, std::u16string_view Grund) {
  if (!rtl::PosixConventions()) return;
  rtl::WriteStdError(rtl::StringToAnsi(
      Format(u"%s: \"%s\": %s\r\n", {kProgramm, Anzeigename(Name), Anzeigename(Grund)})));
}

// A broken file must not end the run: it gets its word, its line in the
// error file and its count, and the walk goes on.
void MeldeDateifehler(std::u16string_view Dateiname, std::u16string_view Grund) {
  Fehlerliste->Add(Format(u"Fehler: \"%s\"", {Anzeigename(Dateiname)}));
  ++Lauf.AnzahlFehler;
  SchreibeZeile(u"Fehler!");
  MeldeGrund(Dateiname, Grund);
}

// A folder that cannot be read would hide every page below it: it fails as a
// file does, in its place in the walk.
void MeldeOrdnerfehler(std::u16string_view Ordner, std::u16string_view Grund) {
  BeginneZeile(Ordner);
  MeldeDateifehler(Ordner, Grund);
}

// Reads the file into Dokument, clears it and encodes the result; a file
// larger than Limit is left unread. Runs ahead on other threads too: it
// changes nothing anybody can see.
void Bereite(THTMLObject& Dokument, const TVorlaufDatei& Datei, std::int64_t Limit,
             TVorbereitet& Ergebnis) {
  // Into the room of the bytes of the document's page before.
  std::string bytes = Dokument.TakeBytesRoom();
  Ergebnis.Gelesen = Datei.Ordner->ReadFile(Datei.Eintrag, bytes, Limit);
  if (Ergebnis.Gelesen->TooLarge) {
    Dokument.KeepBytesRoom(std::move(bytes));
    return;
  }
  Dokument.LoadFromBytes(std::move(bytes));
  Ergebnis.Geaendert = LeereMetaContent(Dokument);
  // Unchanged, nothing waits for its turn.
  if (Ergebnis.Geaendert) Ergebnis.Bytes = Dokument.SaveToBytes();
}

// Bereite ahead of the file's turn, where the new contents also go into a
// file nobody can see yet, ready to take the page's place at its turn.
void BereiteVoraus(THTMLObject& Dokument, const TVorlaufDatei& Datei, std::int64_t Limit,
                   TVorbereitet& Ergebnis) {
  Bereite(Dokument, Datei, Limit, Ergebnis);
  if (!Ergebnis.Geaendert) return;
  Ergebnis.Vorab = rtl::PrepareReplace(*Ergebnis.Gelesen, Ergebnis.Bytes);
  // The file made ready holds them now: their room serves the next page.
  if (Ergebnis.Vorab) Dokument.KeepBytesRoom(std::exchange(Ergebnis.Bytes, std::string()));
}

// The file's turn, after its status line: what was made of it ahead, or is
// made now, and its save. What a page or the system can cause fails the
// page; anything else is a bug, which must end the run rather than pass for
// a broken page.
TErgebnis BearbeiteInReihe(const TVorlaufDatei& Datei, const String& Dateiname, String& Grund) {
  auto fehler = [&] {
    Grund = GrundDesFehlers();
    return TErgebnis::Fehler;
  };
  try {
    rtl::SetFileAttributesNormal(Dateiname);
    std::optional<TVorbereitet> vorbereitet = Vorlauf->Nimm(Datei);
    // A page that changed after it was read ahead is read again now.
    if (!vorbereitet || !rtl::IsAsRead(*vorbereitet->Gelesen)) {
      vorbereitet.emplace();
      Bereite(*Dokument, Datei, kGroessteSeite, *vorbereitet);
      if (vorbereitet->Gelesen->TooLarge) {
        Grund = u"zu groß";
        return TErgebnis::Fehler;
      }
    }
    if (!vorbereitet->Geaendert) return TErgebnis::Ok;
    if (SpeicherHaken) SpeicherHaken(Dateiname);
    // Only while the file is still the one that was read.
    if (!vorbereitet->Vorab) {
      rtl::ReplaceReadFile(*vorbereitet->Gelesen, vorbereitet->Bytes);
    } else if (!rtl::ReplacePrepared(*vorbereitet->Vorab, *vorbereitet->Gelesen)) {
      rtl::ReplaceReadFile(*vorbereitet->Gelesen,
                           rtl::PreparedBytes(*vorbereitet->Vorab, *vorbereitet->Gelesen));
    }
    return TErgebnis::Geaendert;
  } catch (const rtl::Exception&) {
    return fehler();
  } catch (const std::bad_alloc&) {
    return fehler();
  } catch (const std::length_error&) {
    return fehler();  // a page longer than a document's positions reach
  }
}

// The entry of a tag's first content attribute, the one a browser reads; -1
// when it has none. Bar tells whether it is bare (no "="): present, with an
// empty value.
std::int32_t ErsterContent(const TTagObject& Tag, bool& Bar) {
  const rtl::TStrings& eintraege = *Tag.Properties();
  for (std::int32_t i = 0; i < eintraege.Count(); ++i) {
    const std::u16string_view eintrag = eintraege.Get(i);
    const std::size_t gleich = eintrag.find(u'=');
    if (rtl::SameTextAscii(rtl::Trim(eintrag.substr(0, gleich)), u"content")) {
      Bar = gleich == std::u16string_view::npos;
      return i;
    }
  }
  return -1;
}

}  // namespace

bool LeereMetaContent(THTMLObject& dokument) {
  bool geaendert = false;
  // From before the first element, so that a file that begins with its meta
  // tag is not skipped.
  dokument.SetCurrent(-1);
  dokument.SetTagName(u"meta");
  while (TTagObject* tag = dokument.Next()) {
    // The name a browser reads, character references and all.
    if (!Lauf.Metaname.empty() && rtl::AnsiLowerCase(DecodeCharacterReferences(
                                      tag->ReadString(u"name", u""))) != Lauf.Metaname) {
      continue;
    }
    bool bar = false;
    const std::int32_t content = ErsterContent(*tag, bar);
    if (bar) {
      // As any other value, it is written again in its place.
      tag->Properties()->Put(content, u"content=\"\"");
      geaendert = true;
    } else if (tag->ReadString(u"content", u"") != u"\"\"") {
      tag->WriteString(u"content", u" ");
      geaendert = true;
    }
  }
  return geaendert;
}

void BearbeiteDatei(const rtl::TFolderRef& Ordner, std::u16string_view Name) {
  const TVorlaufDatei datei{Ordner, String(Name)};
  const String dateiname = Ordner->Path() + datei.Eintrag;
  BeginneZeile(dateiname);
  String grund;
  switch (BearbeiteInReihe(datei, dateiname, grund)) {
  case TErgebnis::Ok: SchreibeZeile(u"Ok."); break;
  case TErgebnis::Geaendert:
    ++Lauf.AnzahlGeaendert;
    SchreibeZeile(u"Geändert!");
    break;
  case TErgebnis::Fehler: MeldeDateifehler(dateiname, grund); break;
  }
}

void SetzeSpeicherHaken(std::function<void(std::u16string_view)> Haken) {
  SpeicherHaken = std::move(Haken);
}

std::size_t WarteAufVorlauf() {
  return Vorlauf != nullptr ? Vorlauf->WarteAufVorlauf() : 0;
}

std::size_t VorlaufThreads() {
  return Vorlauf != nullptr ? Vorlauf->Threads() : 0;
}

namespace {

// The walk's steps, as the run shows and counts them. The files a folder's
// search found go to the work ahead together, before the walk's next step:
// one turn at its lock for all of them.
class TLaufZiel final : public TWegZiel {
public:
  void Gefunden(const rtl::TFolderRef& Ordner, const String& Name) override {
    fGefunden.push_back({Ordner, Name});
  }
  bool Abbrechen(bool Tastatur) override {
    if (!fGefunden.empty()) Vorlauf->Vormerken(std::exchange(fGefunden, {}));
    return Tastatur ? PruefeAbbruch() : Lauf.Abgebrochen;
  }
  void Datei(const rtl::TFolderRef& Ordner, const String& Name) override {
    ++Lauf.AnzahlDateien;
    BearbeiteDatei(Ordner, Name);
  }
  void Ordnerfehler(std::u16string_view Pfad, std::u16string_view Grund) override {
    MeldeOrdnerfehler(Pfad, Grund);
  }

private:
  std::vector<TVorlaufDatei> fGefunden;
};

bool Durchsuche(const rtl::TFolderRef& Ordner, bool Rekursiv) {
  TLaufZiel ziel;
  const bool gesucht =
      Gehe(Ordner, rtl::ExtractFileName(Lauf.Indatei), Rekursiv, BesuchteOrdner, ziel);
  Vorlauf->Verwirf();
  return gesucht;
}

}  // namespace

bool SucheDateien(const rtl::TFolderRef& Ordner) {
  return Durchsuche(Ordner, false);
}

void SucheRekursiv(const rtl::TFolderRef& Ordner) {
  Durchsuche(Ordner, true);
}

namespace {

// Writes the error list to the error file; false, with the reason, when that
// failed.
bool SchreibeFehlerdatei(String& Grund) {
  try {
    const std::string text = rtl::StringToAnsi(Fehlerliste->Text());
    // Only the default place is made when it is missing; a file the user
    // named goes where they said, or fails.
    if (Lauf.Fehlerdatei == rtl::DefaultErrorFile(kProgramm)) {
      rtl::WriteDefaultErrorFile(kProgramm, text);
    } else {
      rtl::WriteFileAtomic(Lauf.Fehlerdatei, text);
    }
  } catch (const std::exception&) {
    Grund = GrundDesFehlers();
    return false;
  }
  return true;
}

}  // namespace

void SpeichereFehlerdatei() {
  if (Fehlerliste->Count() == 0) return;
  String grund;
  if (SchreibeFehlerdatei(grund)) {
    SchreibeZeile(Format(u"Fehlerdatei \"%s\" erfolgreich gespeichert!", {Lauf.Fehlerdatei}));
  } else {
    Lauf.FehlerdateiFehler = true;
    rtl::MessageBeep();
    SchreibeZeile(Format(u"Es trat ein Fehler beim Speichern der Fehlerdatei \"%s\" auf!",
                         {Lauf.Fehlerdatei}));
    MeldeGrund(Lauf.Fehlerdatei, grund);
  }
}

void Ausfuehren() {
  ZeigeEinstellungen();
  Schreibe(u"Suche Dateien...");
  auto fehlerliste = std::make_unique<rtl::TStringList>();
  auto dokument = std::make_unique<THTMLObject>();
  rtl::PrepareForManyFiles();  // before the threads ahead start
  auto vorlauf = std::make_unique<TVorlauf>(BereiteVoraus, VorlaufBudget(), ThreadsFuerDenVorlauf(),
                                            kGroessteSeite);
  Fehlerliste = fehlerliste.get();
  Dokument = dokument.get();
  Vorlauf = vorlauf.get();
  // Whatever happens, the work ahead ends first, then the document and the
  // error list go.
  struct Freigabe {
    ~Freigabe() {
      BesuchteOrdner.Vergiss();
      Vorlauf = nullptr;
      Dokument = nullptr;
      Fehlerliste = nullptr;
    }
  } freigabe;

  SucheZeileOffen = true;
  try {
    rtl::TFolderRef suchordner;
    try {
      suchordner = rtl::TFolder::Open(Lauf.Suchordner);
    } catch (const rtl::Exception& fehler) {
      MeldeOrdnerfehler(Lauf.Suchordner, fehler.Reason());
    }
    if (suchordner && Lauf.Unterverzeichnisse) {
      BesuchteOrdner.Betrete(*suchordner);
      SucheRekursiv(suchordner);
    } else if (suchordner) {
      SucheDateien(suchordner);
    }
    SchreibeZeile(u"");
  } catch (...) {
    // Output that failed ends the run before the next page is changed; the
    // failures so far still reach the error file.
    String grund;
    if (AusgabeFehler() != 0 && Fehlerliste->Count() != 0) SchreibeFehlerdatei(grund);
    throw;
  }
  SpeichereFehlerdatei();
  if (Lauf.Abgebrochen) SchreibeZeile(u"Es wurde durch den Benutzer abgebrochen!");
  if (Lauf.AnzahlFehler > 0) rtl::MessageBeep();
  SchreibeZeile(Format(u"Dateien: %s,  Geändert: %s,  Fehler: %s",
                       {Tausenderpunkte(Lauf.AnzahlDateien), Tausenderpunkte(Lauf.AnzahlGeaendert),
                        Tausenderpunkte(Lauf.AnzahlFehler)}));
  Lauf.Exitcode = Abschlusscode();
}

int Abschlusscode() {
  return Lauf.AnzahlFehler > 0 || Lauf.Abgebrochen || Lauf.FehlerdateiFehler ? 1 : 0;
}
