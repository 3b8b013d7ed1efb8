#include "app/Lauf.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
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

String Tausenderpunkte(std::int64_t N) {
  String s = rtl::IntToStr(N);
  const size_t gruppen = (s.size() - 1) / 3;
  for (size_t i = 1; i <= gruppen; ++i) s.insert(s.size() - 4 * i + 1, 1, u'.');
  return s;
}

namespace {

// A changed file is encoded and written by a thread of its own while the
// next file is read and worked on in the other document: replacing a file
// waits on the disk for much of the time it takes. One save at a time; the
// document being saved is read by nobody else until Warte.
class TSpeicherer {
public:
  TSpeicherer() : fThread([this] { Arbeite(); }) {}
  ~TSpeicherer() {
    {
      std::lock_guard<std::mutex> sperre(fSperre);
      fEnde = true;
    }
    fSignal.notify_all();
    fThread.join();  // a save under way is finished, never cut off
  }

  // Begins saving Dokument to Dateiname.
  void Starte(String Dateiname, const THTMLObject* Dokument) {
    {
      std::lock_guard<std::mutex> sperre(fSperre);
      fDateiname = std::move(Dateiname);
      fDokument = Dokument;
      fErgebnis.reset();
    }
    fSignal.notify_all();
  }

  // Waits for the save begun last; false when it failed.
  bool Warte() {
    std::unique_lock<std::mutex> sperre(fSperre);
    fSignal.wait(sperre, [this] { return fErgebnis.has_value(); });
    return *fErgebnis;
  }

private:
  void Arbeite() {
    std::unique_lock<std::mutex> sperre(fSperre);
    for (;;) {
      fSignal.wait(sperre, [this] { return fDokument != nullptr || fEnde; });
      if (fDokument == nullptr) return;
      const THTMLObject* dokument = std::exchange(fDokument, nullptr);
      sperre.unlock();
      bool gespeichert = true;
      try {
        dokument->SaveToBytes(fBytes);
        rtl::WriteFileAtomic(fDateiname, fBytes);
      } catch (...) {
        gespeichert = false;
      }
      sperre.lock();
      fErgebnis = gespeichert;
      fSignal.notify_all();
    }
  }

  std::mutex fSperre;
  std::condition_variable fSignal;
  String fDateiname;
  const THTMLObject* fDokument = nullptr;
  std::string fBytes;
  bool fEnde = false;
  std::optional<bool> fErgebnis;
  std::thread fThread;
};

// The file whose save is still under way; its status line waits for it.
struct TOffeneDatei {
  String Name;
  rtl::TFolderIdentity Identitaet;
  bool IdentitaetBekannt = false;
};

// The run's objects; they exist only while Ausfuehren runs. Files are loaded
// into the two documents in turn, so that one can be saved while the other
// is loaded.
THTMLObject* Dokumente[2] = {};
int NaechstesDokument = 0;
rtl::TStringList* Fehlerliste = nullptr;
TSpeicherer* Speicherer = nullptr;
std::optional<TOffeneDatei> OffeneDatei;

// The folders on the path of the recursive walk, so that a link back to one
// of them is not entered again.
std::vector<rtl::TFolderIdentity> OffeneOrdner;

bool PruefeAbbruch() {
  if (Lauf.Abgebrochen || EscGedrueckt()) Lauf.Abgebrochen = true;
  return Lauf.Abgebrochen;
}

// Empties the content of the meta entries of the loaded document; true when a
// tag changed.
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

}  // namespace

namespace {

// A broken file must not end the run: it gets its word, its line in the
// error file and its count, and the walk goes on.
void MeldeDateifehler(std::u16string_view Dateiname) {
  Fehlerliste->Add(Format(u"Fehler: \"%s\"", {Dateiname}));
  ++Lauf.AnzahlFehler;
  SchreibeZeile(u"Fehler!");
}

}  // namespace

void SchliesseDateiAb() {
  if (!OffeneDatei) return;
  const String name = std::move(OffeneDatei->Name);
  OffeneDatei.reset();
  if (Speicherer->Warte()) {
    ++Lauf.AnzahlGeaendert;
    SchreibeZeile(u"Geändert!");
  } else {
    MeldeDateifehler(name);
  }
}

