// The platform family predicate and direct hardware port input.
#include <gtest/gtest.h>

#include "platform/win32/LastError.h"
#include "platform/win32/PlatformFamily.h"
#include "support/PtyPair.h"

namespace {

// The test ends by switching the family back, so tests that run after it see the NT family.
TEST(PlatformFamily, ReportsTheNtFamilyUnlessATestSwitchesIt) {
  EXPECT_TRUE(platform::IsNtFamily());
  platform::SetNtFamilyForTesting(false);
  EXPECT_FALSE(platform::IsNtFamily());
  platform::SetNtFamilyForTesting(true);
  EXPECT_TRUE(platform::IsNtFamily());
}

class HardwarePort : public ::testing::Test {
 protected:
  // Undoes each test's port path, so the next test starts without it.
  void TearDown() override { platform::SetHardwarePortPathForTesting(""); }
  serialtest::TempDir dir;
};

TEST_F(HardwarePort, ReadsTheByteAtThePortAddress) {
  // Each port address is a byte offset into the file, so 0x3F8 + 5 is port 0x3FD.
  std::string space(0x400, '\0');
  space[0x3F8 + 5] = '\x60';  // a line status register with the transmitter empty
  platform::SetHardwarePortPathForTesting(dir.File("ports", space));
  BYTE value = 0;
  ASSERT_TRUE(platform::ReadHardwarePort(0x3FD, &value));
  EXPECT_EQ(value, 0x60);
  // Every byte other than the one set reads as zero.
  ASSERT_TRUE(platform::ReadHardwarePort(0x3F8, &value));
  EXPECT_EQ(value, 0);
}

TEST_F(HardwarePort, FailsCleanlyWhereThereIsNoPortInput) {
  BYTE value = 0x55;
  // A file that does not exist fails with ERROR_FILE_NOT_FOUND.
  platform::SetHardwarePortPathForTesting(dir.path() + "/none");
  EXPECT_FALSE(platform::ReadHardwarePort(0x3FD, &value));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A two-byte file holds no byte at offset 0x3FD, so the read fails.
  platform::SetHardwarePortPathForTesting(dir.File("short", "ab"));
  EXPECT_FALSE(platform::ReadHardwarePort(0x3FD, &value));  // beyond the end: no such port
  EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  // The failed reads leave the output byte as it was.
  EXPECT_EQ(value, 0x55);
}

}  // namespace
