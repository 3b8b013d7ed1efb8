#include "app/Lauf.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/KvDisk.h"
#include "app/KvParameter.h"
#include "console/KvKonsole.h"
#include "html/HTMLParser.h"
#include "rtl/CodePage.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSearch.h"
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
  try {
    rtl::MessageBeep();
    SchreibeZeile(u"");
    SchreibeZeile(klasse + u": " + meldung);
  } catch (const rtl::Exception&) {
  }
}

}  // namespace

int Hauptprogramm() {
  try {
    Lauf.AlterFehlermodus = rtl::SetErrorMode(rtl::SEM_FAILCRITICALERRORS);
    rtl::AddExitProc(FehlermodusWiederherstellen);
    InitLauf();
    if (PruefeParameter()) Ausfuehren();
  } catch (const rtl::Exception& fehler) {
    MeldeFehler(fehler.ClassName(), fehler.Message());
  } catch (const std::bad_alloc&) {
    rtl::EOutOfMemory fehler;
    MeldeFehler(fehler.ClassName(), fehler.Message());
  }
  return 0;
}

void InitLauf() {
  Lauf.Abgebrochen = false;
  Lauf.Indatei.clear();
  Lauf.Fehlerdatei = rtl::ChangeFileExt(rtl::ExeFileName(), u".err");
  Lauf.Suchordner.clear();
  Lauf.Unterverzeichnisse = false;
  Lauf.Metaname.clear();
  Lauf.AnzahlDateien = 0;
  Lauf.AnzahlGeaendert = 0;
  Lauf.AnzahlFehler = 0;
  SchreibeZeile(u"");
  ZeigeBanner(kJahre, kVersion);
  SchreibeZeile(u"");
}

