// The dispatcher pass run step by step over the test device layer: comm events and
// received bytes from the input queue, then the status, data-available, data and
// timer triggers whose conditions hold.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Clock.h"
#include "port/support/TestDispatcher.h"

namespace {

// Drives a dispatcher pass by hand. ProcessInput takes comm events and moves queued bytes into the
// ring, firing status, data-available and data triggers; ProcessTimers then fires status triggers
// whose condition still holds and timer triggers that are due. The fixture replaces the clock with
// now, starting at tick 1000, opens the dispatcher over a TestCommDevice and registers a
// TriggerRecorder that by default takes every announced byte. Each recorded call keeps the
// message, the trigger value and lParam. Bytes makes repeatable data, (i * 13 + seed) & 0xFF.
std::string Bytes(size_t n, int seed = 0) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + seed) & 0xFF);
  return s;
}

class DispatcherPass : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetSleepForTesting([](DWORD) {});
    platform::SetClockForTesting([this] { return now.load(); });
    d.Comm = std::make_shared<TestCommDevice>();
    ASSERT_EQ(d.OpenDefault(), 0);
    d.RegisterEventTriggerHandler(r.Event());
  }
  void TearDown() override {
    platform::SetClockForTesting({});
    platform::SetSleepForTesting({});
  }
  // One round of the dispatcher thread.
  void Pass() {
    d.ProcessInput();
    d.ProcessTimers();
  }
  void SetLines(DWORD lines) { d.Comm->ModemStatus = lines; }
  // Ticks are converted to the clock's milliseconds, so SetTick(1002) is two ticks after the
  // start.
  void SetTick(DWORD tick) { now = tick * MillisecondsPerTick; }
  // lParam carries the DispatcherHandle in its high word, so expected values add this to the low
  // word.
  LONG HighWord() const { return static_cast<LONG>(d.DispatcherHandle) << 16; }

  std::atomic<DWORD> now{1000 * MillisecondsPerTick};
  TestDispatcher d;
  TriggerRecorder r{d, TriggerRecorder::TakeAll};
};

TEST_F(DispatcherPass, ACommEventIsHandledBeforeTheBytesThatFollowIt) {
  SetLines(MS_CTS_ON);
  d.RefreshModemStatus();
  const DWORD modem = d.AddStatusTrigger(1);
  d.SetStatusTrigger(modem, MS_CTS_ON, true);
  d.SetAvailTriggerLength(1);

  SetLines(0);
  d.FeedStatus(EV_CTS);
  const std::string data = Bytes(100);
  d.FeedInput(data);
  d.ProcessInput();

  // The data-available call's Trigger is the unread count, 100, and it carries all of those bytes.
  ASSERT_EQ(r.Messages(), (std::vector<DWORD>{TriggerStatusMessage, TriggerAvailMessage}));
  EXPECT_EQ(r.Calls[0].Trigger, modem);
  EXPECT_EQ(r.Calls[0].Data, HighWord());
  EXPECT_EQ(r.Calls[0].UnreadBefore, 0u) << "the bytes behind the event were not moved yet";
  EXPECT_EQ(r.Calls[1].Trigger, 100u);
  EXPECT_EQ(r.Calls[1].Bytes, data);
  EXPECT_EQ(d.ModemShadow & 0x0F, 0x01u) << "CTS changed";
  // The shadow's low bits flag a changed line, 0x01 for CTS. CheckCTS returns the current state,
  // now off, and clears that flag.
  EXPECT_FALSE(d.CheckCTS());
  EXPECT_EQ(d.ModemShadow & 0x0F, 0u);
}

