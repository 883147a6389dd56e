// The trace's states, its circular buffer and what a dump does to them, including
// dumps whose file cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/vcl/SysUtils.h"
#include "port/MessageTable.h"
#include "port/support/ScratchFiles.h"
#include "port/support/TestDispatcher.h"

namespace {

namespace fs = std::filesystem;

using scratch::ExpectFileError;
using scratch::ReadFile;
using scratch::ScratchFolder;
using scratch::WriteFile;

// Records each byte of bytes as its own trace entry under one source letter; the cast turns a
// negative char into its 0 to 255 byte value.
void AddAll(TestDispatcher& d, char source, const std::string& bytes) {
  for (char c : bytes) d.AddTraceEntry(source, static_cast<BYTE>(c));
}

// Each test gets a fresh scratch folder and dispatcher, and SetUp stops the test at once if the
// folder could not be made.
class TraceBuffer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.ok()); }
  ScratchFolder dir;
  TestDispatcher d;
};

TEST_F(TraceBuffer, InitTracingAcceptsFourMillionEntriesAndRefusesMore) {
  // One entry over the limit is refused with -1002 and leaves the dispatcher as it was: tracing
  // off and no buffer.
  EXPECT_EQ(d.InitTracing(4000001), -1002);
  EXPECT_FALSE(d.TracingOn);
  EXPECT_FALSE(d.TraceBuffer);

  EXPECT_EQ(d.InitTracing(4000000), 0);
  EXPECT_TRUE(d.TracingOn);
  ASSERT_TRUE(d.TraceBuffer);
  EXPECT_EQ(d.TraceCapacity, 4000000u);
  // The new buffer is zero-filled.
  EXPECT_EQ(d.TraceBuffer[3999999].Source, '\0');
  EXPECT_EQ(d.TraceBuffer[3999999].Value, 0);
}

TEST_F(TraceBuffer, InitTracingWithNoEntriesIsOnButRecordsNothing) {
  // A capacity of zero turns tracing on without a buffer, so added entries go nowhere and a dump
  // creates no file.
  ASSERT_EQ(d.InitTracing(0), 0);
  EXPECT_TRUE(d.TracingOn);
  EXPECT_FALSE(d.TraceBuffer);
  d.AddTraceEntry('R', 'A');
  EXPECT_EQ(d.TraceIndex, 0u);
  EXPECT_EQ(d.DumpTrace(dir / "none.trc", false, false), 0);
  EXPECT_FALSE(fs::exists(dir / "none.trc"));
}

TEST_F(TraceBuffer, InitTracingOnAnExistingBufferEmptiesItAndKeepsItsCapacity) {
  ASSERT_EQ(d.InitTracing(1000), 0);
  AddAll(d, 'R', "abc");
  d.StopTracing();
  // A second InitTracing asks for 500 but keeps the 1000-entry buffer, clears index and wrap flag,
  // and turns a stopped trace back on.
  ASSERT_EQ(d.InitTracing(500), 0);
  EXPECT_EQ(d.TraceCapacity, 1000u);
  EXPECT_EQ(d.TraceIndex, 0u);
  EXPECT_FALSE(d.TraceWrapped);
  EXPECT_TRUE(d.TracingOn);
}

TEST_F(TraceBuffer, StartStopClearAndAbortMoveBetweenTheStates) {
  d.StartTracing();  // no buffer: stays off
  EXPECT_FALSE(d.TracingOn);

  ASSERT_EQ(d.InitTracing(8), 0);
  AddAll(d, 'T', "xy");
  d.StopTracing();
  EXPECT_FALSE(d.TracingOn);
  EXPECT_EQ(d.TraceIndex, 2u);  // paused keeps the entries
  d.StartTracing();
  EXPECT_TRUE(d.TracingOn);

  d.StopTracing();
  EXPECT_EQ(d.ClearTracing(), 0);
  EXPECT_EQ(d.TraceIndex, 0u);
  EXPECT_FALSE(d.TracingOn);  // clearing keeps the state
  EXPECT_TRUE(d.TraceBuffer);

  // Abort frees the buffer, so a later StartTracing stays off, just as before the first
  // InitTracing.
  d.AbortTracing();
  EXPECT_FALSE(d.TracingOn);
  EXPECT_FALSE(d.TraceBuffer);
  d.StartTracing();
  EXPECT_FALSE(d.TracingOn);
}