bool PruefeParameter() {
  TParamClass parameter({}, TCharSet{u'/'}, true);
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
      return false;
    }
  }
  if (parameter.DateienCount() == 0) {
    ZeigeHilfe(true);
    SchreibeZeile(u"Es muss eine Indatei oder Wildcards angegeben werden!");
    return false;
  }
  Lauf.Indatei = parameter.GetDateien(1);
  Lauf.Suchordner = rtl::ExtractFilePath(rtl::ExpandFileName(Lauf.Indatei));
  if (!LaufwerkBereit(Lauf.Suchordner)) {
    rtl::MessageBeep();
    SchreibeZeile(Format(u"Das Laufwerk %s ist nicht betriebsbereit!",
                         {rtl::AnsiUpperCase(rtl::ExtractFileDrive(Lauf.Suchordner))}));
    return false;
  }
  if (!rtl::DirectoryExists(Lauf.Suchordner)) {
    rtl::MessageBeep();
    SchreibeZeile(Format(u"Der Ordner \"%s\" existiert nicht!", {Lauf.Suchordner}));
    return false;
  }
  if (!HatErweiterung(Lauf.Indatei)) Lauf.Indatei += u".htm";
  if (parameter.DateienCount() > 1) Lauf.Metaname = rtl::AnsiLowerCase(parameter.GetDateien(2));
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
  SchreibeZeile(Format(u"Beispiel1: %s *.htm keywords", {programm}));
  SchreibeZeile(
      Format(u"Beispiel2: %s *.htm* %sc:\\Fehler%s %s", {programm, u"/F", u".err", u"/V"}));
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
  for (char16_t& c : anzeige) {
    if (c < u' ' || c == u'\x7F') c = u'?';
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

struct TDatei;
TErgebnis BearbeiteInDokument(THTMLObject& Dokument, std::string& Bytes, const TDatei& Datei);

// A file of the run, from the moment it is handed out until its status line
// is written.
struct TDatei {
  rtl::TFolderRef Ordner;
  String Eintrag;  // its name in Ordner
  String Name;     // its full path, as the walk built it
  rtl::TFolderIdentity Identitaet;
  bool IdentitaetBekannt = false;
  std::optional<TErgebnis> Ergebnis;  // set by the worker that took it
};

// Threads, each with a document of its own, that take the files handed out
// in turn and load, clear and save them side by side: a file spends much of
// its time waiting on the disk. What is printed, counted and listed stays
// with the console's thread, in the order of the files.
class TArbeiter {
public:
  explicit TArbeiter(std::size_t Anzahl) {
    for (std::size_t i = 0; i < Anzahl; ++i) fThreads.emplace_back([this] { Arbeite(); });
  }
  ~TArbeiter() { Beende(); }

  // Ends the threads: files under way are finished, never cut off; files
  // not yet taken stay untouched.
  void Beende() {
    {
      std::lock_guard<std::mutex> sperre(fSperre);
      fEnde = true;
    }
    fNeueDatei.notify_all();
    for (std::thread& thread : fThreads) {
      if (thread.joinable()) thread.join();
    }
  }

  // Datei must live until Warte has its result.
  void Uebergib(TDatei* Datei) {
    {
      std::lock_guard<std::mutex> sperre(fSperre);
      fWartend.push_back(Datei);
    }
    fNeueDatei.notify_one();
  }

  TErgebnis Warte(const TDatei& Datei) {
    std::unique_lock<std::mutex> sperre(fSperre);
    fErgebnis.wait(sperre, [&] { return Datei.Ergebnis.has_value(); });
    return *Datei.Ergebnis;
  }

private:
  void Arbeite() {
    // Made and freed by this thread, as are all of its elements.
    THTMLObject dokument;
    std::string bytes;
    std::unique_lock<std::mutex> sperre(fSperre);
    for (;;) {
      fNeueDatei.wait(sperre, [this] { return fEnde || !fWartend.empty(); });
      if (fEnde) return;
      TDatei* datei = fWartend.front();
      fWartend.pop_front();
      sperre.unlock();
      // The file is not changed by anyone else while it is out.
      const TErgebnis ergebnis = BearbeiteInDokument(dokument, bytes, *datei);
      sperre.lock();
      datei->Ergebnis = ergebnis;
      fErgebnis.notify_one();  // only the console's thread waits for results
    }
  }

  std::mutex fSperre;
  // Apart, so that a new file wakes one worker and a result only the console.
  std::condition_variable fNeueDatei;
  std::condition_variable fErgebnis;
  std::deque<TDatei*> fWartend;
  bool fEnde = false;
  std::vector<std::thread> fThreads;
};

constexpr std::size_t kArbeiter = 2;
// Files handed out but not yet reported: a worker that is done goes on with
// the next file while an older one is still under way.
constexpr std::size_t kVorlauf = 4;

// The run's objects; they exist only while Ausfuehren runs.
rtl::TStringList* Fehlerliste = nullptr;
TArbeiter* Arbeiter = nullptr;
std::deque<std::unique_ptr<TDatei>> OffeneDateien;  // in the order of the files

// Every folder the run has entered: none is entered twice, so neither a loop
// nor a lattice of links or junctions multiplies the walk.
std::set<rtl::TFolderIdentity> BesuchteOrdner;
// The line "Suche Dateien..." waits for its end until the first status line.
bool SucheZeileOffen = false;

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

// A broken file must not end the run: it gets its word, its line in the
// error file and its count, and the walk goes on.
void MeldeDateifehler(std::u16string_view Dateiname) {
  Fehlerliste->Add(Format(u"Fehler: \"%s\"", {Anzeigename(Dateiname)}));
  ++Lauf.AnzahlFehler;
  SchreibeZeile(u"Fehler!");
}

// A folder that cannot be read would hide every page below it: it fails as a
// file does, in its place in the walk.
void MeldeOrdnerfehler(std::u16string_view Ordner) {
  SchliesseDateiAb();
  BeginneZeile(Ordner);
  MeldeDateifehler(Ordner);
}

// Bytes holds the file's bytes on the way and keeps its room for the next file.
TErgebnis BearbeiteInDokument(THTMLObject& Dokument, std::string& Bytes, const TDatei& Datei) {
  try {
    rtl::SetFileAttributesNormal(Datei.Name);
    const rtl::TReadFile gelesen = Datei.Ordner->ReadFile(Datei.Eintrag, Bytes);
    Dokument.LoadFromBytes(Bytes);
    if (!LeereMetaContent(Dokument)) return TErgebnis::Ok;
    Dokument.SaveToBytes(Bytes);
    // Only while the file is still the one that was read.
    rtl::ReplaceReadFile(gelesen, Bytes);
    return TErgebnis::Geaendert;
  } catch (...) {
    return TErgebnis::Fehler;
  }
}

// Waits for the oldest file still open and writes its status line.
void SchliesseAeltesteAb() {
  const std::unique_ptr<TDatei> datei = std::move(OffeneDateien.front());
  OffeneDateien.pop_front();
  const TErgebnis ergebnis = Arbeiter->Warte(*datei);
  BeginneZeile(datei->Name);
  switch (ergebnis) {
  case TErgebnis::Ok: SchreibeZeile(u"Ok."); break;
  case TErgebnis::Geaendert:
    ++Lauf.AnzahlGeaendert;
    SchreibeZeile(u"Geändert!");
    break;
  case TErgebnis::Fehler: MeldeDateifehler(datei->Name); break;
  }
}

}  // namespace