TEST_F(DispatcherPass, DataAvailableGoesOutOncePerArrivalWithTheWholeUnreadCount) {
  // Data-available fires at 10 unread bytes: 6 are not enough, and 6 + 5 = 11 fires with the whole
  // count. With Take 0 nothing is consumed and only new arrivals announce again, so one more byte
  // gives 12, and two more after taking everything give 14.
  d.SetAvailTriggerLength(10);
  r.Take = 0;
  d.FeedInput(Bytes(6));
  Pass();
  EXPECT_TRUE(r.Calls.empty()) << "below the threshold";

  d.FeedInput(Bytes(5));
  Pass();
  ASSERT_EQ(r.Calls.size(), 1u);
  EXPECT_EQ(r.Calls[0].Trigger, 11u);
  Pass();
  Pass();
  EXPECT_EQ(r.Calls.size(), 1u) << "untaken bytes wait for more to arrive";

  d.FeedInput(Bytes(1));
  Pass();
  ASSERT_EQ(r.Calls.size(), 2u);
  EXPECT_EQ(r.Calls[1].Trigger, 12u);

  r.Take = TriggerRecorder::TakeAll;
  Pass();
  EXPECT_EQ(r.Calls.size(), 2u);
  d.FeedInput(Bytes(2));
  Pass();
  ASSERT_EQ(r.Calls.size(), 3u);
  EXPECT_EQ(r.Calls[2].Trigger, 14u);
  EXPECT_EQ(r.Calls[2].Bytes.size(), 14u);
  Pass();
  EXPECT_EQ(r.Calls.size(), 3u);
  EXPECT_EQ(d.InBuffUsed(), 0u);
}

TEST_F(DispatcherPass, ARingFilledToTheLastAnnouncedPositionInOnePassIsStillAnnounced) {
  d.SetAvailTriggerLength(1);
  // 9000 bytes exceed the 8192-byte ring. The first pass fills and announces the ring, the second
  // moves the other 808 bytes, and the two announcements together give back the input.
  const std::string data = Bytes(9000, 5);
  d.FeedInput(data);
  d.ProcessInput();
  ASSERT_EQ(r.Calls.size(), 1u) << "a full ring that nobody hears of never empties";
  EXPECT_EQ(r.Calls[0].Trigger, DispatchBufferSize);
  d.ProcessInput();
  ASSERT_EQ(r.Calls.size(), 2u);
  EXPECT_EQ(r.Calls[0].Bytes + r.Calls[1].Bytes, data);
}

TEST_F(DispatcherPass, AHandlerRegisteredAfterAFullRingWasAnnouncedHearsOfItsBytes) {
  // Announced to a handler that took nothing: the ring stays full, no more bytes can
  // come in to announce it again, and a handler that comes later must still hear.
  d.SetAvailTriggerLength(1);
  r.Take = 0;
  const std::string data = Bytes(9000, 7);
  d.FeedInput(data);
  Pass();
  ASSERT_EQ(r.Calls.size(), 1u);
  Pass();
  ASSERT_EQ(r.Calls.size(), 1u) << "nothing new arrived";

  TriggerRecorder late{d, TriggerRecorder::TakeAll};
  // Registering the new handler is the only change, yet the next pass announces the full ring
  // again to both handlers.
  d.RegisterEventTriggerHandler(late.Event());
  Pass();
  ASSERT_EQ(late.Calls.size(), 1u);
  EXPECT_EQ(late.Calls[0].Trigger, DispatchBufferSize);
  EXPECT_EQ(r.Calls.size(), 2u) << "the handlers hear of the bytes together";
  Pass();
  ASSERT_EQ(late.Calls.size(), 2u) << "the rest moved in behind them";
  EXPECT_EQ(late.Calls[0].Bytes + late.Calls[1].Bytes, data);
  Pass();
  EXPECT_EQ(late.Calls.size(), 2u) << "announced once";
  d.DeregisterEventTriggerHandler(late.Event());
}

