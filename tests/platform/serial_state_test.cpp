// Device state of a terminal device: what a device control block does to termios, what
// reads back, the lines of a pseudo-terminal, the event mask and line-change decoding.
#include <asm/termbits.h>
#include <gtest/gtest.h>

#include "platform/win32/Comm.h"
#include "platform/win32/LastError.h"
#include "platform/win32/PlatformFamily.h"
#include "platform/win32/SerialDevice.h"
#include "support/PtyPair.h"

using namespace serialtest;

namespace {

// Each test opens the slave end through the overlapped open and closes it in TearDown only if the
// open succeeded.
class PtyDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok());
    h = OpenOverlapped(pty.SlavePath());
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  // GetCommState is checked with EXPECT, so a failure is recorded but the test continues with a
  // zeroed DCB.
  DCB Current() {
    DCB d{};
    EXPECT_TRUE(GetCommState(h, &d));
    return d;
  }

  PtyPair pty;
  HANDLE h = INVALID_HANDLE_VALUE;
};

struct StateCase {
  DWORD baud;
  BYTE byteSize;
  BYTE parity;
  BYTE stopBits;
};

TEST_F(PtyDevice, LineSettingsReachTheFarEndAndReadBackAsWritten) {
  // Parity values 1 and 3 must set PARODD, 3 and 4 must set CMSPAR, and any nonzero stop-bits
  // value must set two stop bits. For example, {56000, 8, 1, 2} expects odd parity, no mark/space
  // parity and two stop bits.
  const StateCase cases[] = {
      {9600, 8, 0, 0},  {14400, 7, 2, 0}, {56000, 8, 1, 2}, {128000, 8, 3, 0},
      {256000, 8, 4, 0}, {115200, 5, 0, 1}, {300, 6, 0, 2},  {921600, 8, 0, 0},
  };
  for (const StateCase& c : cases) {
    SCOPED_TRACE(c.baud);
    DCB d = Current();
    d.BaudRate = c.baud;
    d.ByteSize = c.byteSize;
    d.Parity = c.parity;
    d.StopBits = c.stopBits;
    // Fields termios has no place for are kept all the same.
    d.XonLim = static_cast<WORD>(c.baud & 0x7FF);
    d.XoffLim = 409;
    d.EvtChar = 0x7E;
    // The flags include bits that no termios field expresses, yet they must read back unchanged.
    d.Flags = DCB_fBinary | DCB_fOutxDsrFlow | DCB_fDsrSensitivity | 0x0020 | 0x1000;
    ASSERT_TRUE(SetCommState(h, &d)) << GetLastError();

    FarSettings far;
    ASSERT_TRUE(pty.Settings(&far));
    EXPECT_EQ(far.baud, c.baud);
    EXPECT_EQ(far.twoStopBits, c.stopBits != 0);  // one and a half is two on Linux
    EXPECT_EQ(far.parodd, c.parity == 1 || c.parity == 3);
    EXPECT_EQ(far.cmspar, c.parity == 3 || c.parity == 4);

    // Every field, including those termios cannot hold, must come back exactly as written.
    const DCB back = Current();
    EXPECT_EQ(back.BaudRate, d.BaudRate);
    EXPECT_EQ(back.ByteSize, d.ByteSize);
    EXPECT_EQ(back.Parity, d.Parity);
    EXPECT_EQ(back.StopBits, d.StopBits);
    EXPECT_EQ(back.Flags, d.Flags);
    EXPECT_EQ(back.XonLim, d.XonLim);
    EXPECT_EQ(back.XoffLim, d.XoffLim);
    EXPECT_EQ(back.EvtChar, d.EvtChar);
  }
}

struct WordsCase {
  BYTE byteSize, parity, stopBits;
  DWORD baud;
  tcflag_t cflag;  // size, parity, stop bits and speed bits expected
};