bool LeereMetaContent(THTMLObject& dokument) {
  bool geaendert = false;
  // From before the first element, so that a file that begins with its meta
  // tag is not skipped.
  dokument.SetCurrent(-1);
  dokument.SetTagName(u"meta");
  while (TTagObject* tag = dokument.Next()) {
    if (!Lauf.Metaname.empty() &&
        rtl::AnsiLowerCase(tag->ReadString(u"name", u"")) != Lauf.Metaname) {
      continue;
    }
    if (tag->ReadString(u"content", u"") != u"\"\"") {
      tag->WriteString(u"content", u" ");
      geaendert = true;
    }
  }
  return geaendert;
}

void SchliesseDateiAb() {
  while (!OffeneDateien.empty()) SchliesseAeltesteAb();
}

void BearbeiteDatei(const rtl::TFolderRef& Ordner, std::u16string_view Name) {
  // A file that is one still open (under another name, through a link)
  // waits until that one is done.
  auto datei = std::make_unique<TDatei>();
  datei->Ordner = Ordner;
  datei->Eintrag = Name;
  datei->Name = Ordner->Path() + datei->Eintrag;
  datei->IdentitaetBekannt = Ordner->FileIdentity(Name, datei->Identitaet);
  auto dieselbe = [&](const std::unique_ptr<TDatei>& offen) {
    return !datei->IdentitaetBekannt || !offen->IdentitaetBekannt ||
           offen->Identitaet == datei->Identitaet;
  };
  while (std::any_of(OffeneDateien.begin(), OffeneDateien.end(), dieselbe)) SchliesseAeltesteAb();
  if (OffeneDateien.size() >= kVorlauf) SchliesseAeltesteAb();
  Arbeiter->Uebergib(datei.get());
  OffeneDateien.push_back(std::move(datei));
}

bool SucheDateien(const rtl::TFolderRef& Ordner) {
  std::vector<rtl::TSearchEntry> dateien;
  try {
    dateien = Ordner->FindFiles(rtl::ExtractFileName(Lauf.Indatei));
  } catch (const rtl::Exception&) {
    MeldeOrdnerfehler(Ordner->Path());
    return false;
  }
  for (const rtl::TSearchEntry& eintrag : dateien) {
    if (PruefeAbbruch()) break;
    ++Lauf.AnzahlDateien;
    BearbeiteDatei(Ordner, eintrag.Name);
  }
  return true;
}

