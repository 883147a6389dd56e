// Trigger handles, arming, removal, the dispatch-log entries they write and the
// snapshot that carries triggers across a reopen.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "platform/win32/Clock.h"
#include "port/support/TestDispatcher.h"

namespace {

// The clock returns now, which starts at 1000 ticks expressed in milliseconds, so a timer armed
// for 10 ticks at the start gets Deadline 1010.
class TriggerHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetSleepForTesting([](DWORD) {});
    platform::SetClockForTesting([this] { return now.load(); });
    ASSERT_EQ(d.OpenDefault(), 0);
  }
  void TearDown() override {
    platform::SetClockForTesting({});
    platform::SetSleepForTesting({});
  }

  // Looks up a handle and expects FindTrigger to succeed with kind 4, the kind it reports for
  // status records. Timer below expects kind 2 in the same way.
  StatusTrigger& Status(DWORD handle) {
    void* record = nullptr;
    BYTE kind = 0;
    EXPECT_EQ(d.FindTrigger(handle, false, record, kind), 0);
    EXPECT_EQ(kind, 4);
    return *static_cast<StatusTrigger*>(record);
  }
  TimerTrigger& Timer(DWORD handle) {
    void* record = nullptr;
    BYTE kind = 0;
    EXPECT_EQ(d.FindTrigger(handle, false, record, kind), 0);
    EXPECT_EQ(kind, 2);
    return *static_cast<TimerTrigger*>(record);
  }

  std::atomic<DWORD> now{1000 * MillisecondsPerTick};
  TestDispatcher d;
};

TEST_F(TriggerHandles, HandlesCountUpInEightsWithTheStatusKindInTheLowBits) {
  // Handles step by 8 and carry the status kind in the low three bits. The timer gets 8, and the
  // status triggers get 16 | 1 = 17, 24 | 5 = 29 and 32 | 0 = 32.
  EXPECT_EQ(d.AddTimerTrigger(), 8);
  EXPECT_EQ(d.AddStatusTrigger(1), 17);
  EXPECT_EQ(d.StatusTriggerKind(17), 1u);
  EXPECT_EQ(d.AddStatusTrigger(5), 29);
  EXPECT_EQ(d.StatusTriggerKind(29), 5u);
  EXPECT_EQ(d.AddStatusTrigger(0), 32);
}

TEST_F(TriggerHandles, BadKindsAndHandlesAreRefused) {
  const DWORD timer = d.AddTimerTrigger();
  const DWORD status = d.AddStatusTrigger(3);
  // Kind 6 is refused with a code of its own, while every unknown handle gives -5003.
  EXPECT_EQ(d.AddStatusTrigger(6), -1002);
  EXPECT_EQ(d.RemoveTrigger(0), -5003);
  EXPECT_EQ(d.RemoveTrigger(4096), -5003);
  EXPECT_EQ(d.SetTimerTrigger(1, 5, true), -5003) << "the data-available trigger is no timer";
  EXPECT_EQ(d.SetTimerTrigger(status, 5, true), -5003);
  EXPECT_EQ(d.SetStatusTrigger(timer, 5, true), -5003);
  // Clearing the low three bits of a status handle gives a value that matches no record.
  EXPECT_EQ(d.SetStatusTrigger(status & ~7u, 5, true), -5003) << "kind bits belong to the handle";
  void* record = &d;
  BYTE kind = 9;
  // The outputs are set to non-zero values first so that a failed lookup visibly clears both.
  EXPECT_EQ(d.FindTrigger(1, false, record, kind), -5003);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(kind, 0);

  d.SetAvailTriggerLength(5);
  // Handle 1 can be removed, and removing it resets the threshold set just before. A second
  // removal of the timer finds nothing.
  EXPECT_EQ(d.RemoveTrigger(1), 0);
  EXPECT_EQ(d.AvailThreshold, 0u);
  EXPECT_EQ(d.RemoveTrigger(timer), 0);
  EXPECT_EQ(d.RemoveTrigger(timer), -5003);
}

