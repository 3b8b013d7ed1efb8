/*
 * Turns the command line into a TOptionen in one pass from left to right. Each argument is sorted
 * into plain words, words after "--", a long option or a cluster of letters; options are looked up
 * in one table, whose entry says whether a value is needed and writes it into the result. Help,
 * version and refusals all set Halt, which stops both the loop over arguments and the one over
 * letters.
 */
#include "app/Optionen.h"

#include <cstddef>

using rtl::Format;
using rtl::String;

namespace {

// Lang is held without its dashes. Setze gets an empty Wert when MitWert is false.
struct TOption {
  std::u16string_view Lang;
  char16_t Kurz;  // 0: none
  bool MitWert;
  void (*Setze)(TOptionen& Optionen, const String& Wert);
};

// A value option given twice keeps the last value, since Setze overwrites.
const TOption kOptionen[] = {
    {u"help", u'h', false, [](TOptionen& o, const String&) { o.Halt = TOptionen::THalt::Hilfe; }},
    {u"version", 0, false, [](TOptionen& o, const String&) { o.Halt = TOptionen::THalt::Version; }},
    {u"recursive", u'r', false, [](TOptionen& o, const String&) { o.Rekursiv = true; }},
    {u"error-file", u'f', true, [](TOptionen& o, const String& w) { o.Fehlerdatei = w; }},
    {u"directory", u'C', true, [](TOptionen& o, const String& w) { o.Ordner = w; }},
};

void Ablehnen(TOptionen& Optionen, std::u16string_view Text, std::u16string_view Option) {
  Optionen.Halt = TOptionen::THalt::Abgelehnt;
  Optionen.Meldung = Format(Text, {Option});
}

// The option of a long name as written: the one it names whole, or the only
// one it begins.
const TOption* LangeOption(std::u16string_view Name) {
  const TOption* gefunden = nullptr;
  for (const TOption& option : kOptionen) {
    if (option.Lang == Name) return &option;
    if (!Name.empty() && option.Lang.starts_with(Name)) {
      // A second match makes the name ambiguous, which the caller reports like an unknown one.
      if (gefunden != nullptr) return nullptr;
      gefunden = &option;
    }
  }
  return gefunden;
}

const TOption* KurzeOption(char16_t Zeichen) {
  for (const TOption& option : kOptionen) {
    // Without the test for 0, a null character would match an option that has no letter.
    if (option.Kurz != 0 && option.Kurz == Zeichen) return &option;
  }
  return nullptr;
}

}  // namespace

TOptionen LiesOptionen(const std::vector<String>& Argumente) {
  TOptionen optionen;
  bool ende = false;
  const auto halt = [&] { return optionen.Halt != TOptionen::THalt::Keiner; };
  for (std::size_t i = 0; i < Argumente.size() && !halt(); ++i) {
    const String& argument = Argumente[i];
    if (ende) {
      optionen.GanzeWoerter.push_back(argument);
    } else if (argument == u"--") {
      // From here on even "-r" or another "--" is a plain word.
      ende = true;
    } else if (!argument.starts_with(u'-') || argument == u"-") {
      // An empty argument lands here too.
      optionen.Woerter.push_back(argument);
    } else if (argument.starts_with(u"--")) {
      const std::size_t gleich = argument.find(u'=');
      // For "--error-file=a=b", gleich is 12, so the name is 10 characters and the value "a=b".
      // Without "=", the huge count is cut at the argument's end.
      const std::u16string_view name = std::u16string_view(argument).substr(2, gleich - 2);
      const TOption* option = LangeOption(name);
      if (option == nullptr) {
        Ablehnen(optionen, u"Die Option \"%s\" existiert nicht!", argument.substr(0, gleich));
      } else if (!option->MitWert && gleich != String::npos) {
        Ablehnen(optionen, u"Die Option \"%s\" nimmt keinen Wert!", u"--" + String(option->Lang));
      } else if (option->MitWert && gleich == String::npos && i + 1 == Argumente.size()) {
        // This check keeps ++i below within the arguments. "--directory=" passes, with an empty
        // value.
        Ablehnen(optionen, u"Die Option \"%s\" braucht einen Wert!", u"--" + String(option->Lang));
      } else if (option->MitWert) {
        option->Setze(optionen,
                      gleich != String::npos ? argument.substr(gleich + 1) : Argumente[++i]);
      } else {
        option->Setze(optionen, String());
      }
    } else {
      // A cluster of letters; the first that takes a value takes the rest.
      for (std::size_t k = 1; k < argument.size() && !halt(); ++k) {
        const TOption* option = KurzeOption(argument[k]);
        // A character beyond the BMP is shown whole.
        const bool paar = argument[k] >= 0xD800 && argument[k] <= 0xDBFF &&
                          k + 1 < argument.size() && argument[k + 1] >= 0xDC00 &&
                          argument[k + 1] <= 0xDFFF;
        const String geschrieben = u"-" + argument.substr(k, paar ? 2 : 1);
        if (option == nullptr) {
          Ablehnen(optionen, u"Die Option \"%s\" existiert nicht!", geschrieben);
        } else if (!option->MitWert) {
          option->Setze(optionen, String());
        } else if (k + 1 < argument.size()) {
          option->Setze(optionen, argument.substr(k + 1));
          break;
        } else if (i + 1 < Argumente.size()) {
          // The letter was the cluster's last, so the inner loop ends by itself.
          option->Setze(optionen, Argumente[++i]);
        } else {
          Ablehnen(optionen, u"Die Option \"%s\" braucht einen Wert!", geschrieben);
        }
      }
    }
  }
  return optionen;
}
