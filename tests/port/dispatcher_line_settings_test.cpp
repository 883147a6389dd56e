// Opening and closing a dispatcher, the line settings with the drain wait, DTR and RTS.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/Handles.h"
#include "port/support/TestDispatcher.h"

namespace {

// Tests opening and closing a TestDispatcher, SetLine and GetLine with the drain wait before a
// line change, and the DTR and RTS levels. The fixture records each requested sleep in sleeps
// instead of waiting, so tests compare drain waits and poll counts directly. HandleIsOpen counts a
// handle as open only while platform::LookupHandle still finds it; the close and failed-open tests
// use it to show that events and the device were released. Parameterised suites cover failed
// opens, the byte-size and stop-bit rules, and the computed drain wait.
class DispatcherLineSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetSleepForTesting([this](DWORD ms) { sleeps.push_back(ms); });
  }
  void TearDown() override { platform::SetSleepForTesting({}); }

  bool HandleIsOpen(HANDLE h) { return h != INVALID_HANDLE_VALUE && platform::LookupHandle(h) != nullptr; }

  std::vector<DWORD> sleeps;
};

TEST_F(DispatcherLineSettings, OpenWritesTheLineAndStartsWithEmptyRings) {
  TestDispatcher d;
  d.Comm = std::make_shared<TestCommDevice>();
  d.Comm->ModemStatus = MS_CTS_ON | MS_DSR_ON;
  // The arguments are device name, baud, parity, data bits, stop-bit code, input and output queue
  // sizes and option flags. DTR and RTS on become the enable values 0x10 and 0x1000 in the DCB
  // control fields.
  ASSERT_EQ(d.OpenPort("\\\\.\\COM1", 19200, 2, 7, 2, 4096, 512, ooDTROn | ooRTSOn), 0);

  EXPECT_GE(d.ComHandle, 0);
  EXPECT_EQ(d.Device.BaudRate, 19200u);
  EXPECT_EQ(d.Device.Parity, 2);
  EXPECT_EQ(d.Device.ByteSize, 7);
  EXPECT_EQ(d.Device.StopBits, 2);
  EXPECT_EQ(d.LineBaud, 19200u);
  EXPECT_EQ(d.InSize, 4096u);
  EXPECT_EQ(d.OutSize, 512u);
  EXPECT_EQ(d.SetupInSize, 4096u);
  EXPECT_NE(d.DispatchRing, nullptr);
  EXPECT_NE(d.OutRing, nullptr);
  EXPECT_EQ(d.InBuffUsed(), 0u);
  EXPECT_EQ(d.OutBuffUsed(), 0u);
  // The shadow's high bits mirror the modem status, so MS_CTS_ON 0x10 and MS_DSR_ON 0x20 give
  // 0x30.
  EXPECT_EQ(d.ModemShadow, 0x30u);
  EXPECT_EQ(d.DTRLevel, 1);
  EXPECT_EQ(d.RTSLevel, 1);
  EXPECT_EQ(d.Device.Flags & DCB_fDtrControlMask, 0x10u);
  EXPECT_EQ(d.Device.Flags & DCB_fRtsControlMask, 0x1000u);
  EXPECT_TRUE(d.ThreadsStarted);
  EXPECT_EQ(d.TriggerCounter, 1u);
  for (HANDLE ev : {d.ReadyEvent, d.OutputEvent, d.OutFlushEvent}) EXPECT_TRUE(HandleIsOpen(ev));
}

