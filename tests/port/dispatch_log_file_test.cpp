// The dispatch log in memory (its byte limit and states) and the log file: header,
// entry lines, create versus append, and files that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
using scratch::WriteFile;

// Each test gets a fresh scratch folder and a dispatcher whose log is started with limit 0. The
// clock and the header date come from the fields now and when, and the operating-system text is
// fixed. Tests that need a byte limit call InitDispatchLog again.
class DispatchLogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    // The clock returns the fixture's now, and LogTimeBase is 0, so an entry added at now 1500
    // shows in the time column as 0001.500.
    platform::SetClockForTesting([this] { return now; });
    // The lambda reads when on every call, so changing when between two writes changes the date in
    // the second header.
    SetLogDateTimeForTesting([this] { return when; });
    SetOSVersionTextForTesting([] { return String("Unknown6.1 "); });
    d.LogTimeBase = 0;
    d.LogDeviceName = "COM3";
    d.InitDispatchLog(0);
  }
  // The hooks capture this, so they are cleared here; otherwise later tests would call into a
  // fixture that no longer exists.
  void TearDown() override {
    platform::SetClockForTesting({});
    SetLogDateTimeForTesting({});
    SetOSVersionTextForTesting({});
  }

  // The clock is set before the add, so the entry is stamped with time. The length comes from
  // data.size(), so embedded zero bytes are logged as well.
  void Add(DWORD time, BYTE kind, WORD subKind, DWORD otherData, const std::string& data = {}) {
    now = time;
    d.AddDispatchEntry(kind, subKind, otherData, data.data(), static_cast<DWORD>(data.size()));
  }
  int Count() { return d.LogQueue->Count(); }

  ScratchFolder dir;
  DWORD now = 0;
  TLogDateTime when{2024, 3, 7, 9, 5, 2};
  TestDispatcher d;
};

// The test logs one entry of each kind the format special-cases. The last entry, at 12345678 ms,
// is wider than the time field, which checks that the other columns shift right.
TEST_F(DispatchLogFile, HeaderAndEntriesOfEveryKindMatchTheGoldenFile) {
  Add(1500, 1, 2, 3, "AT\r");
  Add(1520, 1, 1, 0x15, "\r\n+CSQ: 21,99\r\n\r\nOK\r\n");
  Add(1520, 2, 5, 0x15);
  Add(1600, 5, 15, 0x0D, "\x05");
  Add(1600, 6, 15, 0x09, "\x01");
  Add(1700, 7, 19, 0);
  Add(1800, 1, 8, 0, "Dispatch buffer full.");
  Add(1900, 9, 14, 0x10, "Deactivated");
  Add(2000, 10, 0, 1);
  Add(2000, 10, 0, 43);
  Add(2100, 1, 4, 0x31, "1");
  Add(12345678, 2, 6, 0x18);

  const std::string name = dir / "ZIVA.LOG";
  ASSERT_EQ(d.DumpDispatchLog(name, true, false), 0);
  EXPECT_EQ(ReadFile(name), Golden("dispatch_log_header_and_entries.log"));
  // The dump takes the entries out and leaves logging on.
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(d.LogQueue->BytesQueued, 0u);
  EXPECT_TRUE(d.LoggingOn);
  // This entry is counted, which proves that logging stayed on after the dump.
  Add(13000000, 2, 5, 1);
  EXPECT_EQ(Count(), 1);
}

// With limit 100 and 30-byte entries, the first four adds keep every entry (90 bytes is still
// within the limit before the fourth). Before each later add the total is 120, so the oldest entry
// goes and the total falls to 90. The log therefore always holds the four newest entries, 07 to
// 10, and 120 bytes.
TEST_F(DispatchLogFile, TheLimitDropsTheOldestEntriesBeforeEachAdd) {
  d.InitDispatchLog(100);
  d.LogDeviceName = "COM1";
  for (int i = 1; i <= 10; ++i) {
    char data[48];  // room for any int: the entry itself is 30 bytes
    std::snprintf(data, sizeof data, "entry %02d: thirty bytes of data", i);
    Add(100 * i, 1, 2, 30, data);
  }
  EXPECT_EQ(Count(), 4);
  EXPECT_EQ(d.LogQueue->BytesQueued, 120u);
  const std::string name = dir / "ZIVA.LOG";
  ASSERT_EQ(d.DumpDispatchLog(name, false, false), 0);
  EXPECT_EQ(ReadFile(name), Golden("dispatch_log_limit_keeps_newest_entries.log"));
}

// Limit 10. The five entries without data add 0 bytes. The 20-byte entry is added while the total
// is 0. The next add sees 20 > 10, and the total only falls when the data entry goes, so all six
// older entries are dropped.
TEST_F(DispatchLogFile, EntriesWithoutDataCountNothingTowardTheLimit) {
  d.InitDispatchLog(10);
  for (int i = 0; i < 5; ++i) Add(i, 2, 5, i);
  EXPECT_EQ(Count(), 5);
  Add(10, 1, 1, 20, std::string(20, 'x'));  // kept: the limit is checked before the add
  EXPECT_EQ(Count(), 6);
  EXPECT_EQ(d.LogQueue->BytesQueued, 20u);
  Add(11, 2, 5, 99);  // the data entry and the older ones before it go
  EXPECT_EQ(Count(), 1);
  EXPECT_EQ(d.LogQueue->BytesQueued, 0u);
}