TEST_F(TriggerHandles, RemovedHandlesAreReusedOnlyOnceTheCounterIsSpentAndOnlyUpTo4096) {
  const DWORD first = d.AddStatusTrigger(2);
  ASSERT_EQ(d.RemoveTrigger(first), 0);
  EXPECT_NE(static_cast<DWORD>(d.AddStatusTrigger(2)), first) << "a fresh handle while counting";

  std::set<int> handles;
  // The counter gave 8 (removed) and 16; it has 4093 handles left, up to 4095 * 8.
  while (handles.size() < 4093) handles.insert(d.AddTimerTrigger());
  EXPECT_EQ(*handles.rbegin(), 32760);
  // These handles are removed after the counter is spent. 800 and 16 | 2 lie below 4096 and are
  // handed out again; 8000 is not.
  ASSERT_EQ(d.RemoveTrigger(800), 0);
  ASSERT_EQ(d.RemoveTrigger(16 | 2), 0);
  ASSERT_EQ(d.RemoveTrigger(8000), 0);  // above 4096: never handed out again
  // Reuse goes 8, then 16 with the new kind bits 4, then 800. With nothing reusable left, both
  // kinds are refused with -5001.
  EXPECT_EQ(d.AddTimerTrigger(), 8) << "never allocated since its removal";
  EXPECT_EQ(d.AddStatusTrigger(4), 16 | 4);
  EXPECT_EQ(d.AddTimerTrigger(), 800);
  EXPECT_EQ(d.AddTimerTrigger(), -5001);
  EXPECT_EQ(d.AddStatusTrigger(1), -5001);
}

TEST_F(TriggerHandles, ArmingAStatusTriggerSetsItsDataByKind) {
  d.Comm->ModemStatus = MS_CTS_ON;
  d.RefreshModemStatus();
  struct Case {
    DWORD kind;
    DWORD value;
    WORD data;
  };
  // For kind 1, the high byte of Data is the low byte of value, used as a mask, and the low byte
  // is the current modem status under that mask. So 0x1B0 gives mask 0xB0 and, with only CTS on, a
  // low byte of 0x10: Data is 0xB010. Kind 2 data here is twice the value.
  const Case cases[] = {
      {1, 0x10, 0x1010},     // CTS watched while on
      {1, 0x20, 0x2000},     // DSR watched while off
      {1, 0x1B0, 0xB010},    // only the low byte is a mask
      {2, 7, 14},            // overrun, parity, framing
      {2, 8, 16},            // break
      {3, 0x12345, 0x2345},  // a threshold keeps its low 16 bits
      {4, 20, 20},
      {5, 99, 0},
  };
  for (const Case& c : cases) {
    const DWORD h = d.AddStatusTrigger(c.kind);
    ASSERT_EQ(d.SetStatusTrigger(h, c.value, true), 0);
    EXPECT_EQ(Status(h).Data, c.data) << "kind " << c.kind << " value " << c.value;
    EXPECT_TRUE(Status(h).Active);
    ASSERT_EQ(d.SetStatusTrigger(h, 0, false), 0);
    EXPECT_EQ(Status(h).Data, c.data) << "deactivating changes nothing else";
    EXPECT_FALSE(Status(h).Active);
  }
}

TEST_F(TriggerHandles, ArmingATimerStartsItsPeriodAfreshAndZeroTicksReusesThePeriod) {
  const DWORD h = d.AddTimerTrigger();
  ASSERT_EQ(d.SetTimerTrigger(h, 10, true), 0);
  EXPECT_TRUE(Timer(h).Active);
  EXPECT_EQ(Timer(h).Ticks, 10u);
  EXPECT_EQ(Timer(h).Timer.Deadline, 1010);

  now += 4 * MillisecondsPerTick;
  // Zero ticks keeps the period of 10 and restarts it from the current tick 1004, giving Deadline
  // 1014.
  ASSERT_EQ(d.SetTimerTrigger(h, 0, true), 0);
  EXPECT_EQ(Timer(h).Ticks, 10u);
  EXPECT_EQ(Timer(h).Timer.Started, 1004);
  EXPECT_EQ(Timer(h).Timer.Deadline, 1014);

  // Deactivating ignores the 3 ticks passed in.
  ASSERT_EQ(d.SetTimerTrigger(h, 3, false), 0);
  EXPECT_FALSE(Timer(h).Active);
  EXPECT_EQ(Timer(h).Ticks, 10u) << "deactivating keeps the period";
  EXPECT_EQ(Timer(h).Timer.Deadline, 1014);
}

