// The light controller on a virtual port: the modem lights follow the far end's
// lines, the flashing lights go dark after their off-times in ticks of the test
// clock, the port's own trigger handlers keep running, and closing and reopening
// the port any number of times leaves one set of the controller's triggers.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "lights/AdStatLt.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Comm.h"
#include "port/EAPDException.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;

namespace {

// The port's own handlers, as a program would assign them.
class PortHandlers : public TObject {
 public:
  void Avail(TObject* CP, WORD Count) {
    std::string bytes(Count, '\0');
    static_cast<TApdCustomComPort*>(CP)->Dispatcher->GetBlock(reinterpret_cast<BYTE*>(bytes.data()), Count);
    received += bytes;
  }
  void Status(TObject* CP, WORD Handle) {
    statuses.push_back(Handle);
    if (onStatus) onStatus(static_cast<TApdCustomComPort*>(CP), Handle);
  }
  void Timer(TObject*, WORD Handle) {
    timers.push_back(Handle);
    if (onTimer) onTimer(Handle);
  }
  void AssignTo(TApdCustomComPort& port) {
    port.SetOnTriggerAvail(TTriggerAvailEvent(this, &PortHandlers::Avail));
    port.SetOnTriggerStatus(TTriggerStatusEvent(this, &PortHandlers::Status));
    port.SetOnTriggerTimer(TTriggerTimerEvent(this, &PortHandlers::Timer));
  }
  bool Installed(TApdCustomComPort& port) {
    return port.OnTriggerAvail() == TTriggerAvailEvent(this, &PortHandlers::Avail) &&
           port.OnTriggerStatus() == TTriggerStatusEvent(this, &PortHandlers::Status) &&
           port.OnTriggerTimer() == TTriggerTimerEvent(this, &PortHandlers::Timer);
  }
  size_t TimerCalls(WORD handle) const { return std::count(timers.begin(), timers.end(), handle); }
  std::string received;
  std::vector<WORD> statuses, timers;
  std::function<void(TApdCustomComPort*, WORD)> onStatus;
  std::function<void(WORD)> onTimer;
};

// The test clock, at a tick boundary; a timer of n ticks fires once n + 1 ticks passed.
class TestClock {
 public:
  TestClock() {
    platform::SetClockForTesting([this] { return now_.load(); });
  }
  ~TestClock() { platform::SetClockForTesting(nullptr); }
  void Advance(int ticks) { now_ += static_cast<DWORD>(ticks) * MillisecondsPerTick; }

 private:
  std::atomic<DWORD> now_{2000 * MillisecondsPerTick};
};

// Rings and line errors are edges: they count only once the port's status thread
// waits for events after an open.
void WaitForEvents(TApdCustomComPort& port) {
  ASSERT_TRUE(PumpUntil([&] {
    DWORD mask = 0;
    return port.Dispatcher != nullptr && GetCommMask(port.Dispatcher->ComHandle, &mask) && mask != 0;
  }));
}

// A form with a port on COM 3 and the main window's seven lights; the controller
// is bound and registered with the port as a loaded form leaves it.
struct LightsForm {
  LightsForm() {
    Port = new TApdComPort(&Form);
    Port->SetComNumber(3);
    Port->SetPromptForPort(false);
    for (TApdStatusLight** l : {&Cts, &Dsr, &Dcd, &Ri, &TxD, &RxD, &Err}) *l = new TApdStatusLight(&Form);
    Controller = new TApdSLController(&Form);
    TLightSet& s = *Controller->Lights();
    s.CTSLight = Cts;
    s.DSRLight = Dsr;
    s.DCDLight = Dcd;
    s.RINGLight = Ri;
    s.TXDLight = TxD;
    s.RXDLight = RxD;
    s.ERRORLight = Err;
    Controller->Loaded();
  }
  // With the port's own handlers assigned first, as a program would.
  void SwitchOnOverOwnHandlers() {
    Own.AssignTo(*Port);
    SwitchOn();
  }
  void SwitchOn() {
    Port->SetOpen(true);
    Controller->SetLightsOn(true);
    WaitForEvents(*Port);
  }
  // The dispatcher's timer and status triggers.
  std::set<WORD> Triggers() const {
    std::set<WORD> out;
    if (Port->Dispatcher == nullptr) return out;
    for (const auto& t : Port->Dispatcher->TimerTriggerList) out.insert(static_cast<WORD>(t->Handle));
    for (const auto& t : Port->Dispatcher->StatusTriggerList) out.insert(static_cast<WORD>(t->Handle));
    return out;
  }
  std::set<WORD> ControllerTriggers() const {
    const TApdCustomSLController& c = *Controller;
    std::set<WORD> out{c.ModemTrigger(), c.RingOffTimer(), c.LineTrigger(), c.ErrorOffTimer(),
                       c.RxDOffTimer(), c.OutSentTrigger(), c.TxDOffTimer()};
    out.erase(0);
    return out;
  }
  std::vector<bool> Lit() const {
    std::vector<bool> out;
    for (TApdStatusLight* l : {Cts, Dsr, Dcd, Ri, TxD, RxD, Err}) out.push_back(l->Lit());
    return out;
  }