TEST(TermiosWords, StateBecomesSizeParityStopAndSpeedBits) {
  // The mask limits the comparison to size, parity, stop and speed bits, so other cflag bits do
  // not affect it.
  constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CBAUD;
  // Standard rates map to their B constants. Rates without one, such as 14400, 56000 and 256000,
  // use BOTHER, with the actual rate carried in the speed field.
  const WordsCase cases[] = {
      {8, 0, 0, 9600, CS8 | B9600},
      {7, 2, 0, 19200, CS7 | PARENB | B19200},
      {8, 1, 2, 115200, CS8 | PARENB | PARODD | CSTOPB | B115200},
      {8, 3, 0, 57600, CS8 | PARENB | PARODD | CMSPAR | B57600},
      {8, 4, 0, 4800, CS8 | PARENB | CMSPAR | B4800},
      {5, 0, 1, 110, CS5 | CSTOPB | B110},
      {6, 0, 0, 14400, CS6 | BOTHER},
      {8, 0, 0, 56000, CS8 | BOTHER},
      {8, 0, 0, 256000, CS8 | BOTHER},
  };
  for (const WordsCase& c : cases) {
    DCB d{};
    d.BaudRate = c.baud;
    d.ByteSize = c.byteSize;
    d.Parity = c.parity;
    d.StopBits = c.stopBits;
    d.Flags = DCB_fBinary;
    const platform::TermiosWords w = platform::TermiosForState(d, false);
    EXPECT_EQ(w.cflag & kLine, c.cflag) << c.baud;
    EXPECT_EQ(w.speed, c.baud);
    // CREAD and CLOCAL are expected in every case.
    EXPECT_EQ(w.cflag & (CREAD | CLOCAL), CREAD | CLOCAL);
  }
}

TEST(TermiosWords, RawModeAndParityCheckingFollowTheState) {
  DCB d{};
  d.BaudRate = 9600;
  d.ByteSize = 8;
  d.Parity = 2;
  d.Flags = DCB_fBinary | DCB_fParity;
  d.XonChar = 1;
  d.XoffChar = 2;
  // With parity and parity checking on, input flags hold only INPCK, there is no output or local
  // processing, and VMIN and VTIME are 0. The XON and XOFF characters land in VSTART and VSTOP.
  platform::TermiosWords w = platform::TermiosForState(d, true);
  EXPECT_EQ(w.iflag, static_cast<uint32_t>(INPCK));
  EXPECT_EQ(w.oflag, 0u);
  EXPECT_EQ(w.lflag, 0u);
  EXPECT_EQ(w.vmin, 0);
  EXPECT_EQ(w.vtime, 0);
  EXPECT_EQ(w.vstart, 1);
  EXPECT_EQ(w.vstop, 2);
  EXPECT_NE(w.cflag & HUPCL, 0u);
  d.Parity = 0;  // nothing to check without parity
  // This call changes both the parity and the boolean argument; the test expects both INPCK and
  // HUPCL to be gone afterwards.
  w = platform::TermiosForState(d, false);
  EXPECT_EQ(w.iflag, 0u);
  EXPECT_EQ(w.cflag & HUPCL, 0u);
}

struct FlowCase {
  DWORD flags;
  bool crtscts;
  bool ixon;
  bool ixoff;
};

TEST_F(PtyDevice, StateWritesKeepRawModeAndMapTheFlowSettings) {
  // CTS output flow or RTS handshake set CRTSCTS, RTS toggle does not, fOutX sets IXON and fInX
  // sets IXOFF.
  const FlowCase cases[] = {
      {DCB_fBinary | 0x1000, false, false, false},
      {DCB_fBinary | DCB_fOutxCtsFlow, true, false, false},
      {DCB_fBinary | 0x2000, true, false, false},  // RTS handshake
      {DCB_fBinary | DCB_fOutX, false, true, false},
      {DCB_fBinary | DCB_fInX, false, false, true},
      {DCB_fBinary | DCB_fOutX | DCB_fInX | 0x3000, false, true, true},  // RTS toggle is no CRTSCTS
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.flags);
    DCB d = Current();
    d.Flags = c.flags;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    ASSERT_TRUE(SetCommState(h, &d));
    FarSettings far;
    ASSERT_TRUE(pty.Settings(&far));
    EXPECT_EQ(far.crtscts, c.crtscts);
    EXPECT_EQ(far.ixon, c.ixon);
    EXPECT_EQ(far.ixoff, c.ixoff);
    // Every state write must leave the device in raw mode with VMIN and VTIME at 0.
    EXPECT_FALSE(far.canonical);
    EXPECT_FALSE(far.outputProcessing);
    EXPECT_TRUE(far.creadClocal);
    EXPECT_EQ(far.vmin, 0);
    EXPECT_EQ(far.vtime, 0);
  }
}

