// The port's trigger events, raised on the main thread through its hidden window for
// data, modem-line changes, line errors, output sent and timers, and the operations
// that other components call on the port.
#include <gtest/gtest.h>

#include <atomic>

#include "platform/win32/Clock.h"
#include "platform/win32/Sync.h"
#include "port/AdPort.h"
#include "port/DispatcherList.h"
#include "port/EAPDException.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;

namespace {

// Records every trigger handler call in order, with up to three word arguments in a, b and c and
// the calling thread. onCall runs after each call is recorded, so a test can throw from inside a
// handler. readData makes Avail drain the announced bytes into received.
class Events : public TObject {
 public:
  struct Call {
    std::string what;
    WORD a = 0, b = 0, c = 0;
    DWORD thread = 0;
  };
  std::vector<Call> calls;
  std::function<void(const Call&)> onCall;
  bool readData = true;

  void Trigger(TObject*, WORD Msg, WORD Handle, WORD Data) { Add({"trigger", Msg, Handle, Data}); }
  // GetBlock takes exactly Count bytes out of the dispatcher's input, so received collects the
  // stream across calls.
  void Avail(TObject* CP, WORD Count) {
    if (readData) {
      std::string bytes(Count, '\0');
      static_cast<TApdCustomComPort*>(CP)->Dispatcher->GetBlock(reinterpret_cast<BYTE*>(bytes.data()), Count);
      received += bytes;
    }
    Add({"avail", Count});
  }
  void Data(TObject*, WORD Handle) { Add({"data", Handle}); }
  void Status(TObject*, WORD Handle) { Add({"status", Handle}); }
  void Timer(TObject*, WORD Handle) { Add({"timer", Handle}); }
  // The break flag is stored in b as 0 or 1.
  void LineError(TObject*, WORD Error, bool Break) { Add({"line", Error, static_cast<WORD>(Break)}); }
  void Modem(TObject*) { Add({"modem"}); }
  void Free(TObject*) { Add({"free"}); }
  void Used(TObject*) { Add({"used"}); }
  void Sent(TObject*) { Add({"sent"}); }

  void AssignAll(TApdCustomComPort& p) {
    p.SetOnTrigger(TPortTriggerEvent(this, &Events::Trigger));
    p.SetOnTriggerAvail(TTriggerAvailEvent(this, &Events::Avail));
    p.SetOnTriggerData(TTriggerDataEvent(this, &Events::Data));
    p.SetOnTriggerStatus(TTriggerStatusEvent(this, &Events::Status));
    p.SetOnTriggerTimer(TTriggerTimerEvent(this, &Events::Timer));
    p.SetOnTriggerLineError(TTriggerLineErrorEvent(this, &Events::LineError));
    p.SetOnTriggerModemStatus(TNotifyEvent(this, &Events::Modem));
    p.SetOnTriggerOutbuffFree(TNotifyEvent(this, &Events::Free));
    p.SetOnTriggerOutbuffUsed(TNotifyEvent(this, &Events::Used));
    p.SetOnTriggerOutSent(TNotifyEvent(this, &Events::Sent));
  }
  // The kinds of the calls after the catch-all trigger event, in order.
  std::vector<std::string> Kinds() const {
    std::vector<std::string> out;
    for (const Call& c : calls)
      if (c.what != "trigger") out.push_back(c.what);
    return out;
  }
  bool Has(const std::string& what) const {
    for (const Call& c : calls)
      if (c.what == what) return true;
    return false;
  }
  std::string received;

 private:
  // The call is stored before onCall runs, so a throw from onCall still leaves it in calls.
  void Add(Call c) {
    c.thread = GetCurrentThreadId();
    calls.push_back(c);
    if (onCall) onCall(calls.back());
  }
};

// The dispatcher handle goes in the high word of lParam and the caller's value in the low word.
// The status test passes 9 there and expects it back as the trigger's data.
LPARAM ForDispatcher(TApdBaseDispatcher* d, WORD low = 0) {
  return MAKELPARAM(low, static_cast<WORD>(d->DispatcherHandle));
}

}  // namespace

