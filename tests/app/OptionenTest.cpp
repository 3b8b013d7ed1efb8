/*
 * Feeds argument lists to LiesOptionen and compares the results with a table of expected ones. A
 * row holds the arguments and the values expected in TOptionen, and the loop at the end checks the
 * same seven fields for each row. A row that leaves a field at its default therefore also proves
 * that the arguments did not set it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/Optionen.h"

using Words = std::vector<rtl::String>;
using THalt = TOptionen::THalt;

namespace {

// Rows fill this by position, so the order of the members is part of the table. A row may stop
// after its last unusual value but must spell out those before it. Swapping fehlerdatei and ordner
// would still compile and exchange their meanings.
struct OptionCase {
  const char* what;
  Words arguments;
  THalt halt = THalt::Keiner;
  std::u16string_view meldung = u"";
  Words woerter = {};
  // Words behind "--", kept apart from woerter: "-r -- a|b" expects a|b here, while "x|-r" without
  // "--" goes to woerter.
  Words ganze = {};
  bool rekursiv = false;
  // nullopt means the option was not given; "--error-file=" expects an empty string instead.
  std::optional<rtl::String> fehlerdatei = std::nullopt;
  std::optional<rtl::String> ordner = std::nullopt;
};

}  // namespace

TEST(Optionen, ReadsTheFormsOfPosixOptionsBesideTheDesignsWords) {
  // What was read before a stop stays in the result: "-rx" is rejected for x but still expects
  // rekursiv, and "*.htm -h -x" keeps *.htm and does not complain about -x.
  const OptionCase cases[] = {
      {"no options",
       {u"*.htm", u"keywords", u"/V"},
       THalt::Keiner,
       u"",
       {u"*.htm", u"keywords", u"/V"}},
      {"short and long recursion",
       {u"-r", u"*.htm", u"--recursive"},
       THalt::Keiner,
       u"",
       {u"*.htm"},
       {},
       true},
      {"a cluster whose last letter takes the next argument",
       {u"-rC", u"site", u"*.htm"},
       THalt::Keiner,
       u"",
       {u"*.htm"},
       {},
       true,
       std::nullopt,
       u"site"},
      {"a value in the same argument",
       {u"-Csite", u"-ffehler"},
       THalt::Keiner,
       u"",
       {},
       {},
       false,
       u"fehler",
       u"site"},
      {"a value taken whole, whatever it begins with",
       {u"-f", u"-r", u"--error-file", u"--", u"*.htm"},
       THalt::Keiner,
       u"",
       {u"*.htm"},
       {},
       false,
       u"--"},
      {"long options with =, also cut short",
       {u"--error-file=/var/log/x", u"--dir=/srv/www", u"--rec"},
       THalt::Keiner,
       u"",
       {},
       {},
       true,
       u"/var/log/x",
       u"/srv/www"},
      {"an empty value after =", {u"--error-file="}, THalt::Keiner, u"", {}, {}, false, u""},
      {"-- ends the options; what follows is taken whole",
       {u"-r", u"--", u"/var/www/*.htm", u"-h", u"--", u"a|b"},
       THalt::Keiner,
       u"",
       {},
       {u"/var/www/*.htm", u"-h", u"--", u"a|b"},
       true},
      {"a lone - is a word", {u"-", u"x|-r"}, THalt::Keiner, u"", {u"-", u"x|-r"}},
      {"help", {u"*.htm", u"-h", u"-x"}, THalt::Hilfe, u"", {u"*.htm"}},
      {"help cut short", {u"--he"}, THalt::Hilfe},
      {"version", {u"--version", u"--bogus"}, THalt::Version},
      {"the first decides",
       {u"-x", u"--help"},
       THalt::Abgelehnt,
       u"Die Option \"-x\" existiert nicht!"},
      {"an unknown letter in a cluster",
       {u"-rx"},
       THalt::Abgelehnt,
       u"Die Option \"-x\" existiert nicht!",
       {},
       {},
       true},
      {"an unknown letter beyond the BMP is shown whole",
       {u"-\U0001F600"},
       THalt::Abgelehnt,
       u"Die Option \"-\U0001F600\" existiert nicht!"},
      {"an unknown long option, without its value",
       {u"--bogus=1"},
       THalt::Abgelehnt,
       u"Die Option \"--bogus\" existiert nicht!"},
      {"-V is no option", {u"-V"}, THalt::Abgelehnt, u"Die Option \"-V\" existiert nicht!"},
      {"a value for an option without one",
       {u"--help=ja"},
       THalt::Abgelehnt,
       u"Die Option \"--help\" nimmt keinen Wert!"},
      {"a value missing at the end",
       {u"*.htm", u"-f"},
       THalt::Abgelehnt,
       u"Die Option \"-f\" braucht einen Wert!",
       {u"*.htm"}},
      {"a long one's value missing at the end",
       {u"--dir"},
       THalt::Abgelehnt,
       u"Die Option \"--directory\" braucht einen Wert!"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const TOptionen o = LiesOptionen(c.arguments);
    // EXPECT rather than ASSERT, so one run shows all wrong fields of a row and still goes on to
    // the next rows.
    EXPECT_EQ(o.Halt, c.halt);
    // Compared as UTF-8 so that a mismatch prints as readable text.
    EXPECT_EQ(rtl::StringToUtf8(o.Meldung), rtl::StringToUtf8(c.meldung));
    EXPECT_EQ(o.Woerter, c.woerter);
    EXPECT_EQ(o.GanzeWoerter, c.ganze);
    EXPECT_EQ(o.Rekursiv, c.rekursiv);
    EXPECT_EQ(o.Fehlerdatei, c.fehlerdatei);
    EXPECT_EQ(o.Ordner, c.ordner);
  }
}