TEST_F(TraceBuffer, FillingTheBufferExactlyWrapsAndDumpsEveryEntryInOrder) {
  // With capacity 3, the third entry brings the index back to 0 and sets the wrapped flag, yet the
  // dump still writes all three entries in order.
  ASSERT_EQ(d.InitTracing(3), 0);
  AddAll(d, 'T', "ABC");
  EXPECT_EQ(d.TraceIndex, 0u);
  EXPECT_TRUE(d.TraceWrapped);
  ASSERT_EQ(d.DumpTrace(dir / "full.trc", false, false), 0);
  EXPECT_EQ(ReadFile(dir / "full.trc"), "Transmit: \r\nABC");
}

TEST_F(TraceBuffer, AWrappedBufferDumpsTheNewestEntriesOldestFirst) {
  // Capacity 4 and five entries: E lands in slot 0 over A, so the dump starts at B; the change of
  // source adds a blank line and a new heading.
  ASSERT_EQ(d.InitTracing(4), 0);
  AddAll(d, 'T', "AB");
  AddAll(d, 'R', "CDE");  // E overwrites A
  ASSERT_EQ(d.DumpTrace(dir / "wrapped.trc", false, false), 0);
  EXPECT_EQ(ReadFile(dir / "wrapped.trc"), "Transmit: \r\nB\r\n\r\nReceive: \r\nCDE");
}

TEST_F(TraceBuffer, ADumpLeavesThePausedTraceOnAndEmpty) {
  // Dumping a paused trace turns tracing back on and empties it, but keeps its capacity.
  ASSERT_EQ(d.InitTracing(16), 0);
  AddAll(d, 'R', "OK");
  d.StopTracing();
  ASSERT_EQ(d.DumpTrace(dir / "paused.trc", false, false), 0);
  EXPECT_TRUE(d.TracingOn);
  EXPECT_EQ(d.TraceIndex, 0u);
  EXPECT_FALSE(d.TraceWrapped);
  EXPECT_EQ(d.TraceCapacity, 16u);
}

// An empty trace leaves an existing file untouched, creates none, and, unlike a dump with entries,
// leaves tracing off.
TEST_F(TraceBuffer, AnEmptyTraceWritesNoFileAndKeepsItsState) {
  WriteFile(dir / "kept.trc", "earlier");
  ASSERT_EQ(d.InitTracing(16), 0);
  d.StopTracing();
  EXPECT_EQ(d.DumpTrace(dir / "kept.trc", false, false), 0);
  EXPECT_EQ(d.AppendTrace(dir / "new.trc", false, false), 0);
  EXPECT_EQ(ReadFile(dir / "kept.trc"), "earlier");
  EXPECT_FALSE(fs::exists(dir / "new.trc"));
  EXPECT_FALSE(d.TracingOn);

  d.AbortTracing();  // no buffer at all
  EXPECT_EQ(d.DumpTrace(dir / "kept.trc", false, false), 0);
  EXPECT_EQ(ReadFile(dir / "kept.trc"), "earlier");
}

TEST_F(TraceBuffer, ADumpReplacesAnExistingFile) {
  // The old text is longer than the new, so any leftover bytes would show that the file was not
  // truncated.
  WriteFile(dir / "old.trc", "a much longer earlier trace than the new one");
  ASSERT_EQ(d.InitTracing(16), 0);
  AddAll(d, 'R', "OK");
  ASSERT_EQ(d.DumpTrace(dir / "old.trc", false, false), 0);
  EXPECT_EQ(ReadFile(dir / "old.trc"), "Receive: \r\nOK");
}