TEST_F(TriggerHandles, TriggerAndHandlerChangesAreLogged) {
  d.LoggingOn = true;
  const DWORD timer = d.AddTimerTrigger();
  const DWORD status = d.AddStatusTrigger(2);
  d.SetTimerTrigger(timer, 0x01020304, true);
  d.SetTimerTrigger(timer, 0, false);
  d.SetStatusTrigger(status, 1, true);
  d.SetStatusTrigger(status, 1, true);  // logs the state before this call: armed
  d.SetAvailTriggerLength(12);
  d.RemoveTrigger(status);
  d.RemoveTrigger(timer);
  TriggerRecorder recorder(d);
  d.RegisterEventTriggerHandler(recorder.Event());
  d.DeregisterEventTriggerHandler(recorder.Event());
  d.RegisterWndTriggerHandler(0x4321);
  d.DeregisterWndTriggerHandler(0x4321);

  using R = DispatchLogRecord;
  // Each change writes one record. The timer's 4-byte data holds 0x01020304 low byte first, and
  // the avail length entry carries 12 where the other entries carry a handle.
  const std::vector<R> expected = {
      {5, 14, timer, ""},
      {5, 15, status, std::string(1, '\2')},
      {9, 14, timer, std::string("\4\3\2\1", 4)},
      {9, 14, timer, "Deactivated"},
      {9, 15, status, std::string("\2\0\0\0", 4)},
      {9, 15, status, std::string("\2\0\1\0", 4)},
      {9, 16, 12, ""},
      {6, 15, status, std::string(1, '\2')},
      {6, 6, timer, ""},
      {7, 19, 0, ""},
      {8, 19, 0, ""},
      {7, 17, 0x4321, ""},
      {8, 17, 0x4321, ""},
  };
  EXPECT_EQ(TakeDispatchLog(d), expected);
}

TEST_F(TriggerHandles, SnapshotCarriesTheTriggersIntoANewOpenWithTheirHandles) {
  const DWORD t1 = d.AddTimerTrigger();
  const DWORD t2 = d.AddTimerTrigger();
  const DWORD s = d.AddStatusTrigger(2);
  d.SetTimerTrigger(t1, 5, true);
  d.SetTimerTrigger(t2, 9, true);
  d.SetStatusTrigger(s, 7, true);
  d.SetAvailTriggerLength(3);
  TTriggerSnapshot snapshot;
  d.SaveTriggerSnapshot(snapshot);
  // The snapshot must hold all three of its lists.
  ASSERT_TRUE(snapshot.TimerList && snapshot.StatusList && snapshot.DataList);

  TestDispatcher next;
  ASSERT_EQ(next.OpenDefault(), 0);
  // stale exists before the restore, so the failed removal below shows that the restore replaces
  // the triggers rather than merging with them.
  const DWORD stale = next.AddStatusTrigger(5);  // replaced by the restore
  for (int round = 0; round < 2; ++round) {     // the snapshot keeps its own lists
    next.RestoreTriggerSnapshot(snapshot);
    EXPECT_EQ(next.AvailThreshold, 3u);
    ASSERT_EQ(next.TimerTriggerList.size(), 2u);
    EXPECT_EQ(next.TimerTriggerList[0]->Handle, t1);
    EXPECT_EQ(next.TimerTriggerList[1]->Handle, t2);
    EXPECT_TRUE(next.TimerTriggerList[0]->Active && next.TimerTriggerList[1]->Active);
    EXPECT_EQ(next.TimerTriggerList[1]->Ticks, 9u);
    ASSERT_EQ(next.StatusTriggerList.size(), 1u);
    EXPECT_EQ(next.StatusTriggerList[0]->Handle, s);
    // 14 is the kind 2 data for value 7, matching the arming table.
    EXPECT_EQ(next.StatusTriggerList[0]->Data, 14);
  }
  EXPECT_EQ(next.RemoveTrigger(stale), -5003);
  // A handle handed out after the restore clashes with none of the restored handles, ignoring kind
  // bits.
  const int fresh = next.AddTimerTrigger();
  EXPECT_GT(fresh, 0);
  EXPECT_NE(static_cast<DWORD>(fresh), t1);
  EXPECT_NE(static_cast<DWORD>(fresh), t2);
  EXPECT_NE(static_cast<DWORD>(fresh), s & ~7u);

  FreeTriggerSnapshot(snapshot);
  // Freeing the snapshot nulls all three lists.
  EXPECT_FALSE(snapshot.TimerList || snapshot.DataList || snapshot.StatusList);
}

}  // namespace
