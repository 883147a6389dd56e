// The in-memory null-modem pair: data, crossed lines, rings, line errors and breaks,
// failing calls and slow or stalled writes, reached as a COM number.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/win32/ComMap.h"
#include "platform/win32/Comm.h"
#include "platform/win32/LastError.h"
#include "platform/win32/PlatformFamily.h"
#include "platform/win32/VirtualPort.h"
#include "support/PtyPair.h"

using namespace serialtest;

namespace {

// The COM number the pair is registered under; the path opened in SetUp, \\.\COM17, names the same
// number.
constexpr int kCom = 17;
constexpr DWORD kMaxDword = 0xFFFFFFFFu;

class VirtualCom : public ::testing::Test {
 protected:
  // Creates the pair and maps COM17 to the near end, then opens it overlapped, so each test
  // reaches near through h and drives far directly.
  void SetUp() override {
    std::tie(near, far) = platform::VirtualPort::CreatePair();
    platform::RegisterVirtualComPort(kCom, near);
    h = OpenOverlapped("\\\\.\\COM17");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    // ReadIntervalTimeout of MAXDWORD with zero total timeouts makes a read return at once with
    // whatever is already buffered.
    const COMMTIMEOUTS t{kMaxDword, 0, 0, 0, 0};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
  }
  void TearDown() override {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    platform::UnregisterVirtualComPort(kCom);
  }
  // Waits for the next comm event and returns its mask.
  DWORD NextEvent() {
    DWORD n = 0;
    // WaitCommEvent either completes at once with mask filled in, or reports ERROR_IO_PENDING and
    // finishes through waitRec; both paths return the same mask field.
    if (!WaitCommEvent(h, &mask, &waitRec.ov)) {
      EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
      EXPECT_TRUE(waitRec.Signalled());
      EXPECT_TRUE(GetOverlappedResult(h, &waitRec.ov, &n, TRUE));
    }
    return mask;
  }
  DWORD Modem() {
    // Starts at 0xFFFF so a call that left the status untouched would not match any expected
    // value.
    DWORD s = 0xFFFF;
    EXPECT_TRUE(GetCommModemStatus(h, &s));
    return s;
  }

  std::shared_ptr<platform::VirtualPort> near, far;
  // Outlives TearDown's close, which completes whatever is still pending.
  Overlapped o, waitRec;
  DWORD mask = 0;
  HANDLE h = INVALID_HANDLE_VALUE;
};

TEST_F(VirtualCom, BytesCrossInBothDirections) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  // What far sends becomes input on near, which raises EV_RXCHAR on this handle.
  far->Send("OK\r\n");
  EXPECT_EQ(NextEvent(), EV_RXCHAR);
  char buf[16];
  DWORD n = 0;
  // Because of the timeouts set in SetUp, the read returns at once with the 4 buffered bytes
  // instead of waiting to fill all 16.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, &o.ov));
  EXPECT_EQ(std::string(buf, n), "OK\r\n");

  ASSERT_TRUE(WriteFile(h, "AT\r", 3, &n, &o.ov));
  EXPECT_EQ(n, 3u);
  // TakeReceived gives the bytes that reached far from this end.
  const std::vector<BYTE> got = far->TakeReceived();
  EXPECT_EQ(std::string(got.begin(), got.end()), "AT\r");
}

TEST_F(VirtualCom, LinesCrossOverLikeANullModem) {
  // Opening raised this end's DTR and RTS; the far end has raised nothing.
  EXPECT_TRUE(near->Dtr());
  EXPECT_TRUE(near->Rts());
  // The modem status here is built from far's lines, and none of them is up yet.
  EXPECT_EQ(Modem(), 0u);
  ASSERT_TRUE(SetCommMask(h, EV_CTS | EV_DSR | EV_RLSD));

  far->SetDtr(true);
  // Far's DTR appears here as both DSR and RLSD, so one change reports both events in one mask.
  EXPECT_EQ(NextEvent(), EV_DSR | EV_RLSD);
  EXPECT_EQ(Modem(), MS_DSR_ON | MS_RLSD_ON);
  far->SetRts(true);
  // Far's RTS appears here as CTS.
  EXPECT_EQ(NextEvent(), EV_CTS);
  EXPECT_EQ(Modem(), MS_DSR_ON | MS_RLSD_ON | MS_CTS_ON);

  // Applied in turn, each pair is near's expected (DTR, RTS) afterwards: clearing DTR leaves RTS
  // up, clearing RTS drops both, and then each line is raised again.
  const std::pair<DWORD, std::pair<bool, bool>> escapes[] = {
      {CLRDTR, {false, true}}, {CLRRTS, {false, false}}, {SETRTS, {false, true}}, {SETDTR, {true, true}}};
  for (const auto& [func, lines] : escapes) {
    ASSERT_TRUE(EscapeCommFunction(h, func));
    EXPECT_EQ(near->Dtr(), lines.first) << func;
    EXPECT_EQ(near->Rts(), lines.second) << func;
  }

  // The far end, opened too, sees this end's lines as its inputs, and sees them drop at close.
  const HANDLE other = far->Open();
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  DWORD s = 0;
  ASSERT_TRUE(GetCommModemStatus(other, &s));
  // The last two escapes left near's DTR and RTS both up, so far sees DSR, RLSD and CTS.
  EXPECT_EQ(s, MS_DSR_ON | MS_RLSD_ON | MS_CTS_ON);
  CloseHandle(h);
  h = INVALID_HANDLE_VALUE;
  ASSERT_TRUE(GetCommModemStatus(other, &s));
  EXPECT_EQ(s, 0u);
  CloseHandle(other);
}