// A file that cannot be opened aborts the trace; the code has its text and the
// dispatcher goes on tracing once the trace is started again.
TEST_F(TraceBuffer, AFileThatCannotBeOpenedAbortsTheTraceWithItsErrorCode) {
  // A plain file used as a folder gives path not found, and a folder used as a file name gives
  // access denied.
  WriteFile(dir / "plain", "x");
  fs::create_directory(dir / "folder");
  const struct {
    std::string name;
    bool append;
    int code;
    const char* text;
  } cases[] = {
      {dir / "missing/ZIVA.TRC", false, -3, "Path not found"},
      {dir / "plain/ZIVA.TRC", true, -3, "Path not found"},
      {dir / "folder", false, -5, "File access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case calls InitTracing again because the failed open before it freed the buffer.
    ASSERT_EQ(d.InitTracing(16), 0);
    AddAll(d, 'T', "AT\r");
    const int r = c.append ? d.AppendTrace(c.name, true, false) : d.DumpTrace(c.name, true, false);
    ExpectFileError(r, c.code, c.text);
    EXPECT_FALSE(d.TracingOn);
    EXPECT_FALSE(d.TraceBuffer);
  }
  EXPECT_EQ(ReadFile(dir / "plain"), "x");

  // After the aborts, a fresh InitTracing makes a new buffer and dumps work again.
  ASSERT_EQ(d.InitTracing(16), 0);
  AddAll(d, 'R', "OK");
  ASSERT_EQ(d.DumpTrace(dir / "after.trc", false, false), 0);
  EXPECT_EQ(ReadFile(dir / "after.trc"), "Receive: \r\nOK");
}

TEST_F(TraceBuffer, AFailedWriteReportsTheErrorAndLeavesTheTraceOnAndEmpty) {
  // The full device lets the file open but fails every write, which is the only way this test
  // reaches the write error.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device";
  ASSERT_EQ(d.InitTracing(2000), 0);
  for (int i = 0; i < 1500; ++i) d.AddTraceEntry('R', static_cast<BYTE>(i));
  d.StopTracing();
  // A failed write returns -101 but, unlike a failed open, keeps the trace on and empties it.
  EXPECT_EQ(d.DumpTrace("/dev/full", true, false), -101);
  EXPECT_EQ(ErrorText(-101), "Disk is full");
  EXPECT_TRUE(d.TracingOn);
  EXPECT_EQ(d.TraceIndex, 0u);
  EXPECT_FALSE(d.TraceWrapped);
}

// The dispatcher thread traces while the main thread dumps: every byte lands in
// exactly one dump.
TEST_F(TraceBuffer, BytesTracedDuringDumpsAreNeitherLostNorRepeated) {
  constexpr int total = 20000;
  // The capacity equals the byte count, so even with no dump nothing is overwritten and every byte
  // can reach the file.
  ASSERT_EQ(d.InitTracing(total), 0);
  const std::string name = dir / "ZIVA.TRC";
  std::thread adder([this] {
    for (int i = 0; i < total; ++i) d.AddTraceEntry('R', 'x');
  });
  for (int i = 0; i < 50; ++i) ASSERT_EQ(d.AppendTrace(name, false, false), 0);
  adder.join();
  // This last append, after the join, writes whatever was traced after the final racing dump.
  ASSERT_EQ(d.AppendTrace(name, false, false), 0);

  std::string text = ReadFile(name);
  // Headings are cut before bare CR LF; in the other order each heading's text would stay behind.
  for (const std::string cut : {"Receive: \r\n", "\r\n"})
    for (size_t at; (at = text.find(cut)) != std::string::npos;) text.erase(at, cut.size());
  EXPECT_EQ(text, std::string(total, 'x'));
}

}  // namespace