  TestClock Clock;
  PortHandlers Own;
  ScopedComMap Map;
  VirtualComPort Com{3};
  TComponent Form{nullptr};
  TApdComPort* Port = nullptr;
  TApdStatusLight *Cts = nullptr, *Dsr = nullptr, *Dcd = nullptr, *Ri = nullptr, *TxD = nullptr, *RxD = nullptr,
                  *Err = nullptr;
  TApdSLController* Controller = nullptr;
};

}  // namespace

TEST(LightController, ModemLightsShowTheLinesAtOnceAndFollowTheFarEnd) {
  LightsForm f;
  f.Com.Remote->SetRts(true);   // our CTS
  f.Com.Remote->SetDtr(false);  // our DSR and DCD
  f.SwitchOn();
  //                                   CTS   DSR    DCD    RI     TxD    RxD    Err
  EXPECT_EQ(f.Lit(), (std::vector<bool>{true, false, false, false, false, false, false}));

  f.Com.Remote->SetDtr(true);
  EXPECT_TRUE(PumpUntil([&] { return f.Dsr->Lit() && f.Dcd->Lit(); }));
  f.Com.Remote->SetRts(false);
  EXPECT_TRUE(PumpUntil([&] { return !f.Cts->Lit(); }));
  EXPECT_TRUE(f.Dsr->Lit());
  EXPECT_FALSE(f.Ri->Lit());
}

TEST(LightController, RingLightsForTheRingOffTime) {
  LightsForm f;
  f.SwitchOn();
  f.Com.Local->Ring();
  ASSERT_TRUE(PumpUntil([&] { return f.Ri->Lit(); }));
  f.Clock.Advance(f.Controller->RingOffTimeout + 1);
  EXPECT_TRUE(PumpUntil([&] { return !f.Ri->Lit(); }));
}

TEST(LightController, ErrorStaysLitForItsOffTimeWithoutRestartingOnFurtherErrors) {
  LightsForm f;
  PortHandlers& own = f.Own;
  f.SwitchOnOverOwnHandlers();
  f.Com.Local->InjectLineErrors(CE_FRAME);
  ASSERT_TRUE(PumpUntil([&] { return f.Err->Lit(); }));

  // A watcher of our own sees the second error go through the dispatcher.
  const WORD watcher = f.Port->NewStatusTrigger(2);
  own.onStatus = [&](TApdCustomComPort* p, WORD h) {
    if (h == watcher) p->TakeLineError();
  };
  f.Clock.Advance(20);
  f.Port->ArmStatusTrigger(watcher, 7, true);
  f.Com.Local->InjectLineErrors(CE_OVERRUN);
  ASSERT_TRUE(PumpUntil([&] { return std::count(own.statuses.begin(), own.statuses.end(), watcher) == 1; }));
  EXPECT_TRUE(f.Err->Lit());

  // 36 ticks after the first error: dark, which it would not be had the second restarted it.
  f.Clock.Advance(f.Controller->ErrorOffTimeout + 1 - 20);
  EXPECT_TRUE(PumpUntil([&] { return !f.Err->Lit(); }));
  // Afterwards the next error lights it again.
  f.Com.Local->InjectLineErrors(CE_RXPARITY);
  EXPECT_TRUE(PumpUntil([&] { return f.Err->Lit(); }));
}