TEST_F(VirtualCom, StateWritesDriveTheLinesAndReadBack) {
  DCB d{};
  ASSERT_TRUE(GetCommState(h, &d));
  d.BaudRate = 57600;
  d.Flags = (d.Flags & ~(DCB_fDtrControlMask | DCB_fRtsControlMask)) | 0x1000;  // DTR off, RTS on
  ASSERT_TRUE(SetCommState(h, &d));
  EXPECT_FALSE(near->Dtr());
  EXPECT_TRUE(near->Rts());
  EXPECT_EQ(near->State().BaudRate, 57600u);
  DCB back{};
  ASSERT_TRUE(GetCommState(h, &back));
  EXPECT_EQ(back.BaudRate, 57600u);
  // The flag bits read back exactly as they were written.
  EXPECT_EQ(back.Flags, d.Flags);
}

TEST_F(VirtualCom, RingsAppearAsEventsAndInTheModemStatus) {
  ASSERT_TRUE(SetCommMask(h, EV_RING));
  near->Ring();
  EXPECT_EQ(NextEvent(), EV_RING);
  EXPECT_EQ(Modem() & MS_RING_ON, 0u);  // the ring is over
  // A held ring indicator also raises EV_RING, and it stays in the modem status until it is
  // cleared.
  near->SetRingIndicator(true);
  EXPECT_EQ(NextEvent(), EV_RING);
  EXPECT_EQ(Modem() & MS_RING_ON, MS_RING_ON);
  near->SetRingIndicator(false);

  // The older family's drivers also report the trailing edge.
  platform::SetNtFamilyForTesting(false);
  // The mask is set while the older family is selected, and the family is restored before the
  // assertion, which could otherwise end the test early with the older family still in effect.
  const BOOL set = SetCommMask(h, EV_RING | EV_RINGTE);
  platform::SetNtFamilyForTesting(true);
  ASSERT_TRUE(set);
  near->Ring();
  // A single ring then reports its leading and trailing edges in one mask.
  EXPECT_EQ(NextEvent(), EV_RING | EV_RINGTE);
}

TEST_F(VirtualCom, InjectedLineErrorsAndBreaksBecomeEventsAndErrorBits) {
  ASSERT_TRUE(SetCommMask(h, EV_ERR | EV_BREAK | EV_CTS));
  // Starts nonzero so that a ClearCommError which never wrote the errors would show up.
  DWORD errors = 0xFF;
  COMSTAT stat{};

  near->InjectLineErrors(CE_FRAME | CE_OVERRUN);
  EXPECT_EQ(NextEvent(), EV_ERR);
  ASSERT_TRUE(ClearCommError(h, &errors, &stat));
  EXPECT_EQ(errors, CE_FRAME | CE_OVERRUN);
  // Reading the errors clears them, so the second call gives 0.
  ASSERT_TRUE(ClearCommError(h, &errors, &stat));
  EXPECT_EQ(errors, 0u);

  near->InjectBreak();
  EXPECT_EQ(NextEvent(), EV_BREAK);
  // A break sent by the far end arrives the same way.
  const HANDLE other = far->Open();
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(EscapeCommFunction(other, SETBREAK));
  ASSERT_TRUE(EscapeCommFunction(other, CLRBREAK));
  CloseHandle(other);
  // Other bits may be set along with the break, so only EV_BREAK is checked.
  const DWORD mask = NextEvent();
  EXPECT_NE(mask & EV_BREAK, 0u);
  ASSERT_TRUE(ClearCommError(h, &errors, &stat));
  // The break is also reported in the error bits, as CE_BREAK.
  EXPECT_EQ(errors, CE_BREAK);

  // Errors that came while the mask did not ask for them still count for ClearCommError.
  ASSERT_TRUE(SetCommMask(h, EV_CTS));
  near->InjectLineErrors(CE_RXPARITY);
  ASSERT_TRUE(ClearCommError(h, &errors, &stat));
  EXPECT_EQ(errors, CE_RXPARITY);
}