void SucheRekursiv(const rtl::TFolderRef& Ordner) {
  if (!SucheDateien(Ordner) || Lauf.Abgebrochen) return;
  std::vector<rtl::TSearchEntry> eintraege;
  try {
    eintraege = Ordner->List();
  } catch (const rtl::Exception&) {
    MeldeOrdnerfehler(Ordner->Path());
    return;
  }
  for (const rtl::TSearchEntry& eintrag : eintraege) {
    if (PruefeAbbruch()) break;
    if (!eintrag.IsFolder || eintrag.Name == u"." || eintrag.Name == u"..") continue;
    rtl::TFolderRef unterordner;
    try {
      unterordner = Ordner->OpenFolder(eintrag.Name);
    } catch (const rtl::Exception&) {
      MeldeOrdnerfehler(Ordner->Path() + eintrag.Name + rtl::kPathDelim);
      continue;
    }
    // No folder any more (a link now, on POSIX), or one entered before.
    if (!unterordner || !BesuchteOrdner.insert(unterordner->Identity()).second) continue;
    SucheRekursiv(unterordner);
  }
}

void SpeichereFehlerdatei() {
  if (Fehlerliste->Count() == 0) return;
  bool gespeichert = true;
  try {
    rtl::WriteFileAtomic(Lauf.Fehlerdatei, rtl::StringToAnsi(Fehlerliste->Text()));
  } catch (const std::exception&) {
    gespeichert = false;
  }
  if (gespeichert) {
    SchreibeZeile(Format(u"Fehlerdatei \"%s\" erfolgreich gespeichert!", {Lauf.Fehlerdatei}));
  } else {
    rtl::MessageBeep();
    SchreibeZeile(Format(u"Es trat ein Fehler beim Speichern der Fehlerdatei \"%s\" auf!",
                         {Lauf.Fehlerdatei}));
  }
}

void Ausfuehren() {
  ZeigeEinstellungen();
  Schreibe(u"Suche Dateien...");
  auto fehlerliste = std::make_unique<rtl::TStringList>();
  auto arbeiter = std::make_unique<TArbeiter>(kArbeiter);
  Fehlerliste = fehlerliste.get();
  Arbeiter = arbeiter.get();
  // Whatever happens, the error list goes first, then the workers and their
  // documents, once the files under way are finished.
  struct Freigabe {
    std::unique_ptr<rtl::TStringList>& fehlerliste;
    std::unique_ptr<TArbeiter>& arbeiter;
    ~Freigabe() {
      Fehlerliste = nullptr;
      fehlerliste.reset();
      Arbeiter = nullptr;
      arbeiter.reset();
      OffeneDateien.clear();
      BesuchteOrdner.clear();
    }
  } freigabe{fehlerliste, arbeiter};

  SucheZeileOffen = true;
  rtl::TFolderRef suchordner;
  try {
    suchordner = rtl::TFolder::Open(Lauf.Suchordner);
  } catch (const rtl::Exception&) {
    MeldeOrdnerfehler(Lauf.Suchordner);
  }
  if (suchordner && Lauf.Unterverzeichnisse) {
    BesuchteOrdner.insert(suchordner->Identity());
    SucheRekursiv(suchordner);
  } else if (suchordner) {
    SucheDateien(suchordner);
  }
  SchliesseDateiAb();
  SchreibeZeile(u"");
  SpeichereFehlerdatei();
  if (Lauf.Abgebrochen) SchreibeZeile(u"Es wurde durch den Benutzer abgebrochen!");
  if (Lauf.AnzahlFehler > 0) rtl::MessageBeep();
  SchreibeZeile(Format(u"Dateien: %s,  Geändert: %s,  Fehler: %s",
                       {Tausenderpunkte(Lauf.AnzahlDateien), Tausenderpunkte(Lauf.AnzahlGeaendert),
                        Tausenderpunkte(Lauf.AnzahlFehler)}));
}