TEST(LightController, TxDStaysLitWhileOutputWaitsAndGoesDarkATickAfterTheRingEmpties) {
  LightsForm f;
  PortHandlers& own = f.Own;
  f.SwitchOnOverOwnHandlers();
  // The light as the off-timer's handler left it: the dispatch that follows in the
  // same pass may change it before the test can look.
  std::vector<bool> litAtOff;
  const WORD off = f.Controller->TxDOffTimer();
  own.onTimer = [&](WORD h) {
    if (h == off) litAtOff.push_back(f.TxD->Lit());
  };
  const WORD sent = f.Controller->OutSentTrigger();
  auto sentCalls = [&] { return std::count(own.statuses.begin(), own.statuses.end(), sent); };
  f.Com.Local->StallWrites();
  f.Port->SendText("AT1\r");
  ASSERT_TRUE(PumpUntil([&] { return f.TxD->Lit(); }));
  // The write thread has taken the first block and waits on it; the second stays in the ring.
  ASSERT_TRUE(PumpUntil([&] { return f.Port->OutputCount() == 0; }));
  f.Port->SendText("AT2\r");
  ASSERT_EQ(f.Port->OutputCount(), 4u);

  f.Clock.Advance(f.Controller->TXDOffTimeout + 1);
  ASSERT_TRUE(PumpUntil([&] { return litAtOff.size() == 1; }));
  EXPECT_EQ(litAtOff, std::vector<bool>{true});

  f.Com.Local->ReleaseWrites();
  ASSERT_TRUE(PumpUntil([&] { return f.Com.Remote->Unread() == 8; }));
  ASSERT_EQ(f.Port->OutputCount(), 0u);
  EXPECT_TRUE(f.TxD->Lit());
  f.Clock.Advance(f.Controller->TXDOffTimeout + 1);
  ASSERT_TRUE(PumpUntil([&] { return litAtOff.size() == 2; }));
  EXPECT_FALSE(litAtOff[1]) << "dark once the off-timer finds the ring empty";

  // AT2 was put while the light was lit: its output-sent news is still pending, so
  // the trigger armed again fires for it at once and the light shows it for one more
  // off-time.
  ASSERT_TRUE(PumpUntil([&] { return sentCalls() == 2; }));
  EXPECT_TRUE(f.TxD->Lit());
  f.Clock.Advance(f.Controller->TXDOffTimeout + 1);
  ASSERT_TRUE(PumpUntil([&] { return litAtOff.size() == 3; }));
  EXPECT_FALSE(litAtOff[2]);

  // A timer of our own fires in a pass that has looked at the output-sent trigger
  // armed again: nothing is left to light TxD.
  const WORD witness = f.Port->NewTimerTrigger();
  f.Port->ArmTimerTrigger(witness, 1, true);
  f.Clock.Advance(2);
  ASSERT_TRUE(PumpUntil([&] { return own.TimerCalls(witness) == 1; }));
  EXPECT_FALSE(f.TxD->Lit());
  EXPECT_EQ(sentCalls(), 2);
  EXPECT_EQ(litAtOff.size(), 3u);

  // The next output lights it again.
  f.Port->SendText("AT3\r");
  EXPECT_TRUE(PumpUntil([&] { return f.TxD->Lit(); }));
}

TEST(LightController, RxDLightsOnDataAndGoesDarkOnceTheInputIsRead) {
  LightsForm f;
  PortHandlers& own = f.Own;
  f.SwitchOnOverOwnHandlers();
  f.Com.Remote->Send("OK\r\n");
  ASSERT_TRUE(PumpUntil([&] { return own.received == "OK\r\n"; }));
  EXPECT_TRUE(f.RxD->Lit());
  f.Clock.Advance(f.Controller->RXDOffTimeout + 1);
  EXPECT_TRUE(PumpUntil([&] { return !f.RxD->Lit(); }));
  EXPECT_EQ(own.TimerCalls(f.Controller->RxDOffTimer()), 1u) << "the port's own timer handler runs too";
}

TEST(LightController, ThePortsOwnHandlersRunWhileTheLightsAreOnAndComeBackWhenTheyGoOff) {
  LightsForm f;
  PortHandlers& own = f.Own;
  f.SwitchOnOverOwnHandlers();
  EXPECT_FALSE(own.Installed(*f.Port));
  f.Com.Remote->SetRts(!f.Port->IsCtsOn());
  ASSERT_TRUE(PumpUntil([&] { return f.Cts->Lit() == f.Port->IsCtsOn() && !own.statuses.empty(); }));
  EXPECT_EQ(own.statuses.front(), f.Controller->ModemTrigger());

  f.Controller->SetLightsOn(false);
  EXPECT_TRUE(own.Installed(*f.Port));
  EXPECT_EQ(f.Lit(), std::vector<bool>(7, false));
  EXPECT_TRUE(f.Triggers().empty());
}

