// Hardware and software flow control, the flow characters, event-word bits and
// RS-485 mode, checked against the device control block they write.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/PlatformFamily.h"
#include "port/support/TestDispatcher.h"

namespace {

// Masking the flag word with these bits leaves out the rest, so each case names only its flow
// settings.
constexpr DWORD FlowFlags = DCB_fOutxCtsFlow | DCB_fOutxDsrFlow | DCB_fDtrControlMask |
                            DCB_fRtsControlMask | DCB_fOutX | DCB_fInX;

class FlowControl : public ::testing::Test {
 protected:
  // Sleeps become no-ops so that waits inside the dispatcher return at once. TearDown puts back
  // the sleep, the NT family flag and the hardware port path, which some tests change.
  void SetUp() override {
    platform::SetSleepForTesting([](DWORD) {});
    ASSERT_EQ(d.OpenDefault(), 0);  // DTR and RTS on, input queue 4096
  }
  void TearDown() override {
    platform::SetSleepForTesting({});
    platform::SetNtFamilyForTesting(true);
    platform::SetHardwarePortPathForTesting("");
  }
  TestDispatcher d;
};

TEST_F(FlowControl, EachOptionSetWritesItsDeviceState) {
  using Step = std::function<int(TestDispatcher&)>;
  // With the 4096-byte input queue, XoffLim is 4096 minus the first argument and XonLim is the
  // second. So (3686, 409) gives 409 and 410, and (100, 100) gives 100 and 3996.
  struct Case {
    const char* name;
    Step setup;  // run first; its result is not checked
    Step call;
    int result;
    DWORD flags;  // the flow bits of the device's flag word
    WORD xonLim, xoffLim;
    char xon, xoff;
    bool dtrHandshake, rtsHandshake;
  };
  const Step none = [](TestDispatcher&) { return 0; };
  // Without handshake, the DTR and RTS control fields follow the line levels: open leaves 0x0010 |
  // 0x1000, and both lines low leave 0. Software option 1 sets only the transmit side and keeps
  // the earlier limits. Both SetSWFlowOptions uses here reset the characters to 17 and 19.
  // ClearSWFlowOptions keeps the limits and characters.
  const Case cases[] = {
      {"RTS handshake", none, [](TestDispatcher& t) { return t.SetHWFlowOptions(3686, 409, 2); },
       0, 0x0010 | 0x2000, 409, 410, 0, 0, false, true},
      {"DTR handshake", none, [](TestDispatcher& t) { return t.SetHWFlowOptions(4000, 100, 1); },
       0, 0x0020 | 0x1000, 100, 96, 0, 0, true, false},
      {"require DSR and CTS", none,
       [](TestDispatcher& t) { return t.SetHWFlowOptions(4096, 0, 4 | 8); }, 0,
       DCB_fOutxDsrFlow | DCB_fOutxCtsFlow | 0x0010 | 0x1000, 0, 0, 0, 0, false, false},
      {"no handshake with both lines low",
       [](TestDispatcher& t) { return t.SetDTR(0) + t.SetRTS(0); },
       [](TestDispatcher& t) { return t.SetHWFlowOptions(100, 100, 0); }, 0, 0, 100, 3996, 0, 0,
       false, false},
      {"handshake given up again",
       [](TestDispatcher& t) { return t.SetHWFlowOptions(3000, 1000, 1 | 2 | 8); },
       [](TestDispatcher& t) { return t.SetHWFlowOptions(3000, 1000, 0); }, 0, 0x0010 | 0x1000,
       1000, 1096, 0, 0, false, false},
      {"RS-485 toggle on the NT family", [](TestDispatcher& t) { t.SetRS485Mode(true); return 0; },
       [](TestDispatcher& t) { return t.SetHWFlowOptions(3000, 1000, 0); }, 0, 0x0010 | 0x3000,
       1000, 1096, 0, 0, false, true},
      {"receive and transmit XON/XOFF", none,
       [](TestDispatcher& t) { return t.SetSWFlowOptions(3500, 500, 3); }, 0,
       DCB_fInX | DCB_fOutX | 0x0010 | 0x1000, 500, 596, 17, 19, false, false},
      {"transmit side after both", [](TestDispatcher& t) { return t.SetSWFlowOptions(3500, 500, 3); },
       [](TestDispatcher& t) { return t.SetSWFlowOptions(4000, 0, 1); }, 0,
       DCB_fOutX | 0x0010 | 0x1000, 500, 596, 17, 19, false, false},
      {"software flow resets the characters",
       [](TestDispatcher& t) { return t.SetFlowChars(1, 2); },
       [](TestDispatcher& t) { return t.SetSWFlowOptions(0, 0, 1); }, 0,
       DCB_fOutX | 0x0010 | 0x1000, 0, 0, 17, 19, false, false},
      {"characters of their own", none, [](TestDispatcher& t) { return t.SetFlowChars(1, 2); }, 0,
       0x0010 | 0x1000, 0, 0, 1, 2, false, false},
      {"software flow cleared", [](TestDispatcher& t) { return t.SetSWFlowOptions(4000, 0, 3); },
       [](TestDispatcher& t) { return t.ClearSWFlowOptions(); }, 0, 0x0010 | 0x1000, 0, 96, 17,
       19, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh dispatcher for each case keeps one case's setup from reaching the next.
    TestDispatcher t;
    ASSERT_EQ(t.OpenDefault(), 0);
    c.setup(t);
    EXPECT_EQ(c.call(t), c.result);
    EXPECT_EQ(t.Device.Flags & FlowFlags, c.flags);
    EXPECT_EQ(t.Device.XonLim, c.xonLim);
    EXPECT_EQ(t.Device.XoffLim, c.xoffLim);
    EXPECT_EQ(t.Device.XonChar, c.xon);
    EXPECT_EQ(t.Device.XoffChar, c.xoff);
    EXPECT_EQ(t.DTRHandshake, c.dtrHandshake);
    EXPECT_EQ(t.RTSHandshake, c.rtsHandshake);
    EXPECT_EQ(t.Device.BaudRate, 9600u) << "the line settings stay";
  }
}

// With RTS under handshake, SetRTS(0) returns 1 and sends nothing, while SetDTR(0) still sends
// CLRDTR.
TEST_F(FlowControl, ALineUnderHandshakeIsLeftToTheDevice) {
  ASSERT_EQ(d.SetHWFlowOptions(3686, 409, 2), 0);
  d.LineFunctions.clear();
  EXPECT_EQ(d.SetRTS(0), 1);
  EXPECT_EQ(d.SetDTR(0), 0);
  EXPECT_EQ(d.LineFunctions, std::vector<int>{CLRDTR});
  EXPECT_EQ(d.RTSLevel, 1) << "the level asked for before the handshake stays";
}

// A second argument above the first, or a first argument above the 4096-byte queue, returns -1002
// before any state write.
TEST_F(FlowControl, BadBufferLimitsChangeNothing) {
  const int writes = d.StateWrites;
  const DCB before = d.Device;
  EXPECT_EQ(d.SetHWFlowOptions(100, 200, 0), -1002);
  EXPECT_EQ(d.SetHWFlowOptions(5000, 100, 0), -1002);
  EXPECT_EQ(d.SetSWFlowOptions(100, 200, 2), -1002);
  EXPECT_EQ(d.SetSWFlowOptions(4097, 0, 2), -1002);
  EXPECT_EQ(d.StateWrites, writes);
  EXPECT_EQ(d.Device.Flags, before.Flags);
}

// The failing write's error is returned, yet ComDCB already holds the new values, so the failure
// cannot be read back from it.
TEST_F(FlowControl, AFailedStateWriteIsReportedAndTheNewValuesAreKept) {
  d.SetStateResult = -5;
  EXPECT_EQ(d.SetHWFlowOptions(3000, 1000, 2), -5);
  EXPECT_EQ(d.ComDCB.Flags & DCB_fRtsControlMask, 0x2000u);
  EXPECT_EQ(d.SetFlowChars(3, 4), -5);
  EXPECT_EQ(d.ComDCB.XonChar, 3);
}

// GetFlowOptions rebuilds the option words from the stored state, so hardware 1|4|8, software 3
// and the characters come back as given.
TEST_F(FlowControl, FlowOptionsReadBackAsThePortPassesThem) {
  d.SetHWFlowOptions(3000, 1000, 1 | 4 | 8);
  d.SetSWFlowOptions(3000, 1000, 3);
  d.SetFlowChars(5, 6);
  DWORD hw = 99, sw = 99;
  BYTE on = 0, off = 0;
  EXPECT_EQ(d.GetFlowOptions(hw, sw, on, off), 0);
  EXPECT_EQ(hw, 1u | 4u | 8u);
  EXPECT_EQ(sw, 3u);
  EXPECT_EQ(on, 5);
  EXPECT_EQ(off, 6);

  d.SetRS485Mode(true);
  d.SetHWFlowOptions(3000, 1000, 0);
  EXPECT_EQ(d.GetFlowOptions(hw, sw, on, off), 0);
  EXPECT_EQ(hw, 2u) << "toggle mode reads as the RTS handshake";
}

// Off the NT family, switching RS-485 on copies UartBase from the comm device. With base 0,
// PutChar fails with -3010. With a base set, the RTS field keeps the value open gave it, and
// PutChar raises RTS before sending.
TEST_F(FlowControl, RS485OnTheOlderFamilyUsesTheUartBaseForSending) {
  platform::SetNtFamilyForTesting(false);
  d.SetRS485Mode(true);
  EXPECT_EQ(d.UartBase, 0);
  EXPECT_EQ(d.PutChar('x'), -3010) << "no base address: nothing may be sent";

  d.Comm->UartBase = 0x3F8;
  d.SetRS485Mode(true);
  EXPECT_EQ(d.UartBase, 0x3F8);
  d.SetHWFlowOptions(3000, 1000, 0);
  EXPECT_EQ(d.Device.Flags & DCB_fRtsControlMask, 0x1000u) << "no driver toggle here";
  d.LineFunctions.clear();
  EXPECT_EQ(d.PutChar('x'), 0);
  EXPECT_EQ(d.LineFunctions, std::vector<int>{SETRTS}) << "the transmitter goes on first";

  d.SetRS485Mode(false);
  EXPECT_FALSE(d.RS485Active);
}

TEST_F(FlowControl, EventFlagBitsAreSetAndClearedOneByOne) {
  d.SetEventFlagBits(4 | 1);
  d.SetEventFlagBits(8);
  d.ClearEventFlagBits(1 | 2);
  EXPECT_EQ(d.EventFlags, 4u | 8u);
}

// ReadPortByte reads the byte at the given offset of the file named as the hardware port path. An
// offset past the end, or a missing file, gives 0xFF.
TEST(HardwarePortInput, ReadsTheByteAtTheAddressAndAllBitsWhenThePortCannotBeRead) {
  char path[] = "doru-port-XXXXXX";  // in the working directory
  // mkstemp rewrites the X characters in place, so path holds the real name for the later calls
  // and for the removal.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const unsigned char bytes[] = {0x00, 0x11, 0x22, 0x40};
  ASSERT_EQ(write(fd, bytes, sizeof(bytes)), static_cast<ssize_t>(sizeof(bytes)));
  close(fd);
  platform::SetHardwarePortPathForTesting(path);
  EXPECT_EQ(ReadPortByte(3), 0x40);
  EXPECT_EQ(ReadPortByte(1), 0x11);
  EXPECT_EQ(ReadPortByte(100), 0xFF) << "past the end";
  std::remove(path);
  EXPECT_EQ(ReadPortByte(1), 0xFF) << "no such device";
  platform::SetHardwarePortPathForTesting("");
}

}  // namespace