TEST_F(DispatcherPass, EachStatusTriggerKindFiresOnItsCondition) {
  using Cause = std::function<void(TestDispatcher&)>;
  const Cause putTen = [](TestDispatcher& t) { t.PutBlock(Bytes(10).data(), 10); };
  struct Case {
    const char* name;
    DWORD kind;
    DWORD value;
    Cause cause;
    bool fires;
    DWORD data;  // the low word of lParam
  };
  // Kind 1 watches modem lines (0x20 DSR, 0x80 carrier), and the dispatcher opens with carrier on.
  // Kind 2 watches line errors: 7 catches parity but not break, 8 catches break, 15 never sees an
  // overrun. Kind 3 compares the value with the free room, 1024 - 10 = 1014, and reports it. Kind
  // 4 fires once the output ring is empty, 5 once a block was queued, 0 never.
  const Case cases[] = {
      {"DSR rises", 1, 0x20,
       [](TestDispatcher& t) {
         t.Comm->ModemStatus = MS_DSR_ON;
         t.FeedStatus(EV_DSR);
       },
       true, 0},
      {"carrier drops", 1, 0x80,
       [](TestDispatcher& t) {
         t.Comm->ModemStatus = 0;
         t.FeedStatus(EV_RLSD);
       },
       true, 0},
      {"an unwatched line changes", 1, 0x20,
       [](TestDispatcher& t) {
         t.Comm->ModemStatus = MS_CTS_ON;
         t.FeedStatus(EV_CTS);
       },
       false, 0},
      {"parity error", 2, 7,
       [](TestDispatcher& t) {
         t.PendingLineErrors = CE_RXPARITY;
         t.FeedStatus(EV_ERR);
       },
       true, 0},
      {"a break is no line error", 2, 7,
       [](TestDispatcher& t) {
         t.PendingLineErrors = CE_BREAK;
         t.FeedStatus(EV_BREAK);
       },
       false, 0},
      {"break", 2, 8,
       [](TestDispatcher& t) {
         t.PendingLineErrors = CE_BREAK;
         t.FeedStatus(EV_BREAK);
       },
       true, 0},
      {"an overflow cannot be watched", 2, 15,
       [](TestDispatcher& t) {
         t.PendingLineErrors = CE_RXOVER;
         t.FeedStatus(EV_ERR);
       },
       false, 0},
      {"output ring has room", 3, 1000, putTen, true, 1014},
      {"output ring lacks room", 3, 1020, putTen, false, 0},
      {"output ring still holds bytes", 4, 5, putTen, false, 0},
      {"output ring drained", 4, 5,
       [&](TestDispatcher& t) {
         putTen(t);
         t.DrainOutput();
       },
       true, 0},
      {"a block was queued", 5, 0, putTen, true, 0},
      {"nothing was queued", 5, 0, [](TestDispatcher&) {}, false, 0},
      {"kind 0", 0, 0, putTen, false, 0},
  };
  // Each row opens its own dispatcher and recorder, so a trigger armed in one row cannot fire in
  // another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDispatcher t;
    t.Comm = std::make_shared<TestCommDevice>();
    t.Comm->ModemStatus = MS_RLSD_ON;
    ASSERT_EQ(t.OpenDefault(), 0);
    TriggerRecorder rec(t);
    t.RegisterEventTriggerHandler(rec.Event());
    const DWORD h = t.AddStatusTrigger(c.kind);
    ASSERT_EQ(t.SetStatusTrigger(h, c.value, true), 0);
    c.cause(t);
    t.ProcessInput();
    t.ProcessTimers();
    t.ProcessInput();
    t.ProcessTimers();
    ASSERT_EQ(rec.Calls.size(), c.fires ? 1u : 0u) << "a status trigger fires once per arming";
    if (!c.fires) continue;
    EXPECT_EQ(rec.Calls[0].Msg, TriggerStatusMessage);
    EXPECT_EQ(rec.Calls[0].Trigger, h);
    EXPECT_EQ(rec.Calls[0].Data, static_cast<LONG>(c.data) + (t.DispatcherHandle << 16));
  }
}

TEST_F(DispatcherPass, HoldingStatusTriggersFireInListOrderEachOncePerRound) {
  SetLines(MS_CTS_ON | MS_DSR_ON);
  d.RefreshModemStatus();
  const DWORD first = d.AddStatusTrigger(1);
  const DWORD second = d.AddStatusTrigger(1);
  d.SetStatusTrigger(first, MS_DSR_ON, true);
  d.SetStatusTrigger(second, MS_CTS_ON, true);
  SetLines(0);
  d.FeedStatus(EV_CTS | EV_DSR);
  d.ProcessInput();
  ASSERT_EQ(r.Calls.size(), 2u);
  EXPECT_EQ(r.Calls[0].Trigger, first);
  EXPECT_EQ(r.Calls[1].Trigger, second);

  // Re-armed by its own handler the trigger still holds, yet fires once per round.
  const DWORD room = d.AddStatusTrigger(3);
  d.SetStatusTrigger(room, 0, true);
  r.Calls.clear();
  r.OnCall = [&](const TriggerRecorder::Call& c) {
    if (c.Trigger == room) d.SetStatusTrigger(room, 0, true);
  };
  d.ProcessTimers();
  EXPECT_EQ(r.Calls.size(), 1u);
  d.ProcessTimers();
  EXPECT_EQ(r.Calls.size(), 2u);
  EXPECT_EQ(r.Calls[1].Data, 1024 + HighWord()) << "the free count travels in lParam";
}