TEST(PortTriggerEvents, ReceivedDataRaisesAvailOnTheMainThreadAfterTheCatchAll) {
  PortFixture f;
  Events e;
  e.AssignAll(*f.Port);
  f.Port->SetOpen(true);
  f.Com.Remote->Send("OK\r\n");
  // Events are delivered through the port's window on this thread, so the test must pump messages
  // until the bytes arrive.
  ASSERT_TRUE(PumpUntil([&] { return e.received.size() >= 4; }));
  EXPECT_EQ(e.received, "OK\r\n");
  ASSERT_GE(e.calls.size(), 2u);
  // The catch-all sees the count as handle and data, then the specific event runs.
  const Events::Call& first = e.calls[0];
  EXPECT_EQ(first.what, "trigger");
  EXPECT_EQ(first.a, TriggerAvailMessage);
  // The catch-all receives the byte count as both handle and data, and Avail then gets that same
  // count.
  EXPECT_EQ(first.b, first.c);
  EXPECT_EQ(e.calls[1].what, "avail");
  EXPECT_EQ(e.calls[1].a, first.b);
  for (const auto& c : e.calls) EXPECT_EQ(c.thread, GetCurrentThreadId());
}

TEST(PortTriggerEvents, TheWindowIsServedOnlyOnceAnEventIsAssigned) {
  PortFixture f;
  f.Port->SetOpen(true);
  // With no handler assigned the dispatcher has no port handler. Assigning one installs it, and
  // clearing the only one removes it again.
  EXPECT_FALSE(f.Port->Dispatcher->PortHandlerPresent);
  Events e;
  f.Port->SetOnTriggerAvail(TTriggerAvailEvent(&e, &Events::Avail));
  EXPECT_TRUE(f.Port->Dispatcher->PortHandlerPresent);
  f.Com.Remote->Send("ATI");
  EXPECT_TRUE(PumpUntil([&] { return e.received == "ATI"; }));
  f.Port->SetOnTriggerAvail(nullptr);
  EXPECT_FALSE(f.Port->Dispatcher->PortHandlerPresent);
}

TEST(PortTriggerEvents, ModemLineChangeRaisesStatusThenModemStatus) {
  PortFixture f;
  Events e;
  e.AssignAll(*f.Port);
  f.Port->SetOpen(true);
  const bool ctsBefore = f.Port->IsCtsOn();
  const WORD modem = f.Port->NewStatusTrigger(1);
  // The low three bits of a status trigger handle hold the kind that was asked for: 1 here, 5 for
  // output sent below.
  EXPECT_EQ(modem & 7, 1);
  f.Port->ArmStatusTrigger(modem, 0x10, true);
  // The remote RTS drives this side's CTS, so flipping it changes IsCtsOn (checked last).
  f.Com.Remote->SetRts(!ctsBefore);
  ASSERT_TRUE(PumpUntil([&] { return e.Has("modem"); }));
  EXPECT_EQ(e.Kinds(), (std::vector<std::string>{"status", "modem"}));
  EXPECT_EQ(e.calls[1].a, modem);
  EXPECT_EQ(f.Port->IsCtsOn(), !ctsBefore);
}

TEST(PortTriggerEvents, LineErrorsAndBreaksRaiseLineErrorWithTheBreakTakenFirst) {
  PortFixture f;
  Events e;
  e.AssignAll(*f.Port);
  f.Port->SetOpen(true);
  const WORD line = f.Port->NewStatusTrigger(2);
  f.Port->ArmStatusTrigger(line, 7 | 8, true);
  f.Com.Local->InjectLineErrors(CE_FRAME);
  ASSERT_TRUE(PumpUntil([&] { return e.Has("line"); }));
  EXPECT_EQ(e.Kinds(), (std::vector<std::string>{"status", "line"}));
  EXPECT_EQ(e.calls.back().a, 4);  // framing
  EXPECT_EQ(e.calls.back().b, 0);

  e.calls.clear();
  f.Port->ArmStatusTrigger(line, 7 | 8, true);
  f.Com.Local->InjectBreak();
  ASSERT_TRUE(PumpUntil([&] { return e.Has("line"); }));
  // When a break comes, the line-error code is 0 and the break flag is 1.
  EXPECT_EQ(e.calls.back().a, 0);  // never the break's code
  EXPECT_EQ(e.calls.back().b, 1);
}

