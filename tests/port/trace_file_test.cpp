// The trace file's text: headings, the three byte renderings, line wrapping, CR LF,
// appending, and the trace filled by the dispatcher's own block reads and writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/support/PipeWithoutReader.h"
#include "platform/win32/Clock.h"
#include "port/DispatchLogFormat.h"
#include "port/support/ScratchFiles.h"
#include "port/support/TestDispatcher.h"

namespace {

namespace fs = std::filesystem;

using scratch::ExpectFileError;
using scratch::Golden;
using scratch::ReadFile;
using scratch::ScratchFolder;

void AddAll(TestDispatcher& d, char source, const std::string& bytes) {
  for (char c : bytes) d.AddTraceEntry(source, static_cast<BYTE>(c));
}

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  ScratchFolder dir;
  TestDispatcher d;
};

// The same exchange in each rendering: a command sent, then a reply with a run of
// zero bytes long enough to wrap, a blank, 127 and 255.
TEST_F(TraceFile, EachRenderingWrapsItsItemsAsTheGoldenFilesShow) {
  const std::string reply = "OK" + std::string(30, '\0') + " \x7F\xFF";
  const struct {
    bool inHex, allHex;
    const char* golden;
  } cases[] = {
      {false, false, "trace_plain_wraps_decimal_items.trc"},
      {true, false, "trace_in_hex_wraps_hex_items.trc"},
      {false, true, "trace_all_hex_wraps_every_byte.trc"},
      {true, true, "trace_all_hex_wraps_every_byte.trc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    ASSERT_EQ(d.InitTracing(100), 0);
    AddAll(d, 'T', "AT I\r");
    AddAll(d, 'R', reply);
    const std::string name = dir / "ZIVA.TRC";
    ASSERT_EQ(d.DumpTrace(name, c.inHex, c.allHex), 0);
    EXPECT_EQ(ReadFile(name), Golden(c.golden));
  }
}

TEST_F(TraceFile, OneHundredPrintableBytesMakeLinesOf78And22) {
  ASSERT_EQ(d.InitTracing(100), 0);
  std::string bytes;
  for (int i = 0; i < 100; ++i) bytes += static_cast<char>('!' + i % 90);
  AddAll(d, 'R', bytes);
  ASSERT_EQ(d.DumpTrace(dir / "long.trc", false, false), 0);
  EXPECT_EQ(ReadFile(dir / "long.trc"),
            "Receive: \r\n" + bytes.substr(0, 78) + "\r\n" + bytes.substr(78));
}

TEST_F(TraceFile, OtherSourcesGetASpecialHeadingAndTheZeroSourceNone) {
  ASSERT_EQ(d.InitTracing(16), 0);
  AddAll(d, '\0', "ab");
  AddAll(d, 'X', "c");
  AddAll(d, 'R', "d");
  ASSERT_EQ(d.DumpTrace(dir / "special.trc", false, false), 0);
  EXPECT_EQ(ReadFile(dir / "special.trc"),
            "ab\r\n\r\nSpecial-X: \r\nc\r\n\r\nReceive: \r\nd");
}

TEST_F(TraceFile, AnAppendStartsRightAfterTheLastItemOfTheFile) {
  const std::string name = dir / "ZIVA.TRC";
  ASSERT_EQ(d.InitTracing(16), 0);
  AddAll(d, 'T', "AT\r");
  ASSERT_EQ(d.AppendTrace(name, true, false), 0);  // no file yet: created
  AddAll(d, 'R', "OK");
  ASSERT_EQ(d.AppendTrace(name, true, false), 0);
  EXPECT_EQ(ReadFile(name), Golden("trace_append_continues_last_line.trc"));
}

TEST_F(TraceFile, RelativeNamesAreWrittenInTheWorkingDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(dir / "");
  ASSERT_EQ(d.InitTracing(16), 0);
  AddAll(d, 'T', "AT");
  const int r = d.DumpTrace("ZIVA.TRC", false, false);
  fs::current_path(before);
  ASSERT_EQ(r, 0);
  EXPECT_EQ(ReadFile(dir / "ZIVA.TRC"), "Transmit: \r\nAT");
}

// The block write traces what it queues and the block read what it hands out.
// A named pipe with nobody at the other end is a file that cannot be opened: the
// open does not wait for a reader, and the trace is aborted.
TEST_F(TraceFile, APipeThatNobodyReadsFailsAtTheOpenWithoutWaitingForAReader) {
  filetest::PipeWithoutReader pipe(dir / "ZIVA.TRC");
  ASSERT_TRUE(pipe.ok());
  for (bool append : {false, true}) {
    SCOPED_TRACE(append);
    ASSERT_EQ(d.InitTracing(100), 0);
    AddAll(d, 'T', "AT\r");
    int r = 0;
    EXPECT_TRUE(pipe.ReturnsWithoutAReader([&] {
      r = append ? d.AppendTrace(pipe.Path(), true, false) : d.DumpTrace(pipe.Path(), true, false);
    }));
    ExpectFileError(r, -5, "File access denied");
    EXPECT_FALSE(d.TracingOn);
    EXPECT_FALSE(d.TraceBuffer);
  }
}

TEST_F(TraceFile, BlockWritesAndReadsFillTheTrace) {
  platform::SetSleepForTesting([](DWORD) {});
  ASSERT_EQ(d.OpenDefault(), 0);
  EXPECT_FALSE(d.TracingOn);  // the open leaves tracing off
  ASSERT_EQ(d.InitTracing(100), 0);
  ASSERT_EQ(d.PutBlock("AT\r", 3), 0);
  d.FeedInput("\r\nOK\r\n");
  ASSERT_TRUE(d.ReadIntoDispatchBuffer());
  BYTE reply[6];
  ASSERT_EQ(d.GetBlock(reply, 6), 6);
  const std::string name = dir / "ZIVA.TRC";
  const int r = d.DumpTrace(name, true, false);
  d.ClosePort();
  platform::SetSleepForTesting({});
  ASSERT_EQ(r, 0);
  EXPECT_EQ(ReadFile(name), "Transmit: \r\nAT[0D]\r\n\r\nReceive: \r\n[0D][0A]OK[0D][0A]");
}

TEST(TraceByteRendering, BlankDeleteAndHighBytesInEachMode) {
  const struct {
    BYTE value;
    const char* plain;
    const char* inHex;
    const char* allHex;
  } cases[] = {
      {' ', " ", "[20]", "[20]"},      {'!', "!", "!", "[21]"},
      {'~', "~", "~", "[7E]"},         {127, "[127]", "[7F]", "[7F]"},
      {255, "[255]", "[FF]", "[FF]"},  {0, "[0]", "[00]", "[00]"},
      {9, "[9]", "[09]", "[09]"},      {10, "[10]", "[0A]", "[0A]"},
      {31, "[31]", "[1F]", "[1F]"},    {0xAB, "[171]", "[AB]", "[AB]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.value));
    EXPECT_EQ(RenderTraceByte(c.value, false, false), c.plain);
    EXPECT_EQ(RenderTraceByte(c.value, true, false), c.inHex);
    EXPECT_EQ(RenderTraceByte(c.value, false, true), c.allHex);
  }
}

}  // namespace
