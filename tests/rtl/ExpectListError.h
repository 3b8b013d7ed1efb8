// Expects call to raise the list's index error, with the index in its German message.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "rtl/Exceptions.h"

template <class Call>
void ExpectListError(Call call, std::int64_t index) {
  try {
    call();
    ADD_FAILURE() << "no EListError for index " << index;
  } catch (const rtl::EListError& e) {
    EXPECT_EQ(e.ClassName(), u"EListError");
    EXPECT_EQ(e.Message(),
              rtl::Format(u"Listenindex außerhalb des gültigen Bereichs (%d)", {index}));
  }
}