TEST(LightController, SwitchingOnNeedsAPortAndWaitsForAClosedOneToOpen) {
  LightsForm f;
  TApdSLController unbound(nullptr);
  try {
    unbound.SetLightsOn(true);
    ADD_FAILURE() << "no exception";
  } catch (const EPortNotAssigned& e) {
    EXPECT_EQ(e.ErrorCode, -1005);
  }
  EXPECT_FALSE(unbound.LightsOn());

  f.Com.Remote->SetDtr(true);
  f.Controller->SetLightsOn(true);
  EXPECT_FALSE(f.Controller->LightsOn());
  EXPECT_TRUE(f.Controller->LightsWanted());
  f.Port->SetOpen(true);
  EXPECT_TRUE(f.Controller->LightsOn());
  EXPECT_TRUE(f.Dsr->Lit());

  f.Port->SetOpen(false);
  EXPECT_FALSE(f.Controller->LightsOn());
  EXPECT_TRUE(f.Controller->LightsWanted());
  EXPECT_EQ(f.Lit(), std::vector<bool>(7, false));
  // Any open relights them, the automatic one of an operation too.
  f.Port->SendText("AT\r");
  EXPECT_TRUE(f.Controller->LightsOn());
  EXPECT_TRUE(f.Dsr->Lit());
}

TEST(LightController, ClosingAndReopeningKeepsOneSetOfTriggersAndTheLightsFollowing) {
  // The port forgets a trigger dropped after its close; one that brings back all it
  // had at the close must not make the controller's triggers pile up either.
  for (bool keepsWholeSnapshot : {false, true}) {
    SCOPED_TRACE(keepsWholeSnapshot ? "port keeps all it saved" : "port as it is");
    LightsForm f;
    f.SwitchOn();
    const size_t perSet = f.ControllerTriggers().size();
    ASSERT_EQ(perSet, 7u);
    for (int cycle = 0; cycle < 100; ++cycle) {
      SCOPED_TRACE(cycle);
      TTriggerSnapshot atClose;
      f.Port->Dispatcher->SaveTriggerSnapshot(atClose);
      f.Port->SetOpen(false);
      if (keepsWholeSnapshot) f.Port->SavedTriggers = atClose;
      f.Port->SetOpen(true);
      ASSERT_TRUE(f.Controller->LightsOn());
      ASSERT_EQ(f.Triggers(), f.ControllerTriggers());
      ASSERT_EQ(f.Triggers().size(), perSet);
    }
    WaitForEvents(*f.Port);
    f.Com.Remote->SetDtr(!f.Dsr->Lit());
    EXPECT_TRUE(PumpUntil([&] { return f.Dsr->Lit() == f.Port->IsDsrOn() && f.Dcd->Lit() == f.Port->IsDcdOn(); }));
    f.Com.Local->InjectLineErrors(CE_FRAME);
    EXPECT_TRUE(PumpUntil([&] { return f.Err->Lit(); }));
  }
}

TEST(LightController, AnOffTimerArmedAtACloseDoesNotTouchTheLightsAfterTheReopen) {
  LightsForm f;
  PortHandlers& own = f.Own;
  f.SwitchOnOverOwnHandlers();
  f.Com.Local->InjectLineErrors(CE_FRAME);
  ASSERT_TRUE(PumpUntil([&] { return f.Err->Lit(); }));
  // A timer of our own, due when the error's off-timer is: the port keeps both over the close.
  const WORD witness = f.Port->NewTimerTrigger();
  f.Port->ArmTimerTrigger(witness, f.Controller->ErrorOffTimeout, true);
  f.Port->SetOpen(false);
  f.Port->SetOpen(true);
  WaitForEvents(*f.Port);
  ASSERT_EQ(f.Triggers().count(witness), 1u);
  f.Clock.Advance(20);
  f.Com.Local->InjectLineErrors(CE_FRAME);
  ASSERT_TRUE(PumpUntil([&] { return f.Err->Lit(); }));

  // The old off-timer's time is over, the new error's is not.
  f.Clock.Advance(f.Controller->ErrorOffTimeout + 1 - 20);
  ASSERT_TRUE(PumpUntil([&] { return own.TimerCalls(witness) == 1; }));
  PumpPending();
  EXPECT_TRUE(f.Err->Lit());
  f.Clock.Advance(20);
  EXPECT_TRUE(PumpUntil([&] { return !f.Err->Lit(); }));
}