TEST_F(DispatcherLineSettings, CloseReleasesDeviceEventsAndRings) {
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  const HANDLE device = d.ComHandle;
  const HANDLE events[] = {d.ReadyEvent, d.OutputEvent, d.OutFlushEvent};
  d.ClosePort();

  EXPECT_EQ(d.ComHandle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(d.Comm->Closed);
  EXPECT_FALSE(HandleIsOpen(device));
  for (HANDLE ev : events) EXPECT_FALSE(HandleIsOpen(ev));
  EXPECT_EQ(d.ReadyEvent, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.DispatchRing, nullptr);
  EXPECT_EQ(d.OutRing, nullptr);
  EXPECT_FALSE(d.ThreadsStarted);
  EXPECT_EQ(d.FlushCount[0], 1);
  EXPECT_EQ(d.FlushCount[1], 1);
}

TEST_F(DispatcherLineSettings, CloseDuringADispatchDefersTheTeardown) {
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  d.Dispatching = true;
  d.ClosePort();

  EXPECT_TRUE(d.ClosePending);
  // With a dispatch running, the close only invalidates the handle, asks the thread to stop and
  // marks ClosePending; the rings and ReadyEvent stay until DonePort runs.
  EXPECT_EQ(d.ComHandle, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(d.StopRequested);
  EXPECT_NE(d.DispatchRing, nullptr);
  EXPECT_NE(d.OutRing, nullptr);

  // What the ending dispatcher thread does.
  d.Dispatching = false;
  d.DonePort();
  EXPECT_EQ(d.DispatchRing, nullptr);
  EXPECT_EQ(d.OutRing, nullptr);
  EXPECT_EQ(d.ReadyEvent, INVALID_HANDLE_VALUE);
}

// The name labels the case, inject plants one failure, expected is the open's return code, and
// deviceWasOpened says whether the device must have been closed again.
struct OpenFailure {
  const char* name;
  void (*inject)(TestDispatcher&);
  int expected;
  bool deviceWasOpened;
};
void PrintTo(const OpenFailure& f, std::ostream* os) { *os << f.name; }

class DispatcherOpenFailure : public DispatcherLineSettings,
                              public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(DispatcherOpenFailure, ReturnsTheCodeAndLeavesNothingBehind) {
  TestDispatcher d;
  GetParam().inject(d);
  EXPECT_EQ(d.OpenDefault(), GetParam().expected);

  EXPECT_EQ(d.ComHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.DispatchRing, nullptr);
  EXPECT_EQ(d.OutRing, nullptr);
  EXPECT_FALSE(d.ThreadsStarted);
  EXPECT_EQ(d.ReadyEvent, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.OutputEvent, INVALID_HANDLE_VALUE);
  EXPECT_EQ(d.OutFlushEvent, INVALID_HANDLE_VALUE);
  // EventsAtOpen holds each event created during the failed open, and none of them may still be
  // open.
  for (HANDLE ev : d.EventsAtOpen) {
    EXPECT_NE(ev, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(HandleIsOpen(ev)) << "event " << ev << " still open";
  }
  if (GetParam().deviceWasOpened) {
    EXPECT_TRUE(d.Comm->Closed);
  }
}

// Injected error numbers come back negated (2, 5, 87), running out of memory gives -8, and a
// failing state write passes its own -31 through. Only the last two fail after the device was
// opened.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatcherOpenFailure,
    ::testing::Values(
        OpenFailure{"DeviceMissing", [](TestDispatcher& d) { d.OpenError = 2; }, -2, false},
        OpenFailure{"DeviceInUse", [](TestDispatcher& d) { d.OpenError = 5; }, -5, false},
        OpenFailure{"OutOfMemory", [](TestDispatcher& d) { d.OpenOutOfMemory = true; }, -8, false},
        OpenFailure{"QueueSizesRefused", [](TestDispatcher& d) { d.SetupError = 87; }, -87, true},
        OpenFailure{"StateWriteFails", [](TestDispatcher& d) { d.SetStateResult = -31; }, -31, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatcherLineSettings, UnchangedLineWritesNothingAndDoesNotWait) {
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  const int writes = d.StateWrites;
  sleeps.clear();

  // The first call asks to keep baud, parity, data bits and stop code; the second repeats the line
  // OpenDefault set up. Neither call writes state or sleeps.
  EXPECT_EQ(d.SetLine(0, 5, 9, 3), 0);
  EXPECT_EQ(d.SetLine(9600, 0, 8, 1), 0);
  EXPECT_EQ(d.StateWrites, writes);
  EXPECT_TRUE(sleeps.empty());
}

TEST_F(DispatcherLineSettings, SetLineNormalisesTheFlagWord) {
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  // Parity, DSR sensitivity and null stripping are cleared while fOutX survives. fBinary and
  // fTXContinueOnXoff are set and the DTR and RTS fields are rewritten to enable, and that
  // difference alone costs one state write.
  d.Device.Flags = DCB_fParity | DCB_fDsrSensitivity | DCB_fNull | DCB_fOutX;
  const int writes = d.StateWrites;

  EXPECT_EQ(d.SetLine(0, 5, 9, 3), 0);
  EXPECT_EQ(d.StateWrites, writes + 1);
  EXPECT_EQ(d.Device.Flags & ~(DCB_fDtrControlMask | DCB_fRtsControlMask),
            DCB_fBinary | DCB_fTXContinueOnXoff | DCB_fOutX);
  EXPECT_EQ(d.Device.Flags & DCB_fDtrControlMask, 0x10u);
  EXPECT_EQ(d.Device.Flags & DCB_fRtsControlMask, 0x1000u);
}

struct StopBitCase {
  BYTE deviceSize, deviceStop;  // before the call
  BYTE dataBits, stopBits;      // the arguments
  BYTE size, stop;              // written
};

class StopBitRules : public DispatcherLineSettings,
                     public ::testing::WithParamInterface<StopBitCase> {};

// The kept byte size and stop code come from the Device fields set below, so each row starts from
// exactly its own before state.
TEST_P(StopBitRules, WritesTheExpectedByteSizeAndStopCode) {
  const StopBitCase c = GetParam();
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  d.Device.ByteSize = c.deviceSize;
  d.Device.StopBits = c.deviceStop;
  d.Device.Flags = DCB_fBinary | DCB_fTXContinueOnXoff;
  d.Device.BaudRate = 2400;  // something changes in every case

  EXPECT_EQ(d.SetLine(9600, 5, c.dataBits, c.stopBits), 0);
  EXPECT_EQ(d.Device.ByteSize, c.size);
  EXPECT_EQ(d.Device.StopBits, c.stop);
}

// A stop code of 3 keeps the stored code, 7 becomes 2 and 0 stays 0. With five data bits any
// nonzero request gives code 1. A data-bit value of 9 keeps the stored size, and that kept size
// decides the five-bit rule.
INSTANTIATE_TEST_SUITE_P(Cases, StopBitRules,
                         ::testing::Values(StopBitCase{8, 2, 8, 0, 8, 0},   // 0 means one
                                           StopBitCase{8, 0, 8, 7, 8, 2},   // above 2 means two
                                           StopBitCase{8, 0, 8, 2, 8, 2},
                                           StopBitCase{8, 0, 5, 1, 5, 1},   // five bits: one and a half
                                           StopBitCase{8, 0, 5, 2, 5, 1},
                                           StopBitCase{8, 0, 5, 3, 5, 1},
                                           StopBitCase{7, 2, 8, 3, 8, 2},   // 3 keeps the code
                                           StopBitCase{5, 1, 9, 1, 5, 1},   // kept size of five
                                           StopBitCase{7, 0, 9, 2, 7, 2}));

TEST_F(DispatcherLineSettings, GetLineReportsOneAndAHalfStopBitsAsTwo) {
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  // Stop code 1 is reported as 2, and the index code 0xFF18 in BaudRate comes back as 19200, the
  // rate BaudFromCBR gives it.
  d.Device.StopBits = 1;
  d.Device.BaudRate = 0xFF18;
  d.Device.Parity = 3;
  d.Device.ByteSize = 6;
  int baud = 0;
  WORD parity = 0;
  BYTE dataBits = 0, stopBits = 0;
  d.GetLine(baud, parity, dataBits, stopBits);
  EXPECT_EQ(baud, 19200);
  EXPECT_EQ(parity, 3);
  EXPECT_EQ(dataBits, 6);
  EXPECT_EQ(stopBits, 2);
}

// Codes from 0xFF10 to 0xFF27 map to rates where one is defined, and 0xFEFF maps to 115200.
// Undefined codes such as 0xFF19 or 0xFF28, and plain rates like 57600, come back unchanged.
TEST(BaudFromCBR, MapsIndexCodesAndPassesPlainRates) {
  EXPECT_EQ(BaudFromCBR(0xFEFF), 115200u);
  EXPECT_EQ(BaudFromCBR(0xFF10), 110u);
  EXPECT_EQ(BaudFromCBR(0xFF18), 19200u);
  EXPECT_EQ(BaudFromCBR(0xFF19), 0xFF19u);
  EXPECT_EQ(BaudFromCBR(0xFF1B), 38400u);
  EXPECT_EQ(BaudFromCBR(0xFF27), 256000u);
  EXPECT_EQ(BaudFromCBR(0xFF28), 0xFF28u);
  EXPECT_EQ(BaudFromCBR(57600), 57600u);
}

struct DrainCase {
  DWORD lineBaud;
  BYTE size, parity, stop;
  DWORD sleep;
};

class DrainWait : public DispatcherLineSettings, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(DrainWait, SleepsTwoCharacterTimes) {
  const DrainCase c = GetParam();
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  d.LineBaud = c.lineBaud;
  d.Device.ByteSize = c.size;
  d.Device.Parity = c.parity;
  d.Device.StopBits = c.stop;
  sleeps.clear();

  d.DrainBeforeChange();
  EXPECT_EQ(sleeps, std::vector<DWORD>{c.sleep});
}

// With an empty output ring no poll sleeps happen, so the single entry is the computed wait.
// Slower lines and longer frames give longer waits: 600 ms at 300 baud against 19 at 9600.
INSTANTIATE_TEST_SUITE_P(Cases, DrainWait,
                         ::testing::Values(DrainCase{9600, 8, 0, 0, 19},
                                           DrainCase{115200, 8, 0, 0, 2},
                                           DrainCase{256000, 8, 0, 0, 2},  // doubled below 1 ms
                                           DrainCase{300, 7, 2, 0, 600},
                                           DrainCase{0xFF16, 8, 0, 2, 21}));  // index code, 8N2

TEST_F(DispatcherLineSettings, DrainWithoutALineSpeedDoesNotDivideByZero) {
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  ASSERT_EQ(d.PutBlock("ab", 2), 0);
  d.LineBaud = 0;
  sleeps.clear();
  // Each poll's sleep drains one byte, so the 2-byte ring empties in exactly two polls; the hook
  // is replaced afterwards because it captures d.
  platform::SetSleepForTesting([&](DWORD ms) {
    sleeps.push_back(ms);
    d.DrainOutput(1);
  });

  d.DrainBeforeChange();
  platform::SetSleepForTesting([this](DWORD ms) { sleeps.push_back(ms); });
  // Two polls until the ring is empty, then no computed wait.
  EXPECT_EQ(sleeps, (std::vector<DWORD>{2, 2}));
}

TEST_F(DispatcherLineSettings, DrainGivesUpAfterFiveThousandPollsAndWritesTheLine) {
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  ASSERT_EQ(d.PutBlock("stuck", 5), 0);  // nothing drains it
  const int writes = d.StateWrites;
  sleeps.clear();

  // Nothing drains the ring, so 5000 polls of 2 ms run out before the one computed wait. The line
  // is then written anyway, and LineBaud takes the new 2400.
  EXPECT_EQ(d.SetLine(2400, 5, 9, 3), 0);
  ASSERT_EQ(sleeps.size(), 5001u);
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end() - 1, 2u), 5000);
  EXPECT_EQ(sleeps.back(), 19u);  // computed at the old speed, 9600 baud
  EXPECT_EQ(d.StateWrites, writes + 1);
  EXPECT_EQ(d.Device.BaudRate, 2400u);
  EXPECT_EQ(d.LineBaud, 2400u);
}

TEST_F(DispatcherLineSettings, DtrAndRtsFollowOnlyTheLevelOne) {
  TestDispatcher d;
  ASSERT_EQ(d.OpenDefault(), 0);
  d.LineFunctions.clear();

  EXPECT_EQ(d.SetDTR(2), 0);
  EXPECT_EQ(d.DTRLevel, 2);
  EXPECT_EQ(d.SetDTR(1), 0);
  EXPECT_EQ(d.SetRTS(0), 0);
  EXPECT_EQ(d.SetRTS(1), 0);
  // Only level 1 raises a line; 2 and 0 lower it. The codes follow EscapeCommFunction: 6 CLRDTR, 5
  // SETDTR, 4 CLRRTS, 3 SETRTS.
  EXPECT_EQ(d.LineFunctions, (std::vector<int>{6, 5, 4, 3}));

  d.EscapeResult = -1;
  // A failing escape gives -1002, but the requested level is still stored.
  EXPECT_EQ(d.SetDTR(0), -1002);
  EXPECT_EQ(d.SetRTS(0), -1002);
  EXPECT_EQ(d.DTRLevel, 0);
}

TEST_F(DispatcherLineSettings, HandshakeLinesAreLeftToTheDevice) {
  TestDispatcher d;
  ASSERT_EQ(d.OpenPort("\\\\.\\COM1", 9600, 0, 8, 1, 4096, 1024,
                       ooDTROn | ooRTSOn | ooDTRHandshake | ooRTSHandshake),
            0);
  EXPECT_TRUE(d.DTRHandshake);
  EXPECT_TRUE(d.RTSHandshake);
  EXPECT_TRUE(d.LineFunctions.empty());

  d.DTRLevel = 0;
  d.RTSLevel = 0;
  // Under handshake control SetDTR and SetRTS return 1 without calling the device or changing the
  // stored level.
  EXPECT_EQ(d.SetDTR(1), 1);
  EXPECT_EQ(d.SetRTS(1), 1);
  EXPECT_EQ(d.DTRLevel, 0);
  EXPECT_EQ(d.RTSLevel, 0);
  EXPECT_TRUE(d.LineFunctions.empty());

  // A state write keeps the device's own handshake control bits.
  d.Device.Flags |= 0x20 | 0x2000;
  ASSERT_EQ(d.SetLine(4800, 5, 9, 3), 0);
  // 0x20 and 0x2000 are the handshake values of the DTR and RTS control fields.
  EXPECT_EQ(d.Device.Flags & DCB_fDtrControlMask, 0x20u);
  EXPECT_EQ(d.Device.Flags & DCB_fRtsControlMask, 0x2000u);
}

TEST_F(DispatcherLineSettings, OpenWithLinesOffLowersThem) {
  TestDispatcher d;
  // Option flags of 0 lower DTR and then RTS first (codes 6 and 4) and leave both control fields
  // at 0.
  ASSERT_EQ(d.OpenPort("\\\\.\\COM1", 9600, 0, 8, 1, 4096, 1024, 0), 0);
  ASSERT_GE(d.LineFunctions.size(), 2u);
  EXPECT_EQ(d.LineFunctions[0], 6);
  EXPECT_EQ(d.LineFunctions[1], 4);
  EXPECT_EQ(d.Device.Flags & (DCB_fDtrControlMask | DCB_fRtsControlMask), 0u);
}

TEST_F(DispatcherLineSettings, DestroyingADeferredCloseFinishesIt) {
  auto* d = new TestDispatcher;
  ASSERT_EQ(d->OpenDefault(), 0);
  d->Dispatching = true;
  d->ClosePort();
  d->Dispatching = false;
  const HANDLE ready = d->ReadyEvent;
  // Deleting the dispatcher after the dispatch ended completes the deferred teardown, which closes
  // ReadyEvent.
  delete d;
  EXPECT_FALSE(HandleIsOpen(ready));
}

}  // namespace
