/*
 * Checks the text-file calls against real files in a fresh temporary folder per test, in the order
 * AssignFile, then Rewrite or Append, then Write or Writeln, then CloseFile. Each call returns an
 * integer result that is 0 on success, and the tests pin the nonzero results for failed opens, for
 * calls on a file that is not open, and for a full device. Files are read back in binary, so line
 * endings and embedded NUL bytes are compared exactly. FileExists is checked against a regular
 * file, a folder, a missing name and an empty name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/TextFiles.h"

namespace {

class TextFileTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the trailing XXXXXX in place, so once it returns non-null, pattern holds the
  // name of the folder it created, one per test.
  void SetUp() override {
    char pattern[] = "/tmp/doru-textfile-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Removes the folder with whatever the test left in it; the quotes keep the path a single shell
  // argument.
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Reads the whole file in binary mode so CR and NUL bytes come back unchanged; a file that
  // cannot be opened gives an empty string.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Writes the text as-is over any earlier contents; the temporary stream is flushed and closed at
  // the end of the statement.
  static void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }

  std::string dir_;
};

TEST_F(TextFileTest, WritelnEndsLinesInCrLfAndRewriteReplacesTheFile) {
  const std::string name = Path("trace.txt");
  // Seeds the file so the test shows that Rewrite discards old contents rather than writing over
  // them in place.
  Put(name, "old contents that must go");
  TextFile f;
  AssignFile(f, name);
  ASSERT_EQ(Rewrite(f), 0);
  EXPECT_EQ(Writeln(f, "Transmit: "), 0);
  EXPECT_EQ(Write(f, "AT[0D]"), 0);
  // Writeln with no text adds only the line ending after the preceding Write.
  EXPECT_EQ(Writeln(f), 0);
  // The explicit length 3 keeps the NUL, so the write must not stop at it.
  EXPECT_EQ(Write(f, std::string("a\0b", 3)), 0);
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(f.Handle, nullptr);
  // Length 23 is 10 for "Transmit: ", 2 for CRLF, 6 for "AT[0D]", 2 for CRLF and 3 for a, NUL, b.
  EXPECT_EQ(Contents(name), std::string("Transmit: \r\nAT[0D]\r\na\0b", 23));
}

TEST_F(TextFileTest, AppendAddsAtTheEndOfAnExistingFile) {
  const std::string name = Path("log.txt");
  // The seeded line already ends in CRLF, so the appended line follows it directly.
  Put(name, "first\r\n");
  TextFile f;
  AssignFile(f, name);
  ASSERT_EQ(Append(f), 0);
  EXPECT_EQ(Writeln(f, "second"), 0);
  EXPECT_EQ(CloseFile(f), 0);
  EXPECT_EQ(Contents(name), "first\r\nsecond\r\n");
}

// Every one of these fails for root too.
TEST_F(TextFileTest, OpeningReportsWhyItFailed) {
  Put(Path("plain"), "x");
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  struct Case {
    const char* what;
    std::string name;
    bool append;
    int result;
  };
  // A missing file gives 2, a missing parent or a regular file used as a parent gives 3, a folder
  // as the target gives 5, and an empty name gives 2.
  const Case cases[] = {
      {"append to a missing file", Path("missing.txt"), true, 2},
      {"append in a missing folder", Path("nofolder/log.txt"), true, 3},
      {"rewrite in a missing folder", Path("nofolder/log.txt"), false, 3},
      {"rewrite below a regular file", Path("plain/log.txt"), false, 3},
      {"append below a regular file", Path("plain/log.txt"), true, 3},
      {"rewrite of a folder", Path("folder"), false, 5},
      {"append to a folder", Path("folder"), true, 5},
      {"no name", "", false, 2},
  };
  for (const Case& c : cases) {
    TextFile f;
    AssignFile(f, c.name);
    EXPECT_EQ(c.append ? Append(f) : Rewrite(f), c.result) << c.what;
    // Whatever the reason a call fails, it must leave no handle behind.
    EXPECT_EQ(f.Handle, nullptr) << c.what;
  }
  EXPECT_FALSE(FileExists(Path("missing.txt")));  // a failed Append creates nothing
}

TEST_F(TextFileTest, CallsOnAFileNotOpenGive103) {
  TextFile f;
  AssignFile(f, Path("never.txt"));
  EXPECT_EQ(Write(f, "x"), 103);
  EXPECT_EQ(Writeln(f, "x"), 103);
  EXPECT_EQ(CloseFile(f), 103);
  // A file whose earlier calls failed still opens normally; the first close clears the handle, so
  // the second close gives 103.
  ASSERT_EQ(Rewrite(f), 0);
  ASSERT_EQ(CloseFile(f), 0);
  EXPECT_EQ(CloseFile(f), 103);
}

TEST_F(TextFileTest, AFullDiskGives101AtTheWriteOrTheClose) {
  struct stat st {};
  // /dev/full accepts the open but fails every write, so the test skips where it is missing or is
  // not a character device.
  if (::stat("/dev/full", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/full";
  {  // a short line stays in the buffer until the close
    TextFile f;
    AssignFile(f, "/dev/full");
    ASSERT_EQ(Rewrite(f), 0);
    EXPECT_EQ(Writeln(f, "OK"), 0);
    // "OK" plus CRLF is 4 bytes, which stay buffered, so Writeln reports 0 and the failure shows
    // up only when the close flushes.
    EXPECT_EQ(CloseFile(f), 101);
    EXPECT_EQ(f.Handle, nullptr);
  }
  {  // more than a buffer fails at once
    TextFile f;
    AssignFile(f, "/dev/full");
    ASSERT_EQ(Rewrite(f), 0);
    // 1 << 20 is 1,048,576 bytes, which forces a flush inside Write itself.
    EXPECT_EQ(Write(f, std::string(1 << 20, 'x')), 101);
    CloseFile(f);  // what failed is already told; the close only has to let go
    EXPECT_EQ(f.Handle, nullptr);
  }
}

TEST_F(TextFileTest, FileExistsOnlyForRegularFiles) {
  Put(Path("plain"), "x");
  ASSERT_EQ(::mkdir(Path("folder").c_str(), 0755), 0);
  EXPECT_TRUE(FileExists(Path("plain")));
  EXPECT_FALSE(FileExists(Path("folder")));
  EXPECT_FALSE(FileExists(Path("missing")));
  // An empty name is reported as not existing.
  EXPECT_FALSE(FileExists(""));
}

}  // namespace