// Clear empties the log and keeps logging on. Stop ignores adds and keeps the entries. Start
// resumes adding. Abort turns logging off and drops the entries. Init turns logging on again with
// a new limit.
TEST_F(DispatchLogFile, ClearStartStopAndAbortKeepOrDropTheEntries) {
  d.InitDispatchLog(100);
  for (int i = 0; i < 3; ++i) Add(i, 1, 2, 30, std::string(30, 'a'));
  d.ClearDispatchLog();
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(d.LoggingOn);
  // Three 30-byte entries make 90, which is within the limit of 100. Had Clear kept the old total
  // of 90, the total would have reached 180 and the older entries would have been dropped.
  for (int i = 0; i < 3; ++i) Add(i, 1, 2, 30, std::string(30, 'b'));
  EXPECT_EQ(Count(), 3);  // the total started again from 0

  d.StopDispatchLog();
  Add(5, 2, 5, 0);
  EXPECT_EQ(Count(), 3);
  d.StartDispatchLog();
  Add(6, 2, 5, 0);
  EXPECT_EQ(Count(), 4);

  d.AbortDispatchLog();
  EXPECT_FALSE(d.LoggingOn);
  EXPECT_EQ(Count(), 0);
  Add(7, 2, 5, 0);
  EXPECT_EQ(Count(), 0);

  // Init after Abort is enough to start logging again; it also sets the limit.
  d.InitDispatchLog(7);
  EXPECT_TRUE(d.LoggingOn);
  EXPECT_EQ(d.LogLimit, 7u);
}

TEST_F(DispatchLogFile, ADumpReplacesTheFileAndAnAppendAddsAHeaderAfterItsLastLine) {
  const std::string name = dir / "ZIVA.LOG";
  // The existing file is longer than the new log. The golden compare therefore fails if the dump
  // overwrites only the start of the file instead of replacing it.
  WriteFile(name, std::string(5000, 'z'));
  Add(1500, 1, 2, 3, "AT\r");
  ASSERT_EQ(d.DumpDispatchLog(name, true, false), 0);

  // A later header time lets the golden file tell the appended header from the dump's header.
  when = TLogDateTime{2024, 3, 7, 9, 6, 10};
  Add(1600, 1, 1, 4, "OK\r\n");
  ASSERT_EQ(d.AppendDispatchLog(name, true, false), 0);
  EXPECT_EQ(ReadFile(name), Golden("dispatch_log_appended_after_earlier_dump.log"));

  // An append without a file creates one.
  Add(1700, 2, 5, 1);
  ASSERT_EQ(d.AppendDispatchLog(dir / "new.log", true, false), 0);
  const std::string created = ReadFile(dir / "new.log");
  // rfind with position 0 is a prefix test: the created file begins with the header.
  EXPECT_EQ(created.rfind("ZIVA v4.07\r\n", 0), 0u);
  // An entry without data still ends with the two blanks that follow the fixed columns.
  EXPECT_NE(created.find("0001.700  Trigger   Avail         00000001  \r\n"), std::string::npos);
}

// With no entries, neither call opens a file: the existing file keeps its text, and no new file is
// created.
TEST_F(DispatchLogFile, AnEmptyLogWritesNoFile) {
  const std::string name = dir / "ZIVA.LOG";
  WriteFile(name, "earlier");
  EXPECT_EQ(d.DumpDispatchLog(name, true, false), 0);
  EXPECT_EQ(ReadFile(name), "earlier");
  EXPECT_EQ(d.AppendDispatchLog(dir / "absent.log", true, false), 0);
  EXPECT_FALSE(fs::exists(dir / "absent.log"));
}