TEST(PortTriggerEvents, OutputSentAndTimerTriggersRaiseTheirEvents) {
  // The fake clock starts at 100000 ms. RestoreClock puts the real clock back on every exit,
  // including a failed ASSERT that returns early.
  std::atomic<DWORD> now{100000};
  platform::SetClockForTesting([&now] { return now.load(); });
  struct RestoreClock {
    ~RestoreClock() { platform::SetClockForTesting(nullptr); }
  } restore;
  PortFixture f;
  Events e;
  e.AssignAll(*f.Port);
  f.Port->SetOpen(true);
  const WORD sent = f.Port->NewStatusTrigger(5);
  EXPECT_EQ(sent & 7, 5);
  f.Port->ArmStatusTrigger(sent, 0, true);
  f.Port->SendText("AT\r");
  ASSERT_TRUE(PumpUntil([&] { return e.Has("sent"); }));
  // The event says the bytes entered the output ring; the device may still be sending.
  std::vector<BYTE> received;
  ASSERT_TRUE(PumpUntil([&] {
    const std::vector<BYTE> more = f.Com.Remote->TakeReceived();
    received.insert(received.end(), more.begin(), more.end());
    return received.size() >= 3;
  }));
  EXPECT_EQ(received, std::vector<BYTE>({'A', 'T', '\r'}));

  const WORD timer = f.Port->NewTimerTrigger();
  f.Port->ArmTimerTrigger(timer, 2, true);
  // The timer was armed for 2 ticks, and moving the clock 3 ticks passes its deadline.
  now += 3 * MillisecondsPerTick;
  ASSERT_TRUE(PumpUntil([&] { return e.Has("timer"); }));
  EXPECT_EQ(e.calls.back().what, "timer");
  EXPECT_EQ(e.calls.back().a, timer);
  // e is declared after f, so it would be destroyed before the port that holds handlers into it.
  // Resetting the port here removes it first.
  f.Port.reset();
}

