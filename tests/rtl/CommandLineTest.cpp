#include <gtest/gtest.h>

#include "rtl/CommandLine.h"

using Arguments = std::vector<rtl::String>;

TEST(RtlCommandLine, FirstStageSplitsLikeTheWindowsCommandLine) {
  struct Case {
    std::u16string_view line;
    Arguments expected;
  };
  const Case cases[] = {
      {u"metaclear.exe", {}},
      {u"metaclear.exe *.htm keywords", {u"*.htm", u"keywords"}},
      {u"\"C:\\Program Files\\metaclear.exe\" a", {u"a"}},  // the program itself is skipped
      {u"m \"my file.htm\" x", {u"my file.htm", u"x"}},
      {u"m my\" \"file.htm", {u"my file.htm"}},  // quotes open a stretch inside a word
      {u"m a\tb\x01"
       u"c",
       {u"a", u"b", u"c"}},   // every code 1..32 separates
      {u"m \"\" a", {u"a"}},  // an empty pair where a word begins separates
      {u"m \"\"\"\" a", {u"a"}},
      {u"m x\"\"y", {u"xy"}},                  // inside a word it is just removed
      {u"m \"a b", {u"a b"}},                  // an open quote runs to the end
      {u"m a \"", {u"a"}},                     // a lone quote at the end ends the list
      {u"m \" \" a", {u" ", u"a"}},            // a quoted blank is an argument here
      {u"m a\"b\\\"c d\"", {u"ab\\c", u"d"}},  // no escape: a backslash is a character
      {u"  m   a  ", {u"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rtl::StringToUtf8(c.line));
    EXPECT_EQ(rtl::SplitCommandLine(c.line), c.expected);
  }
}

TEST(RtlCommandLine, SecondStageTrimsDropsAndSplitsAtBars) {
  struct Case {
    Arguments arguments, expected;
  };
  const Case cases[] = {
      {{}, {}},
      {{u" a ", u"\t", u"b"}, {u"a", u"b"}},
      {{u"a|b", u"c"}, {u"a", u"b", u"c"}},
      {{u"|a||b|", u" | "}, {u"a", u"b"}},
      {{u"my file.htm"}, {u"my file.htm"}},
      {{u"a | b"}, {u"a ", u" b"}},  // pieces are not trimmed again
  };
  for (const Case& c : cases) EXPECT_EQ(rtl::NormaliseArguments(c.arguments), c.expected);
}