TEST_F(DispatcherPass, ATimerTriggerFiresOnceAfterItsTicksHavePassed) {
  const DWORD early = d.AddTimerTrigger();
  const DWORD timer = d.AddTimerTrigger();
  // Both timers count from tick 1000 and fire once more ticks than asked have passed: the 1-tick
  // timer waits until 1002, the 5-tick one until 1006.
  d.SetTimerTrigger(early, 5, true);
  d.SetTimerTrigger(timer, 1, true);  // at tick 1000
  Pass();
  SetTick(1001);
  Pass();
  EXPECT_TRUE(r.Calls.empty());
  SetTick(1002);
  Pass();
  ASSERT_EQ(r.Messages(), std::vector<DWORD>{TriggerTimerMessage});
  EXPECT_EQ(r.Calls[0].Trigger, timer);
  SetTick(1004);
  Pass();
  EXPECT_EQ(r.Calls.size(), 1u) << "once per arming";

  d.SetTimerTrigger(timer, 0, true);  // the same period again, from tick 1004
  SetTick(1006);
  Pass();
  ASSERT_EQ(r.Calls.size(), 3u);
  EXPECT_EQ(r.Calls[1].Trigger, early) << "the first in list order fires first";
  EXPECT_EQ(r.Calls[2].Trigger, timer);
}

TEST_F(DispatcherPass, ARingIsFoldedIntoTheShadowBeforeTheStatusTriggersOfItsPass) {
  const DWORD modem = d.AddStatusTrigger(1);
  // Value 0x04 watches the ring indicator. EV_RING sets it in the shadow before status triggers
  // run, so the handler already sees it.
  d.SetStatusTrigger(modem, 0x04, true);
  bool ringInHandler = false;
  r.OnCall = [&](const TriggerRecorder::Call&) { ringInHandler = d.CheckRingEvent(); };
  d.FeedStatus(EV_RING);
  d.ProcessInput();
  ASSERT_EQ(r.Calls.size(), 1u);
  EXPECT_TRUE(ringInHandler);
  EXPECT_FALSE(d.CheckRingEvent()) << "taken once";
}

TEST_F(DispatcherPass, ACloseDuringADataDispatchEndsThePassAndTheTimersWait) {
  d.SetAvailTriggerLength(1);
  // The first handler closes the port mid-dispatch: the later handler is skipped, RingTail stays
  // at 0, and the due timer (1 tick, now at 1005) is held back.
  r.OnCall = [&](const TriggerRecorder::Call&) { d.ClosePort(); };
  TriggerRecorder later(d, TriggerRecorder::TakeAll);
  d.RegisterEventTriggerHandler(later.Event());
  const DWORD timer = d.AddTimerTrigger();
  d.SetTimerTrigger(timer, 1, true);
  SetTick(1005);
  d.FeedInput(Bytes(30));
  d.ProcessInput();
  ASSERT_EQ(r.Calls.size(), 1u);
  EXPECT_TRUE(later.Calls.empty());
  EXPECT_EQ(d.RingTail, 0u);
  d.ProcessTimers();
  EXPECT_EQ(r.Calls.size(), 1u) << "no timer fires once a close is pending";
}

TEST_F(DispatcherPass, APassDuringADispatchOnlyTakesTheEventAndMovesTheBytes) {
  const DWORD modem = d.AddStatusTrigger(1);
  d.SetStatusTrigger(modem, MS_CTS_ON, true);
  d.SetAvailTriggerLength(1);
  // With Dispatching set, a pass only updates the modem shadow and moves queued bytes into the
  // ring; the held triggers fire on the first pass after it ends.
  d.Dispatching = true;
  SetLines(MS_CTS_ON);
  d.FeedStatus(EV_CTS);
  d.FeedInput(Bytes(8));
  d.ProcessInput();
  d.ProcessTimers();
  EXPECT_TRUE(r.Calls.empty());
  EXPECT_EQ(d.InBuffUsed(), 8u);
  EXPECT_EQ(d.ModemShadow & 0x11, 0x11u) << "the shadow is still brought up to date";
  EXPECT_EQ(d.InputQueue->Count(), 0);

  d.Dispatching = false;
  d.ProcessInput();
  EXPECT_EQ(r.Messages(), (std::vector<DWORD>{TriggerStatusMessage, TriggerAvailMessage}));
}