// A file that cannot be opened ends the log with the file's error; a later dump
// writes nothing and succeeds, and a new log works as before.
TEST_F(DispatchLogFile, AFileThatCannotBeOpenedAbortsTheLogWithItsErrorCode) {
  // The plain file is used as a directory inside a path, which gives "Path not found". The folder
  // is used as a file name, which gives "File access denied".
  WriteFile(dir / "plain", "x");
  fs::create_directory(dir / "folder");
  const struct {
    std::string name;
    bool append;
    int code;
    const char* text;
  } cases[] = {
      {dir / "missing/ZIVA.LOG", false, -3, "Path not found"},
      {dir / "plain/ZIVA.LOG", true, -3, "Path not found"},
      {dir / "folder", true, -5, "File access denied"},
      {dir / "folder", false, -5, "File access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is restarted for each case, because the previous case's failure aborted it.
    d.InitDispatchLog(0);
    Add(1, 1, 2, 2, "AT");
    const int r = c.append ? d.AppendDispatchLog(c.name, true, false)
                           : d.DumpDispatchLog(c.name, true, false);
    ExpectFileError(r, c.code, c.text);
    EXPECT_FALSE(d.LoggingOn);
    EXPECT_EQ(Count(), 0);
    // After the abort the log is empty, so this dump returns 0 and creates no file.
    EXPECT_EQ(d.DumpDispatchLog(dir / "later.log", true, false), 0);
    EXPECT_FALSE(fs::exists(dir / "later.log"));
  }
  // The failed open beneath plain left that file's contents as they were.
  EXPECT_EQ(ReadFile(dir / "plain"), "x");

  d.InitDispatchLog(0);
  Add(1500, 1, 2, 3, "AT\r");
  ASSERT_EQ(d.DumpDispatchLog(dir / "after.log", true, false), 0);
  // otherData 3 shows as 00000003, and '\r' shows as [0D].
  EXPECT_NE(ReadFile(dir / "after.log").find("00000003  AT[0D]\r\n"), std::string::npos);
}

// A named pipe with nobody at the other end is a file that cannot be opened: the
// open does not wait for a reader.
TEST_F(DispatchLogFile, APipeThatNobodyReadsFailsAtTheOpenWithoutWaitingForAReader) {
  filetest::PipeWithoutReader pipe(dir / "ZIVA.LOG");
  ASSERT_TRUE(pipe.ok());
  for (bool append : {false, true}) {
    SCOPED_TRACE(append);
    d.InitDispatchLog(0);
    Add(1, 1, 2, 2, "AT");
    int r = 0;
    // The call runs inside the lambda, so its result is kept in r and checked after
    // ReturnsWithoutAReader.
    EXPECT_TRUE(pipe.ReturnsWithoutAReader([&] {
      r = append ? d.AppendDispatchLog(pipe.Path(), true, false) : d.DumpDispatchLog(pipe.Path(), true, false);
    }));
    ExpectFileError(r, -5, "File access denied");
    EXPECT_FALSE(d.LoggingOn);
    EXPECT_EQ(Count(), 0);
  }
}

TEST_F(DispatchLogFile, AFailedWriteReportsTheErrorDropsTheEntriesAndKeepsTheState) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no full device";
  // With limit 0 all 40 entries, 1200 bytes of data, are kept until the dump.
  for (int i = 0; i < 40; ++i) Add(i, 1, 1, 30, std::string(30, 'q'));
  // Logging is stopped before the failing dump and started before the failing append. Together
  // these show that a failed write leaves logging in whatever state it was in, while both drop the
  // entries.
  d.StopDispatchLog();
  EXPECT_EQ(d.DumpDispatchLog("/dev/full", true, false), -101);
  EXPECT_EQ(Count(), 0);
  EXPECT_FALSE(d.LoggingOn);

  d.StartDispatchLog();
  Add(51, 2, 5, 1);
  EXPECT_EQ(d.AppendDispatchLog("/dev/full", true, false), -101);
  EXPECT_EQ(Count(), 0);
  EXPECT_TRUE(d.LoggingOn);
}

// Entries come from other threads while the main thread dumps: each is written by
// exactly one dump.
TEST_F(DispatchLogFile, EntriesAddedDuringDumpsAreNeitherLostNorRepeated) {
  constexpr int total = 3000;
  std::thread adder([this] {
    // The adder calls AddDispatchEntry directly, not Add, so now is never written from this
    // thread. Each entry's otherData is its index, so the index identifies the entry in the file.
    for (int i = 0; i < total; ++i) d.AddDispatchEntry(1, 1, static_cast<DWORD>(i), "x", 1);
  });
  const std::string name = dir / "ZIVA.LOG";
  for (int i = 0; i < 30; ++i) ASSERT_EQ(d.AppendDispatchLog(name, false, false), 0);
  adder.join();
  // This last append, after the join, writes whatever the 30 racing appends left behind.
  ASSERT_EQ(d.AppendDispatchLog(name, false, false), 0);

  std::istringstream lines(ReadFile(name));
  std::vector<bool> seen(total, false);
  int entries = 0;
  for (std::string line; std::getline(lines, line);) {
    // Only the adder's entries have kind 1 and subkind 1; header lines and lines from earlier
    // appends are skipped.
    if (line.find("  Dispatch  ReadCom  ") == std::string::npos) continue;
    ++entries;
    // now stays 0 here, so the time column is 0000.000. The fixed part then puts OtherData at
    // offset 34: 8+2 for the time, 8+2 for the kind and 12+2 for the subkind.
    const unsigned long other = std::stoul(line.substr(34, 8), nullptr, 16);
    ASSERT_LT(other, static_cast<unsigned long>(total));
    // An index seen twice means two appends wrote the same entry.
    EXPECT_FALSE(seen[other]) << line;
    seen[other] = true;
  }
  // Together with the check for repeats, a count of 3000 means no entry was lost.
  EXPECT_EQ(entries, total);
}

}  // namespace