// Opening alone, with no state written yet, must already leave the pty raw with eight-bit bytes
// and the reported baud equal to the pty's own.
TEST_F(PtyDevice, FirstCallPutsTheDeviceInRawEightBitMode) {
  const DCB d = Current();
  EXPECT_EQ(d.ByteSize, 8);
  EXPECT_EQ(d.Parity, 0);
  EXPECT_NE(d.Flags & DCB_fBinary, 0u);
  FarSettings far;
  ASSERT_TRUE(pty.Settings(&far));
  EXPECT_FALSE(far.canonical);
  EXPECT_EQ(far.baud, d.BaudRate);
  EXPECT_EQ(far.byteSize, 8);
}

TEST_F(PtyDevice, ImpossibleStatesAreRefusedAndChangeNothing) {
  const DCB good = Current();
  auto with = [&](auto change) {
    DCB d = good;
    change(d);
    return d;
  };
  const DCB bad[] = {
      with([](DCB& d) { d.ByteSize = 4; }), with([](DCB& d) { d.ByteSize = 9; }),
      with([](DCB& d) { d.Parity = 5; }),   with([](DCB& d) { d.StopBits = 3; }),
      with([](DCB& d) { d.BaudRate = 0; }),
  };
  // Each bad variant is refused with ERROR_INVALID_PARAMETER, and the state read back afterwards
  // equals the original, so no part of a refused state reaches the device.
  for (const DCB& d : bad) {
    EXPECT_FALSE(SetCommState(h, &d));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  const DCB after = Current();
  EXPECT_EQ(after.BaudRate, good.BaudRate);
  EXPECT_EQ(after.ByteSize, good.ByteSize);
  EXPECT_EQ(after.Parity, good.Parity);
  EXPECT_EQ(after.StopBits, good.StopBits);
}

TEST_F(PtyDevice, PseudoTerminalHasNoModemLinesButAcceptsLineFunctions) {
  DWORD status = 0xFFFF;
  ASSERT_TRUE(GetCommModemStatus(h, &status));
  // A pseudo-terminal reports no modem lines at all, even though the DTR and RTS functions are
  // accepted.
  EXPECT_EQ(status, 0u);
  for (DWORD f : {SETDTR, CLRDTR, SETRTS, CLRRTS}) EXPECT_TRUE(EscapeCommFunction(h, f)) << f;
  // An unknown function code is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(EscapeCommFunction(h, 77));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(EscapeCommFunction(h, platform::kEscapeGetUartBase));  // no UART behind a pty
}

TEST_F(PtyDevice, EventMaskRefusesTheRingTrailingEdgeOnTheNtFamilyOnly) {
  DWORD mask = 0;
  // Waiting for an event before any mask has been set is refused with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(WaitCommEvent(h, &mask, nullptr));  // no mask set yet
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  EXPECT_FALSE(SetCommMask(h, 0x21F9));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(SetCommMask(h, 0x4001));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(SetCommMask(h, 0x1F9));
  ASSERT_TRUE(GetCommMask(h, &mask));
  EXPECT_EQ(mask, 0x1F9u);

  // With the NT family switched off, the mask refused above is accepted. The family is switched
  // back before reading the mask, so later code runs as NT again.
  platform::SetNtFamilyForTesting(false);
  EXPECT_TRUE(SetCommMask(h, 0x21F9));
  platform::SetNtFamilyForTesting(true);
  ASSERT_TRUE(GetCommMask(h, &mask));
  EXPECT_EQ(mask, 0x21F9u);
}

TEST_F(PtyDevice, TimeoutsReadBackAsSet) {
  // The all-ones interval value is expected to read back unchanged.
  const COMMTIMEOUTS t{0xFFFFFFFFu, 0, 0, 7, 300};
  ASSERT_TRUE(SetCommTimeouts(h, &t));
  COMMTIMEOUTS back{};
  ASSERT_TRUE(GetCommTimeouts(h, &back));
  EXPECT_EQ(back.ReadIntervalTimeout, t.ReadIntervalTimeout);
  EXPECT_EQ(back.WriteTotalTimeoutMultiplier, 7u);
  EXPECT_EQ(back.WriteTotalTimeoutConstant, 300u);
  EXPECT_TRUE(SetupComm(h, 4096, 4096));
}

struct SampleCase {
  const char* what;
  platform::LineSample before, after;
  DWORD events, errors;
};

// A sample with only line levels; its counters are marked absent.
platform::LineSample Levels(DWORD modem) {
  platform::LineSample s;
  s.modem = modem;
  return s;
}

// A sample whose counters are marked valid, so changes in the counters count alongside changes in
// the levels.
platform::LineSample Counted(DWORD modem, uint32_t cts, uint32_t ring, uint32_t frame, uint32_t brk,
                             uint32_t bufOverrun = 0) {
  platform::LineSample s;
  s.modem = modem;
  s.counters = true;
  s.cts = cts;
  s.ring = ring;
  s.frame = frame;
  s.brk = brk;
  s.bufOverrun = bufOverrun;
  return s;
}

TEST(LineSamples, ChangesBecomeCommEventsAndLineErrors) {
  // A level change raises the event for its line, and a falling ring raises EV_RINGTE. Rising
  // counters catch pulses between samples: CTS 4 to 6 at the same level gives EV_CTS, and a
  // counted ring gives both ring edges. Framing errors and breaks also set CE_FRAME or CE_BREAK,
  // and a buffer overrun sets CE_RXOVER with no event. Wrapping from 0xFFFFFFFF to 0 still counts
  // as a change, and counters present only in the later sample raise nothing.
  const SampleCase cases[] = {
      {"nothing", Levels(MS_CTS_ON), Levels(MS_CTS_ON), 0, 0},
      {"cts and dcd change", Levels(MS_CTS_ON), Levels(MS_RLSD_ON), EV_CTS | EV_RLSD, 0},
      {"dsr rises", Levels(0), Levels(MS_DSR_ON), EV_DSR, 0},
      {"ring rises", Levels(0), Levels(MS_RING_ON), EV_RING, 0},
      {"ring falls", Levels(MS_RING_ON), Levels(0), EV_RINGTE, 0},
      {"cts pulse between samples", Counted(0, 4, 0, 0, 0), Counted(0, 6, 0, 0, 0), EV_CTS, 0},
      {"ring counted", Counted(0, 0, 1, 0, 0), Counted(0, 0, 2, 0, 0), EV_RING | EV_RINGTE, 0},
      {"framing error", Counted(0, 0, 0, 0, 0), Counted(0, 0, 0, 1, 0), EV_ERR, CE_FRAME},
      {"break", Counted(0, 0, 0, 0, 3), Counted(0, 0, 0, 0, 4), EV_BREAK, CE_BREAK},
      {"buffer overrun", Counted(0, 0, 0, 0, 0, 0), Counted(0, 0, 0, 0, 0, 1), 0, CE_RXOVER},
      {"counter wraps", Counted(0, 0xFFFFFFFFu, 0, 0, 0), Counted(0, 0, 0, 0, 0), EV_CTS, 0},
      {"counters only after", Levels(0), Counted(0, 5, 5, 5, 5), 0, 0},
  };
  for (const SampleCase& c : cases) {
    DWORD events = 0, errors = 0;
    platform::DiffLineSamples(c.before, c.after, &events, &errors);
    EXPECT_EQ(events, c.events) << c.what;
    EXPECT_EQ(errors, c.errors) << c.what;
  }
}

}  // namespace