TEST_F(DispatcherPass, EveryFiredTriggerIsLogged) {
  const DWORD sent = d.AddStatusTrigger(5);
  const DWORD timer = d.AddTimerTrigger();
  d.SetStatusTrigger(sent, 0, true);
  d.SetTimerTrigger(timer, 1, true);
  d.SetAvailTriggerLength(1);
  d.PutChar('a');
  d.FeedInput("xyz");
  SetTick(1002);
  d.LoggingOn = true;
  Pass();
  std::vector<DispatchLogRecord> fired;
  for (const DispatchLogRecord& e : TakeDispatchLog(d))
    if (e.Kind == 2) fired.push_back(e);
  // Kind 2 records come in firing order: subkind 8 with the status trigger's handle, 5 with the
  // available count 3, and 6 with the timer's handle.
  const std::vector<DispatchLogRecord> expected = {
      {2, 8, sent, ""}, {2, 5, 3, ""}, {2, 6, timer, ""}};
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(r.Messages(), (std::vector<DWORD>{TriggerStatusMessage, TriggerAvailMessage,
                                              TriggerTimerMessage}));
}

TEST(DataTriggerMatch, FindsThePatternAlsoWhereOccurrencesOverlap) {
  struct Case {
    std::string pattern;
    std::string input;
    bool ignoreCase;
    std::vector<size_t> ends;  // positions of the bytes that complete a match
  };
  const Case cases[] = {
      {"OK\r", "xOK\rOK\r", false, {3, 6}},
      {"aab", "aaab", false, {3}},
      {"abab", "ababab", false, {3}},  // the state clears after a match
      {"ABA", "xabaXaBa", true, {3, 7}},
      {"ok", "OK", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern + " in " + c.input);
    // The state vector, one entry per pattern byte, carries partial matches from byte to byte, and
    // MatchDataTrigger is true on the byte that completes a match. So "aab" is still found in
    // "aaab", while "ababab" matches only at 3.
    std::vector<DWORD> state(c.pattern.size(), 0);
    std::vector<size_t> ends;
    for (size_t i = 0; i < c.input.size(); ++i)
      if (MatchDataTrigger(state, static_cast<BYTE>(c.input[i]),
                           static_cast<DWORD>(c.pattern.size()), c.ignoreCase, c.pattern))
        ends.push_back(i);
    EXPECT_EQ(ends, c.ends);
  }
}

TEST_F(DispatcherPass, ADataTriggerAnnouncesTheBytesBeforeItsPatternAndThenItself) {
  auto trigger = std::make_unique<DataTrigger>();
  trigger->Handle = 64;
  trigger->Length = 3;
  // The trigger has handle 64, the 3-byte pattern "OK\r" and an empty match state, and is appended
  // straight to DataTriggerList.
  trigger->MatchState.assign(3, 0);
  trigger->Pattern = "OK\r";
  d.DataTriggerList.push_back(std::move(trigger));
  d.SetAvailTriggerLength(1);
  r.Take = 0;
  d.FeedInput("xxOK\rzz");
  d.ProcessInput();
  // With Take 0, data-available first announces the 2 bytes before the pattern. The data trigger
  // then reports its length 3 in lParam, and a last data-available covers all 7 unread bytes,
  // which DataScanPos has fully scanned.
  ASSERT_EQ(r.Messages(), (std::vector<DWORD>{TriggerAvailMessage, TriggerDataMessage,
                                              TriggerAvailMessage}));
  EXPECT_EQ(r.Calls[0].Trigger, 2u) << "the two bytes in front of the pattern";
  EXPECT_EQ(r.Calls[1].Trigger, 64u);
  EXPECT_EQ(r.Calls[1].Data, 3 + HighWord());
  EXPECT_EQ(r.Calls[2].Trigger, 7u);
  EXPECT_EQ(d.DataScanPos, 7u);
}

}  // namespace