void BearbeiteDatei(std::u16string_view Dateiname) {
  // A file that is the one still being saved (under another name, through a
  // link) is read only once that save is done.
  rtl::TFolderIdentity identitaet;
  const bool bekannt = rtl::GetFileIdentity(Dateiname, identitaet);
  if (OffeneDatei &&
      (!bekannt || !OffeneDatei->IdentitaetBekannt || identitaet == OffeneDatei->Identitaet)) {
    SchliesseDateiAb();
  }
  // The other document may still be being saved.
  THTMLObject& dokument = *Dokumente[NaechstesDokument];
  bool geaendert = false;
  bool fehler = false;
  try {
    rtl::SetFileAttributesNormal(Dateiname);
    dokument.LoadFromFile(Dateiname);
    geaendert = LeereMetaContent(dokument);
  } catch (const std::exception&) {
    fehler = true;
  }
  // The status line of the file before comes first.
  SchliesseDateiAb();
  if (Lauf.AnzahlDateien == 1) SchreibeZeile(u"");
  Schreibe(Format(u"Bearbeite: \"%s\"...", {Dateiname}));
  if (fehler) {
    MeldeDateifehler(Dateiname);
  } else if (geaendert) {
    Speicherer->Starte(String(Dateiname), &dokument);
    OffeneDatei = TOffeneDatei{String(Dateiname), identitaet, bekannt};
    NaechstesDokument = 1 - NaechstesDokument;
  } else {
    SchreibeZeile(u"Ok.");
  }
}

void SucheDateien(std::u16string_view Ordner) {
  const String muster = rtl::ExtractFileName(Lauf.Indatei);
  for (const rtl::TSearchEntry& eintrag : rtl::FindFiles(Ordner, muster)) {
    if (PruefeAbbruch()) break;
    ++Lauf.AnzahlDateien;
    BearbeiteDatei(String(Ordner) + eintrag.Name);
  }
}

void SucheRekursiv(std::u16string_view Ordner) {
  SucheDateien(Ordner);
  if (Lauf.Abgebrochen) return;
  for (const rtl::TSearchEntry& eintrag : rtl::ListFolder(Ordner)) {
    if (PruefeAbbruch()) break;
    if (!eintrag.IsFolder || eintrag.Name == u"." || eintrag.Name == u"..") continue;
    const String unterordner = String(Ordner) + eintrag.Name + rtl::kPathDelim;
    rtl::TFolderIdentity identitaet;
    const bool bekannt = rtl::GetFolderIdentity(unterordner, identitaet);
    if (bekannt &&
        std::find(OffeneOrdner.begin(), OffeneOrdner.end(), identitaet) != OffeneOrdner.end()) {
      continue;  // a link back to a folder of this path: entering it would never end
    }
    if (bekannt) OffeneOrdner.push_back(identitaet);
    SucheRekursiv(unterordner);
    if (bekannt) OffeneOrdner.pop_back();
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
  auto dokument = std::make_unique<THTMLObject>();
  auto zweitesDokument = std::make_unique<THTMLObject>();
  auto fehlerliste = std::make_unique<rtl::TStringList>();
  auto speicherer = std::make_unique<TSpeicherer>();
  Dokumente[0] = dokument.get();
  Dokumente[1] = zweitesDokument.get();
  NaechstesDokument = 0;
  Fehlerliste = fehlerliste.get();
  Speicherer = speicherer.get();
  // Whatever happens, a save under way is finished, then the error list goes
  // and the documents after it.
  struct Freigabe {
    std::unique_ptr<THTMLObject>& dokument;
    std::unique_ptr<THTMLObject>& zweitesDokument;
    std::unique_ptr<rtl::TStringList>& fehlerliste;
    std::unique_ptr<TSpeicherer>& speicherer;
    ~Freigabe() {
      Speicherer = nullptr;
      speicherer.reset();
      OffeneDatei.reset();
      Fehlerliste = nullptr;
      fehlerliste.reset();
      Dokumente[0] = Dokumente[1] = nullptr;
      dokument.reset();
      zweitesDokument.reset();
      OffeneOrdner.clear();
    }
  } freigabe{dokument, zweitesDokument, fehlerliste, speicherer};

  if (Lauf.Unterverzeichnisse) {
    rtl::TFolderIdentity identitaet;
    if (rtl::GetFolderIdentity(Lauf.Suchordner, identitaet)) OffeneOrdner.push_back(identitaet);
    SucheRekursiv(Lauf.Suchordner);
  } else {
    SucheDateien(Lauf.Suchordner);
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
