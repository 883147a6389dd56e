/*
 * Checks that MAKELPARAM packs two words that LOWORD and HIWORD give back.
 */
#include <gtest/gtest.h>
#include "platform/win32/WinTypes.h"

TEST(WordHelpers, SplitAndJoinTheHalvesOfAParameter) {
  const LPARAM l = MAKELPARAM(0x1234, 0xABCD);
  EXPECT_EQ(LOWORD(l), 0x1234);
  EXPECT_EQ(HIWORD(l), 0xABCD);
}
