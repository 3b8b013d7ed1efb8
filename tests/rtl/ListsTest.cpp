/*
 * Checks a list of pointers: adding, searching, deleting, overwriting and clearing, and then the
 * error for an index outside it. Each test fills its own list with addresses of local variables,
 * so nothing passes from one test to another.
 */
#include <gtest/gtest.h>

#include "rtl/Exceptions.h"
#include "rtl/Lists.h"
#include "tests/rtl/ExpectListError.h"

TEST(RtlList, AddAppendsAndIndexOfFindsByIdentity) {
  int a = 1, b = 1, c = 2;
  rtl::TList list;
  EXPECT_EQ(list.Add(&a), 0);
  EXPECT_EQ(list.Add(&b), 1);
  EXPECT_EQ(list.Add(&a), 2);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.IndexOf(&a), 0);  // the first of two
  EXPECT_EQ(list.IndexOf(&b), 1);  // an equal value elsewhere is another item
  EXPECT_EQ(list.IndexOf(&c), -1);
  EXPECT_EQ(list.IndexOf(nullptr), -1);
}

TEST(RtlList, DeleteMovesLaterEntriesDown) {
  int items[4] = {};
  rtl::TList list;
  for (int& item : items) list.Add(&item);
  list.Delete(1);
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Get(0), &items[0]);
  EXPECT_EQ(list.Get(1), &items[2]);
  EXPECT_EQ(list.Get(2), &items[3]);
  list.Put(2, &items[1]);
  EXPECT_EQ(list.Get(2), &items[1]);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST(RtlList, IndexOutsideTheListRaisesListError) {
  int item = 0;
  rtl::TList list;
  list.Add(&item);
  list.Add(&item);
  // Two entries make 0 and 1 the valid indexes, so 2 is the first one past the end.
  ExpectListError([&] { list.Get(2); }, 2);
  ExpectListError([&] { list.Get(-1); }, -1);
  ExpectListError([&] { list.Put(5, &item); }, 5);
  ExpectListError([&] { list.Delete(2); }, 2);
  // The refused Delete and Put have left the length as it was.
  EXPECT_EQ(list.Count(), 2);
}