TEST(LightController, AFailedSwitchOnLeavesTheLightsOffWithThePortsHandlersAndRaisesOnce) {
  LightsForm f;
  PortHandlers& own = f.Own;
  own.AssignTo(*f.Port);
  ModalRecorder boxes;
  f.Port->SetOpen(true);
  // Leave room for three triggers only.
  std::vector<WORD> filler;
  try {
    for (;;) filler.push_back(f.Port->NewTimerTrigger());
  } catch (const ENoMoreTriggers&) {
  }
  for (int i = 0; i < 3; ++i) {
    f.Port->DropTrigger(filler.back());
    filler.pop_back();
  }
  const std::set<WORD> before = f.Triggers();
  EXPECT_THROW(f.Controller->SetLightsOn(true), ENoMoreTriggers);
  EXPECT_FALSE(f.Controller->LightsOn());
  EXPECT_TRUE(own.Installed(*f.Port));
  EXPECT_EQ(f.Triggers(), before) << "what was made is dropped again";

  // Data now goes to the port's own handler only: no light, no box.
  f.Com.Remote->Send("RING\r\n");
  ASSERT_TRUE(PumpUntil([&] { return own.received == "RING\r\n"; }));
  EXPECT_FALSE(f.RxD->Lit());
  EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(LightController, APortThatOutlivesItsControllerNoLongerCallsIt) {
  ScopedComMap map;
  VirtualComPort com(3);
  TApdComPort port(nullptr);
  port.SetComNumber(3);
  port.SetPromptForPort(false);
  PortHandlers own;
  own.AssignTo(port);
  {
    TApdSLController controller(nullptr);
    TApdStatusLight light(nullptr);
    controller.Lights()->RXDLight = &light;
    controller.SetComPort(&port);
    port.SetOpen(true);
    controller.SetLightsOn(true);
    port.SetOpen(false);
    EXPECT_TRUE(controller.LightsWanted());
  }
  EXPECT_TRUE(own.Installed(port));
  port.SetOpen(true);  // would call into the freed controller
  EXPECT_TRUE(port.PortUsers.empty());
  EXPECT_TRUE(own.Installed(port));
  com.Remote->Send("x");
  EXPECT_TRUE(PumpUntil([&] { return own.received == "x"; }));
}

TEST(LightController, TakesItsOwnersPortAndForgetsComponentsThatGo) {
  ScopedComMap map;
  VirtualComPort com(3);
  TComponent form(nullptr);
  auto* port = new TApdComPort(&form);
  port->SetComNumber(3);
  port->SetPromptForPort(false);
  auto* controller = new TApdSLController(&form);
  EXPECT_EQ(controller->ComPort(), port);

  auto* rxd = new TApdStatusLight(&form);
  auto* err = new TApdStatusLight(&form);
  controller->Lights()->RXDLight = rxd;
  controller->Lights()->ERRORLight = err;
  controller->Loaded();
  port->SetOpen(true);
  controller->SetLightsOn(true);
  WaitForEvents(*port);
  delete rxd;
  EXPECT_EQ(controller->Lights()->RXDLight, nullptr);
  com.Remote->Send("data");
  com.Local->InjectLineErrors(CE_FRAME);
  EXPECT_TRUE(PumpUntil([&] { return err->Lit(); }));

  // Switching off drops the triggers of the light that went too.
  controller->SetLightsOn(false);
  EXPECT_TRUE(port->Dispatcher->TimerTriggerList.empty());
  EXPECT_TRUE(port->Dispatcher->StatusTriggerList.empty());

  controller->SetLightsOn(true);
  delete port;
  EXPECT_EQ(controller->ComPort(), nullptr);
  EXPECT_FALSE(controller->LightsOn());

  // A form without a port: the first one put on it is taken.
  TComponent other(nullptr);
  auto* waiting = new TApdSLController(&other);
  EXPECT_EQ(waiting->ComPort(), nullptr);
  TApdComPort moved(nullptr);
  other.InsertComponent(&moved);
  EXPECT_EQ(waiting->ComPort(), &moved);
  other.RemoveComponent(&moved);
  EXPECT_EQ(waiting->ComPort(), nullptr);
}
