// The dispatch log filled by the dispatcher's own operations on the test device
// layer: data written and read, triggers added, armed, fired and removed, and a
// handler added and removed, as the log file shows them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/Clock.h"
#include "port/DispatchLogFormat.h"
#include "port/support/ScratchFiles.h"
#include "port/support/TestDispatcher.h"

namespace {

using scratch::ReadFile;
using scratch::ScratchFolder;

// The text is split on "\r\n", and each line is returned without its terminator.
std::vector<std::string> ReadLines(const std::string& name) {
  const std::string text = ReadFile(name);
  std::vector<std::string> lines;
  size_t pos = 0;
  for (size_t end; (end = text.find("\r\n", pos)) != std::string::npos; pos = end + 2)
    lines.push_back(text.substr(pos, end - pos));
  // Any bytes after the last "\r\n" fail the test, because every written line must end in "\r\n".
  EXPECT_EQ(pos, text.size()) << "text after the last line end";
  return lines;
}

// An event handler that takes the bytes each data-available message announces.
class Reader : public TObject {
 public:
  explicit Reader(TestDispatcher& d) : d_(d) {}
  // For an available-data message, Trigger is the number of bytes announced. Exactly that many are
  // read with GetBlock, and they are kept only when GetBlock returns a positive count.
  void OnTrigger(DWORD Msg, DWORD Trigger, LONG) {
    Messages.push_back(Msg);
    if (Msg == TriggerAvailMessage) {
      std::string bytes(Trigger, '\0');
      if (d_.GetBlock(reinterpret_cast<BYTE*>(bytes.data()), Trigger) > 0) Received += bytes;
    }
  }
  std::vector<DWORD> Messages;
  std::string Received;

 private:
  TestDispatcher& d_;
};

class DispatchLogOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    // The sleep hook returns at once, so waits inside the dispatcher cost no time in the test.
    platform::SetSleepForTesting([](DWORD) {});
    platform::SetClockForTesting([this] { return now; });
    SetLogDateTimeForTesting([] { return TLogDateTime{2025, 11, 4, 18, 30, 0}; });
    SetOSVersionTextForTesting([] { return String("Unknown6.1 "); });
    now = 1000;
    ASSERT_EQ(d.OpenDefault(), 0);  // the entry times count from here
    d.LogDeviceName = "COM1";
  }
  void TearDown() override {
    // The port is closed while the test hooks are still set.
    d.ClosePort();
    platform::SetSleepForTesting({});
    platform::SetClockForTesting({});
    SetLogDateTimeForTesting({});
    SetOSVersionTextForTesting({});
  }

  ScratchFolder dir;
  DWORD now = 0;
  TestDispatcher d;
};

