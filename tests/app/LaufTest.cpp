#include <gtest/gtest.h>

#include "app/KvDisk.h"
#include "app/Lauf.h"
#include "rtl/Paths.h"

TEST(Lauf, TausenderpunkteGroupsInThrees) {
  const std::pair<std::int64_t, std::u16string_view> cases[] = {
      {0, u"0"},
      {999, u"999"},
      {1000, u"1.000"},
      {100000, u"100.000"},
      {1234567, u"1.234.567"},
      {2147483647, u"2.147.483.647"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(Tausenderpunkte(n), text);
}

TEST(KvDisk, TheDriveOfTheWorkingFolderIsReady) {
  EXPECT_TRUE(LaufwerkBereit(u"x.htm"));
  EXPECT_GT(LaufwerkGroesse(u"*.htm"), 0);
  rtl::String wurzel = LaufwerkWurzel(u"x.htm");
  EXPECT_EQ(wurzel.back(), rtl::kPathDelim);
}
