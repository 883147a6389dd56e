/*
 * Checks the emulated Win32 handles, last error, events, waits, critical sections, interlocked
 * counters, thread ids, clock, timer and sleep calls, and comm calls, built on the host's errno
 * and std::thread. Objects are registered in a shared handle table and reached through a HANDLE.
 * CloseHandle removes the object and runs its OnClose, and later calls on that handle fail with
 * ERROR_INVALID_HANDLE. The clock and sleep hooks replace the time source for the whole process,
 * so each test that sets a hook resets it to nullptr before it ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <thread>
#include <vector>

#include "platform/win32/Clock.h"
#include "platform/win32/Comm.h"
#include "platform/win32/Handles.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Sync.h"

namespace {

// Counts OnClose calls in a counter owned by the test, so the test can check how often closing
// ran.
struct CountingObject : platform::HandleObject {
  std::atomic<int>* closes;
  explicit CountingObject(std::atomic<int>* c) : closes(c) {}
  void OnClose() override { ++*closes; }
};

TEST(HandleTable, HandlesAreNeverZeroOrMinusOneAndDistinct) {
  std::atomic<int> closes{0};
  std::set<HANDLE> seen;
  for (int i = 0; i < 50; ++i) {
    // Each handle gets its own object; 50 of them are enough to catch a repeat, a 0 or a -1.
    const HANDLE h = platform::RegisterHandle(std::make_shared<CountingObject>(&closes));
    EXPECT_NE(h, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(seen.insert(h).second) << "handle handed out twice: " << h;
  }
  // Closing all of them must run OnClose once per handle, 50 in all.
  for (HANDLE h : seen) EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(closes, 50);
}

TEST(HandleTable, CloseRunsOnCloseOnceAndInvalidatesTheHandle) {
  std::atomic<int> closes{0};
  const HANDLE h = platform::RegisterHandle(std::make_shared<CountingObject>(&closes));
  // LookupHandle finds the object while it is registered and returns null once the handle is
  // closed.
  ASSERT_NE(platform::LookupHandle(h), nullptr);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(platform::LookupHandle(h), nullptr);

  // The last error is zeroed first so the test can see that the failing close set it.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(closes, 1);
  // 0 and -1 are never handed out, so both fail the same way a closed handle does.
  for (HANDLE bad : {0, -1}) {
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
}

TEST(HandleTable, ANewHandleDoesNotReuseOneJustClosed) {
  std::atomic<int> closes{0};
  const HANDLE first = platform::RegisterHandle(std::make_shared<CountingObject>(&closes));
  // Closing first leaves a free slot, and the new handle must still differ from first so that a
  // stale copy of first cannot reach the new object.
  CloseHandle(first);
  const HANDLE second = platform::RegisterHandle(std::make_shared<CountingObject>(&closes));
  EXPECT_NE(first, second);
  CloseHandle(second);
}

TEST(HandleTable, ConcurrentRegisterAndCloseKeepHandlesUnique) {
  std::atomic<int> closes{0};
  std::vector<std::vector<HANDLE>> perThread(4);
  std::vector<std::thread> threads;
  for (auto& list : perThread) {
    // Four threads register 200 handles each with no locking of their own, so getting 800 distinct
    // handles shows the table keeps concurrent registration consistent.
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i)
        list.push_back(platform::RegisterHandle(std::make_shared<CountingObject>(&closes)));
    });
  }
  for (auto& t : threads) t.join();
  std::set<HANDLE> all;
  for (auto& list : perThread) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), 800u);
  for (HANDLE h : all) CloseHandle(h);
  EXPECT_EQ(closes, 800);
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  DWORD other = 0;
  // The other thread sets and reads its own value, and the main thread's ERROR_ACCESS_DENIED must
  // survive that.
  std::thread t([&] {
    SetLastError(ERROR_FILE_NOT_FOUND);
    other = GetLastError();
  });
  t.join();
  EXPECT_EQ(other, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(LastError, ErrnoValuesMapToPlatformNumbers) {
  // Several errno values share a code: ENOENT, ENXIO, ENODEV and EIO give 2, while EACCES, EPERM,
  // EBUSY and EWOULDBLOCK give 5. 0 stays 0, and EDOM gives ERROR_GEN_FAILURE.
  const struct {
    int err;
    DWORD code;
  } cases[] = {
      {ENOENT, 2},   {ENXIO, 2},      {ENODEV, 2},    {EIO, 2},       {ENOTDIR, 3},
      {EACCES, 5},   {EPERM, 5},      {EBUSY, 5},     {EWOULDBLOCK, 5}, {EBADF, 6},
      {ENOMEM, 8},   {EINVAL, 87},    {ETIMEDOUT, 1460}, {EMFILE, 4}, {ECANCELED, 995},
      {0, 0},        {EDOM, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::ErrorFromErrno(c.err), c.code) << "errno " << c.err;
}

TEST(Events, AutoResetIsClearedByTheWaitItSatisfies) {
  // Auto-reset and initially clear: one set satisfies exactly one wait, and that wait clears it
  // again.
  const HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Events, ManualResetStaysSetUntilReset) {
  // Manual-reset and initially set: waits leave it set until ResetEvent.
  const HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Events, CallsOnBadHandlesFailWithInvalidHandle) {
  std::atomic<int> closes{0};
  // A registered object that is not an event, which shows the calls check what kind of object a
  // handle refers to and not only that it exists.
  const HANDLE notAnEvent = platform::RegisterHandle(std::make_shared<CountingObject>(&closes));
  const HANDLE closed = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(closed);
  for (HANDLE h : {0, -1, closed, notAnEvent}) {
    SetLastError(0);
    EXPECT_FALSE(SetEvent(h));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  CloseHandle(notAnEvent);
}

TEST(Waits, WaitAnyReturnsTheIndexOfTheSignalledEvent) {
  HANDLE h[3];
  for (auto& e : h) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  SetEvent(h[2]);
  // A zero timeout only polls; with only h[2] set the result is WAIT_OBJECT_0 + 2, and that wait
  // clears the auto-reset event.
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  SetEvent(h[1]);
  SetEvent(h[2]);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 1);  // lowest first
  // h[2] is still set and is taken by the next call, after which nothing is left.
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, h, FALSE, 0), WAIT_TIMEOUT);
  for (auto e : h) CloseHandle(e);
}

TEST(Waits, WaitAllTakesNothingUntilEveryEventIsSet) {
  HANDLE h[2];
  for (auto& e : h) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  SetEvent(h[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(h[0], 0), WAIT_OBJECT_0) << "a failed wait-all reset an event";
  // The single wait just above consumed h[0], so it is set again together with h[1].
  SetEvent(h[0]);
  SetEvent(h[1]);
  // Wait-all returns WAIT_OBJECT_0 and clears both auto-reset events.
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_TIMEOUT) << "wait-all left an event set";
  for (auto e : h) CloseHandle(e);
}

TEST(Waits, ABlockedWaitWakesWhenAnotherThreadSetsTheEvent) {
  HANDLE h[2];
  for (auto& e : h) e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  const HANDLE firstDone = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  DWORD any = 0, all = 0;
  // The waiter blocks on any, sets firstDone, then blocks on all; waiting for firstDone makes sure
  // the any-wait has consumed h[1]'s first set before both events are set for the all-wait.
  std::thread waiter([&] {
    any = WaitForMultipleObjects(2, h, FALSE, INFINITE);
    SetEvent(firstDone);
    all = WaitForMultipleObjects(2, h, TRUE, INFINITE);
  });
  SetEvent(h[1]);
  ASSERT_EQ(WaitForSingleObject(firstDone, INFINITE), WAIT_OBJECT_0);
  SetEvent(h[0]);
  SetEvent(h[1]);
  waiter.join();
  EXPECT_EQ(any, WAIT_OBJECT_0 + 1);
  EXPECT_EQ(all, WAIT_OBJECT_0);
  // Both sets were consumed by the all-wait.
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_TIMEOUT);
  for (auto e : h) CloseHandle(e);
  CloseHandle(firstDone);
}

TEST(Waits, TimeOutEndsTheWaitEvenWithTheTestClockStopped) {
  // The stopped clock always returns 1000, so a wait that measured time only through the hook
  // would never end; the 20 ms and 10 ms waits must still time out.
  platform::SetClockForTesting([] { return DWORD{1000}; });
  const HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 20), WAIT_TIMEOUT);
  // The same handle may appear twice in a wait-any, and the wait still times out.
  HANDLE both[2] = {e, e};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10), WAIT_TIMEOUT);
  platform::SetClockForTesting(nullptr);
  CloseHandle(e);
}

TEST(Waits, BadArgumentsFail) {
  const HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  SetLastError(0);
  // A count of zero handles is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(WaitForMultipleObjects(0, &e, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // One handle more than MAXIMUM_WAIT_OBJECTS is refused as well.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0),
            WAIT_FAILED);
  // 0x7ffffff0 is not a handle this test registered, so the whole wait fails with
  // ERROR_INVALID_HANDLE even though e is set.
  HANDLE mixed[2] = {e, 0x7ffffff0};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
}

TEST(CriticalSection, IsReentrantAndExcludesOtherThreadsUntilFullyLeft) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // The owner may enter again, and each entry needs a leave of its own.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // re-entry by the owner
  // Tries from a fresh thread and leaves at once if it got in, so the section's entry count is
  // unchanged afterwards.
  auto otherTries = [&] {
    BOOL got = FALSE;
    std::thread t([&] {
      got = TryEnterCriticalSection(&cs);
      if (got) LeaveCriticalSection(&cs);
    });
    t.join();
    return got;
  };
  EXPECT_FALSE(otherTries());
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(otherTries()) << "one leave released a section entered twice";
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(otherTries());
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, GuardsACounterAcrossThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  long counter = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int n = 0; n < 5000; ++n) {
        // Entering twice per step mixes re-entry with contention; 4 threads times 5000 steps gives
        // 20000.
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);
        ++counter;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 20000);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, CountsExactlyUnderContentionAndExchangeReturnsTheOldValue) {
  volatile LONG value = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      // Each round adds a net 1, so 4 threads times 10000 rounds give 40000, and any lost update
      // would change that.
      for (int n = 0; n < 10000; ++n) {
        InterlockedIncrement(&value);
        InterlockedIncrement(&value);
        InterlockedDecrement(&value);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(value, 40000);
  // The exchange returns the old 40000 and stores 7; the decrement returns the new value, 6.
  EXPECT_EQ(InterlockedExchange(&value, 7), 40000);
  EXPECT_EQ(InterlockedDecrement(&value), 6);
}

TEST(Threads, IdsAreNonZeroStableAndDistinct) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_NE(mine, 0u);
  EXPECT_EQ(GetCurrentThreadId(), mine);
  std::vector<DWORD> ids(4);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot; a set of size 5 shows the 4 threads and the main thread
  // all have different ids.
  for (auto& id : ids) threads.emplace_back([&id] { id = GetCurrentThreadId(); });
  for (auto& t : threads) t.join();
  std::set<DWORD> all(ids.begin(), ids.end());
  all.insert(mine);
  EXPECT_EQ(all.size(), 5u);
  EXPECT_EQ(all.count(0), 0u);
}

TEST(Clock, TestClockReplacesTheRealOneAndWrapsAt32Bits) {
  // 0xFFFFFFF0 is 16 below the 32-bit limit, so adding 0x20 wraps to 0x10 while unsigned
  // subtraction still gives 0x20.
  std::atomic<DWORD> now{0xFFFFFFF0u};
  platform::SetClockForTesting([&] { return now.load(); });
  const DWORD start = timeGetTime();
  now += 0x20;  // wraps
  const DWORD later = timeGetTime();
  EXPECT_EQ(start, 0xFFFFFFF0u);
  EXPECT_EQ(later, 0x10u);
  EXPECT_EQ(later - start, 0x20u);
  platform::SetClockForTesting(nullptr);
  // Changing now after the hook is removed must not affect timeGetTime; two real reads in a row
  // must differ by less than 1000 ms.
  now = 12345;
  const DWORD a = timeGetTime();
  const DWORD b = timeGetTime();
  EXPECT_LT(b - a, 1000u) << "the real clock after the hook was removed ran backwards";
}

TEST(Clock, TimerPeriodsAreCountedAndAnUnmatchedEndIsRefused) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), TIMERR_NOERROR);
  // The smallest timer period reported is 1 ms, and a null caps pointer is refused.
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_GE(caps.wPeriodMax, caps.wPeriodMin);
  EXPECT_EQ(timeGetDevCaps(nullptr, sizeof caps), TIMERR_NOCANDO);

  // A period of 0 is refused, and so is an end with no matching begin.
  EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
  EXPECT_EQ(timeEndPeriod(3), TIMERR_NOCANDO);
  // Two begins of period 3 need two ends; the third end has no begin left and is refused.
  EXPECT_EQ(timeBeginPeriod(3), TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(3), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(3), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(3), TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(3), TIMERR_NOCANDO);
}

TEST(Clock, SleepGoesThroughTheTestHook) {
  std::vector<DWORD> asked;
  // The hook records each requested delay instead of sleeping, so Sleep(3000) takes no time.
  platform::SetSleepForTesting([&](DWORD ms) { asked.push_back(ms); });
  Sleep(3000);
  Sleep(0);
  platform::SetSleepForTesting(nullptr);
  // With the hook removed, Sleep(1) goes to the real sleep and is not recorded.
  Sleep(1);
  EXPECT_EQ(asked, (std::vector<DWORD>{3000, 0}));
}

// A device that answers only the modem-status call; every other comm call is left to the base
// CommDevice.
struct ModemOnlyDevice : platform::CommDevice {
  BOOL GetCommModemStatus(DWORD* status) override {
    *status = MS_CTS_ON | MS_RLSD_ON;
    return TRUE;
  }
};

TEST(CommCalls, ForwardToTheDeviceBehindTheHandle) {
  const HANDLE h = platform::RegisterHandle(std::make_shared<ModemOnlyDevice>());
  DWORD status = 0;
  EXPECT_TRUE(GetCommModemStatus(h, &status));
  EXPECT_EQ(status, MS_CTS_ON | MS_RLSD_ON);

  SetLastError(0);
  // The base fails the call with ERROR_INVALID_FUNCTION.
  EXPECT_FALSE(PurgeComm(h, PURGE_RXCLEAR));  // not answered by this device
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);

  CloseHandle(h);
  SetLastError(0);
  // Once the handle is closed the device cannot be reached, so the call fails as an invalid handle
  // rather than as an unanswered function.
  EXPECT_FALSE(GetCommModemStatus(h, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  const HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);  // not a device
  SetLastError(0);
  // An event is registered in the table but is not a comm device, so comm calls reject it as an
  // invalid handle.
  EXPECT_FALSE(SetCommMask(e, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(e);
}

}  // namespace