TEST(PortTriggerEvents, StatusMessagesRaiseTheEventOfTheirKindOnly) {
  PortFixture f;
  Events e;
  e.AssignAll(*f.Port);
  f.Port->SetOpen(true);
  struct Case {
    WORD kind;
    std::vector<std::string> kinds;
  } cases[] = {
      {0, {"status"}}, {6, {"status"}}, {7, {"status"}}, {3, {"status", "free"}}, {4, {"status", "used"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    e.calls.clear();
    // wParam carries 64 plus the status kind. Kinds 3 and 4 also raise OutbuffFree and
    // OutbuffUsed; kinds 0, 6 and 7 raise only TriggerStatus.
    SendMessage(f.Port->NotifyWindow, TriggerStatusMessage, 64 + c.kind, ForDispatcher(f.Port->Dispatcher, 9));
    EXPECT_EQ(e.Kinds(), c.kinds);
    ASSERT_FALSE(e.calls.empty());
    EXPECT_EQ(e.calls[0].c, 9);  // the trigger's data
  }
  // A message for a dispatcher that does not exist is dropped.
  e.calls.clear();
  // Handle 900 matches no dispatcher, so not even the catch-all runs.
  SendMessage(f.Port->NotifyWindow, TriggerStatusMessage, 65, MAKELPARAM(0, 900));
  EXPECT_TRUE(e.calls.empty());
}

TEST(PortTriggerEvents, AnExceptionInAnEventIsShownAndTheNextTriggerStillArrives) {
  PortFixture f;
  ModalRecorder boxes;
  Events e;
  bool thrown = false;
  // Only the first Avail throws. Avail has already appended "1" before Add calls onCall, so
  // received ends as "12".
  e.onCall = [&](const Events::Call& c) {
    if (c.what == "avail" && !thrown) {
      thrown = true;
      throw EAPDException(String("Handler failed"));
    }
  };
  f.Port->SetOnTriggerAvail(TTriggerAvailEvent(&e, &Events::Avail));
  f.Port->SetOpen(true);
  f.Com.Remote->Send("1");
  ASSERT_TRUE(PumpUntil([&] { return !boxes.Boxes().empty(); }));
  // The shown text has a period appended to the exception message.
  EXPECT_EQ(boxes.Boxes(), (std::vector<std::string>{"Handler failed."}));
  f.Com.Remote->Send("2");
  EXPECT_TRUE(PumpUntil([&] { return e.received == "12"; }));
}

TEST(PortTriggerEvents, ReadersNeverOpenThePortWhileOperationsOpenItFirst) {
  PortFixture f;
  // Readers on a closed port return neutral values, and DropTrigger does not throw. None of them
  // opens the port.
  EXPECT_FALSE(f.Port->IsCtsOn());
  EXPECT_FALSE(f.Port->RingOccurred());
  EXPECT_EQ(f.Port->TakeLineError(), 0);
  EXPECT_EQ(f.Port->InputCount(), 0u);
  EXPECT_EQ(f.Port->OutputCount(), 0u);
  f.Port->DropTrigger(8);
  EXPECT_FALSE(f.Port->Open());

  f.Port->SendChar('A');  // AutoOpen
  EXPECT_TRUE(f.Port->Open());
  EXPECT_TRUE(PumpUntil([&] { return f.Com.Remote->Unread() == 1; }));
  EXPECT_EQ(f.Com.Remote->TakeReceived(), std::vector<BYTE>({'A'}));

  f.Port->SetOpen(false);
  f.Port->SetAutoOpen(false);
  // With AutoOpen off, operations throw ECommNotOpen instead of opening.
  EXPECT_THROW(f.Port->SendText("AT"), ECommNotOpen);
  EXPECT_THROW(f.Port->NewTimerTrigger(), ECommNotOpen);
}

TEST(PortTriggerEvents, TriggerManagementErrorsCarryTheirCodes) {
  PortFixture f;
  f.Port->SetOpen(true);
  struct Case {
    const char* what;
    std::function<void()> act;
    int32_t code;
    const char* text;
  } cases[] = {
      {"status kind above 5", [&] { f.Port->NewStatusTrigger(6); }, -1002, "Bad argument passed to function"},
      {"arming a handle nobody has", [&] { f.Port->ArmTimerTrigger(4000, 1, true); }, -5003, "Bad trigger handle"},
      {"dropping a handle nobody has", [&] { f.Port->DropTrigger(4000); }, -5003, "Bad trigger handle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.act();
      ADD_FAILURE() << "no exception";
    } catch (const EAPDException& e) {
      EXPECT_EQ(e.ErrorCode, c.code);
      EXPECT_EQ(e.Message, c.text);
    }
  }
}

TEST(PortTriggerEvents, PurgeInputDiscardsUnreadBytes) {
  PortFixture f;
  f.Port->SetOpen(true);
  f.Com.Remote->Send("abc");
  // No handler is assigned, so the bytes stay queued until the purge.
  ASSERT_TRUE(PumpUntil([&] { return f.Port->InputCount() == 3; }));
  f.Port->PurgeInput();
  EXPECT_EQ(f.Port->InputCount(), 0u);
}

TEST(PortTriggerEvents, FindPortOnOwnerSearchesDepthFirst) {
  TComponent form(nullptr);
  // A null owner and an owner with no port both give nullptr.
  EXPECT_EQ(FindPortOnOwner(&form), nullptr);
  EXPECT_EQ(FindPortOnOwner(nullptr), nullptr);
  auto* frame = new TComponent(&form);
  auto* inner = new TApdComPort(frame);
  new TComponent(&form);  // a label after the frame
  new TApdComPort(&form);
  // The port nested in the frame is found before the later direct child. In the second tree the
  // direct port comes first and wins over the nested one.
  EXPECT_EQ(FindPortOnOwner(&form), inner);

  TComponent other(nullptr);
  auto* direct = new TApdComPort(&other);
  auto* nested = new TComponent(&other);
  new TApdComPort(nested);
  EXPECT_EQ(FindPortOnOwner(&other), direct);
}