TEST_F(VirtualCom, ChosenCallFailsWithTheChosenError) {
  ASSERT_TRUE(SetCommMask(h, EV_RXCHAR));
  near->FailCall("WaitCommEvent", ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WaitCommEvent(h, &mask, &o.ov));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(WaitCommEvent(h, &mask, &o.ov));  // once only: the next one waits
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(SetCommMask(h, 0));

  // With a count of -1 the call keeps failing, here three times in a row, until ClearFailures.
  near->FailCall("ReadFile", ERROR_GEN_FAILURE, -1);
  char c;
  DWORD n;
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(ReadFile(h, &c, 1, &n, &o.ov));
    EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  }
  near->ClearFailures();
  // Once the failures are cleared, the read succeeds at once even with no data, because of the
  // timeouts from SetUp.
  EXPECT_TRUE(ReadFile(h, &c, 1, &n, &o.ov));

  // The port is closed first, so the next open can fail only from the injected CreateFile error
  // and not from the single-open rule.
  CloseHandle(h);
  near->FailCall("CreateFile", ERROR_ACCESS_DENIED);
  h = OpenOverlapped("\\\\.\\COM17");
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(VirtualCom, OpenEndCannotBeOpenedTwice) {
  // SetUp already holds the near end open, so a second open of the same COM number is refused.
  EXPECT_EQ(OpenOverlapped("\\\\.\\COM17"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(VirtualCom, StalledWriteStaysPendingUntilPurgedOrReleased) {
  // Once writes are stalled, each write stays pending until it is released or purged.
  near->StallWrites();
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, "stuck", 5, &n, &o.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // With bWait FALSE the call only polls, and ERROR_IO_INCOMPLETE says the write is still in
  // progress.
  EXPECT_FALSE(GetOverlappedResult(h, &o.ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  COMSTAT stat{};
  ASSERT_TRUE(ClearCommError(h, nullptr, &stat));
  // The 5 bytes of the stalled write count as queued output.
  EXPECT_EQ(stat.cbOutQue, 5u);

  // Purging the transmit side ends the pending write with ERROR_OPERATION_ABORTED, and none of its
  // bytes reach far.
  ASSERT_TRUE(PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR));
  ASSERT_TRUE(o.Signalled());
  EXPECT_FALSE(GetOverlappedResult(h, &o.ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_TRUE(far->TakeReceived().empty());

  // Writes are still stalled after the purge, so this write is pending as well until
  // ReleaseWrites.
  EXPECT_FALSE(WriteFile(h, "later", 5, &n, &o.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  near->ReleaseWrites();
  ASSERT_TRUE(o.Signalled());
  ASSERT_TRUE(GetOverlappedResult(h, &o.ov, &n, TRUE));
  EXPECT_EQ(n, 5u);
  const std::vector<BYTE> got = far->TakeReceived();
  EXPECT_EQ(std::string(got.begin(), got.end()), "later");
}

TEST_F(VirtualCom, SlowWriteCompletesInTheStepsAllowed) {
  near->StallWrites();
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, "0123456789", 10, &n, &o.ov));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  // AllowWrites lets that many bytes through: 4 now and 6 later make up the 10.
  near->AllowWrites(4);
  // The four bytes go out while the write stays pending for the rest.
  for (int i = 0; i < 5000 && far->Unread() < 4; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(far->Unread(), 4u);
  EXPECT_FALSE(GetOverlappedResult(h, &o.ov, &n, FALSE));
  near->AllowWrites(6);
  ASSERT_TRUE(o.Signalled());
  ASSERT_TRUE(GetOverlappedResult(h, &o.ov, &n, TRUE));
  // The count covers all 10 bytes, not only the last 6.
  EXPECT_EQ(n, 10u);
  const std::vector<BYTE> got = far->TakeReceived();
  EXPECT_EQ(std::string(got.begin(), got.end()), "0123456789");
}

TEST_F(VirtualCom, UartBaseIsWhatTheTestSet) {
  // Before SetUartBase the escape gives FALSE; afterwards it returns the value that was set.
  EXPECT_FALSE(EscapeCommFunction(h, platform::kEscapeGetUartBase));
  near->SetUartBase(0x3F8);
  EXPECT_EQ(EscapeCommFunction(h, platform::kEscapeGetUartBase), 0x3F8);
}

}  // namespace
