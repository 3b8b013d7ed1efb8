/*
 * Checks how TParamClass splits command-line arguments into two lists, file words and switch
 * words. The table-driven tests pass their cases to ExpectSorted, which builds the object and
 * reads both lists back through their counts and getters; the last test probes the getters' index
 * bounds directly.
 */
#include <gtest/gtest.h>

#include "app/KvParameter.h"

using Words = std::vector<rtl::String>;

namespace {

struct SortCase {
  Words arguments;
  Words dateien;
  Words parameter;
};

// Indexes run from 1 up to and including the count. Whole lists are compared, so a missing, extra
// or reordered word fails too.
void ExpectSorted(const SortCase& c, const TCharSet& zeichen, bool inGbS) {
  TParamClass p(c.arguments, zeichen, inGbS);
  Words dateien, parameter;
  for (int i = 1; i <= p.DateienCount(); ++i) dateien.push_back(p.GetDateien(i));
  for (int i = 1; i <= p.ParameterCount(); ++i) parameter.push_back(p.GetParameter(i));
  EXPECT_EQ(dateien, c.dateien);
  EXPECT_EQ(parameter, c.parameter);
}

}  // namespace

TEST(KvParameter, SortsWordsWithTheSlashAsSwitchCharacter) {
  // One argument can feed both lists: c:/web/x.htm is cut before each slash into c:, /Web and
  // /X.htm, and only the character right after the slash is raised.
  const SortCase cases[] = {
      {{u"a/b"}, {u"a"}, {u"/B"}},
      {{u"/ftest"}, {}, {u"/Ftest"}},
      {{u"/Ffehler.txt"}, {}, {u"/Ffehler.txt"}},
      {{u"/V/F"}, {}, {u"/V", u"/F"}},
      {{u"c:/web/x.htm"}, {u"c:"}, {u"/Web", u"/X.htm"}},
      {{u"my file.htm"}, {u"my file.htm"}, {}},
      {{u"*.htm", u"keywords", u"drei"}, {u"*.htm", u"keywords", u"drei"}, {}},
      {{u"/x"}, {}, {u"/X"}},
      {{u"*.htm", u"/X", u"/?"}, {u"*.htm"}, {u"/X", u"/?"}},
      {{u"/"}, {}, {u"/"}},  // a lone switch character is a switch word of its own
      {{u"a//b"}, {u"a"}, {u"/", u"/B"}},
      {{u"/v x"}, {}, {u"/V x"}},  // the rest of the argument belongs to the switch word
      {{u"x / y"}, {u"x"}, {u"/ y"}},
      {{u"/äb"}, {}, {u"/Äb"}},  // full Unicode upper-casing of the second character
      {{u"/\U00010428x"}, {}, {u"/\U00010400x"}},
  };
  for (const SortCase& c : cases) {
    // front() needs at least one argument in each case.
    SCOPED_TRACE(rtl::StringToUtf8(c.arguments.front()));
    ExpectSorted(c, TCharSet{u'/'}, true);
  }
}

TEST(KvParameter, OtherSwitchCharactersAndNoUpperCasing) {
  const SortCase cases[] = {
      {{u"-v", u"/x"}, {u"/x"}, {u"-v"}},
      {{u"a-b+c"}, {u"a"}, {u"-b", u"+c"}},
      {{u"x\u0100y"}, {u"x\u0100y"}, {}},  // U+0100 can never be a member
  };
  TCharSet zeichen{u'-', u'+', u'\u0100'};
  EXPECT_FALSE(zeichen.Contains(u'\u0100'));
  for (const SortCase& c : cases) ExpectSorted(c, zeichen, false);
  // With no switch characters, /ab stays a file word and keeps its case although upper-casing is
  // on.
  ExpectSorted({{u"/ab"}, {u"/ab"}, {}}, TCharSet{}, true);
}

TEST(KvParameter, IndexOutsideTheListGivesAnEmptyString) {
  TParamClass p({u"a", u"b", u"/c"}, TCharSet{u'/'}, true);
  // The counts fix which indexes below lie just past the end: 3 and 2.
  ASSERT_EQ(p.DateienCount(), 2);
  ASSERT_EQ(p.ParameterCount(), 1);
  EXPECT_EQ(p.GetDateien(0), u"");
  EXPECT_EQ(p.GetDateien(1), u"a");
  EXPECT_EQ(p.GetDateien(2), u"b");
  EXPECT_EQ(p.GetDateien(3), u"");
  EXPECT_EQ(p.GetDateien(-1), u"");
  EXPECT_EQ(p.GetParameter(0), u"");
  EXPECT_EQ(p.GetParameter(1), u"/C");
  EXPECT_EQ(p.GetParameter(2), u"");
}
