#include "app/Lauf.h"

#include <new>

#include "app/KvDisk.h"
#include "app/KvParameter.h"
#include "console/KvKonsole.h"
#include "rtl/Exceptions.h"
#include "rtl/FileSystem.h"
#include "rtl/Paths.h"
#include "rtl/Process.h"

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

void Ausfuehren() {
  ZeigeEinstellungen();
  Schreibe(u"Suche Dateien...");
  // The walk over the files comes here; until then a run finds none.
  SchreibeZeile(u"");
  if (Lauf.Abgebrochen) SchreibeZeile(u"Es wurde durch den Benutzer abgebrochen!");
  if (Lauf.AnzahlFehler > 0) rtl::MessageBeep();
  SchreibeZeile(Format(u"Dateien: %s,  Geändert: %s,  Fehler: %s",
                       {Tausenderpunkte(Lauf.AnzahlDateien), Tausenderpunkte(Lauf.AnzahlGeaendert),
                        Tausenderpunkte(Lauf.AnzahlFehler)}));
}
