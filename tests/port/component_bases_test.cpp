// The component bases' Version and the path and file helpers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "port/OoMisc.h"

namespace {

TEST(ComponentBases, VersionIgnoresWrites) {
  TApdBaseComponent c(nullptr);
  // The value reads the same before and after SetVersion.
  EXPECT_EQ(c.Version(), "v4.07");
  c.SetVersion("x");
  EXPECT_EQ(c.Version(), "v4.07");
}

// Drive roots and a lone backslash keep their trailing backslash; other paths drop the last
// component and the backslash before it, so "a\\b\\" gives "a\\b" and a bare name gives "".
TEST(DirectoryPart, KeepsRootsAndDropsTheFileName) {
  const struct {
    const char* src;
    const char* dir;
  } cases[] = {
      {"C:\\", "C:\\"},       {"C:\\a\\b.txt", "C:\\a"}, {"C:b", "C:"},
      {"file.txt", ""},       {"\\", "\\"},              {"\\file", "\\"},
      {"a\\b\\", "a\\b"},     {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DirectoryPart(c.src), c.dir) << c.src;
}

TEST(WithTrailingBackslash, AppendsOnlyWhereMissing) {
  EXPECT_EQ(WithTrailingBackslash("C:\\dir"), "C:\\dir\\");
  EXPECT_EQ(WithTrailingBackslash("C:\\dir\\"), "C:\\dir\\");
  // A bare drive gets no backslash, and an empty path stays empty.
  EXPECT_EQ(WithTrailingBackslash("C:"), "C:");
  EXPECT_EQ(WithTrailingBackslash(""), "");
}

TEST(FileExistsAtPath, TellsExistingFilesFromMissingOnes) {
  char name[] = "component_bases_XXXXXX";
  // mkstemp fills in the XXXXXX and creates the file in the current directory.
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(FileExistsAtPath(name));
  std::remove(name);
  EXPECT_FALSE(FileExistsAtPath(name));
  // A null path counts as missing.
  EXPECT_FALSE(FileExistsAtPath(nullptr));
}

}  // namespace