TEST_F(DispatchLogOperations, DataTriggersAndHandlersAreLoggedAsTheyHappen) {
  // The expected entries below depend on the log being off until InitDispatchLog; otherwise the
  // open would add lines of its own.
  EXPECT_FALSE(d.LoggingOn);  // the open leaves the log off
  d.InitDispatchLog(0);
  Reader reader(d);
  const TTriggerEvent handler(&reader, &Reader::OnTrigger);

  now = 1010;
  d.RegisterEventTriggerHandler(handler);
  now = 1020;
  d.SetAvailTriggerLength(1);
  now = 1030;
  // Status kind 5 is the one logged as "(Output sent)". Arming it with 0 logs four data bytes,
  // [00][00][00][00].
  const int sent = d.AddStatusTrigger(5);
  ASSERT_EQ(sent, 0x0D);
  ASSERT_EQ(d.SetStatusTrigger(static_cast<DWORD>(sent), 0, true), 0);
  now = 1040;
  ASSERT_EQ(d.PutBlock("AT\r", 3), 0);
  now = 1050;
  d.FeedInput("OK\r\n");
  d.ProcessInput();  // reads the bytes, fires output sent, then data available
  EXPECT_EQ(reader.Messages, (std::vector<DWORD>{TriggerStatusMessage, TriggerAvailMessage}));
  EXPECT_EQ(reader.Received, "OK\r\n");
  now = 1060;
  ASSERT_EQ(d.RemoveTrigger(static_cast<DWORD>(sent)), 0);
  now = 1070;
  const int timer = d.AddTimerTrigger();
  ASSERT_EQ(timer, 0x10);
  ASSERT_EQ(d.SetTimerTrigger(static_cast<DWORD>(timer), 2, true), 0);
  // Advancing the clock to 1400 lets ProcessTimers fire the timer armed at 1070, and it is logged
  // at 0000.400.
  now = 1400;
  d.ProcessTimers();
  EXPECT_EQ(reader.Messages.back(), TriggerTimerMessage);
  now = 1410;
  // Disarming the timer logs its data change as "Deactivated" before it is removed.
  ASSERT_EQ(d.SetTimerTrigger(static_cast<DWORD>(timer), 0, false), 0);
  ASSERT_EQ(d.RemoveTrigger(static_cast<DWORD>(timer)), 0);
  now = 1420;
  d.RegisterWndTriggerHandler(0x4D2);
  d.DeregisterWndTriggerHandler(0x4D2);
  now = 1430;
  d.DeregisterEventTriggerHandler(handler);

  const std::string name = dir / "ZIVA.LOG";
  ASSERT_EQ(d.DumpDispatchLog(name, true, false), 0);
  const std::vector<std::string> expected = {
      "ZIVA v4.07",
      "Compiler : Unknown",
      "Operating System : Unknown6.1 ",
      "Device: COM1",
      "Date/time: 04/11/25, 18:30:00",
      "Time      Type      SubType       Data      OtherData",
      "--------  --------  ------------  --------  ---------",
      "0000.010  TrgHdAlc  Method        00000000  ",
      "0000.020  TrDatChg  Avail         00000001  ",
      "0000.030  TrigAllc  Status        0000000D  (Output sent)",
      "0000.030  TrDatChg  Status        0000000D  [00][00][00][00]",
      "0000.040  Dispatch  WriteCom      00000003  AT[0D]",
      "0000.050  Dispatch  ReadCom       00000004  OK[0D][0A]",
      "0000.050  Trigger   Status        0000000D  ",
      "0000.050  Trigger   Avail         00000004  ",
      "0000.060  TrigDisp  Status        0000000D  (Output sent)",
      "0000.070  TrigAllc  Timer         00000010  ",
      "0000.070  TrDatChg  Timer         00000010  [02][00][00][00]",
      "0000.400  Trigger   Timer         00000010  ",
      "0000.410  TrDatChg  Timer         00000010  Deactivated",
      "0000.410  TrigDisp  Timer         00000010  ",
      "0000.420  TrgHdAlc  Window        000004D2  ",
      "0000.420  TrgHdDsp  Window        000004D2  ",
      "0000.430  TrgHdDsp  Method        00000000  ",
  };
  EXPECT_EQ(ReadLines(name), expected);
}

TEST_F(DispatchLogOperations, AFullDispatchRingIsLoggedOncePerRead) {
  d.FeedInput(std::string(DispatchBufferSize, 'x'));
  // This read fills the ring while logging is off, so it logs nothing.
  ASSERT_TRUE(d.ReadIntoDispatchBuffer());  // fills the ring while the log is off
  d.FeedInput("more");
  d.InitDispatchLog(0);
  now = 1500;
  // Each read that finds the ring full logs one entry, so the two reads add two entries.
  ASSERT_TRUE(d.ReadIntoDispatchBuffer());
  ASSERT_TRUE(d.ReadIntoDispatchBuffer());
  const std::string name = dir / "ZIVA.LOG";
  ASSERT_EQ(d.DumpDispatchLog(name, true, false), 0);
  const std::vector<std::string> lines = ReadLines(name);
  // The header takes seven lines, so nine lines are the header plus the two entries at indexes 7
  // and 8.
  ASSERT_EQ(lines.size(), 9u);
  for (size_t i = 7; i < 9; ++i)
    EXPECT_EQ(lines[i], "0000.500  Dispatch  Status        00000000  Dispatch[20]buffer[20]full.");
}

}  // namespace
