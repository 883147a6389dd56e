// Opening, closing and reopening the port component on virtual ports and a
// pseudo-terminal: the users told in order, the open errors, the triggers kept across
// a close, the port number change, and the port users' attach and detach.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "platform/win32/LastError.h"
#include "port/AdPort.h"
#include "port/EAPDException.h"
#include "port/support/PortTestSupport.h"
#include "port/support/TestDispatcher.h"

using namespace porttest;

namespace {

// Logs the component's OnPortOpen and OnPortClose events into the same UserLog the port users
// write to, so a test can see where those events fall among the users' notifications. It holds the
// log by reference, so the log must outlive it.
class EventLog : public TObject {
 public:
  explicit EventLog(UserLog& log) : log_(log) {}
  void PortOpen(TObject*) { log_.Add("OnPortOpen"); }
  void PortClose(TObject*) { log_.Add("OnPortClose"); }

 private:
  UserLog& log_;
};

// Swapping the entries out returns everything logged so far and leaves the log empty, so each
// later check sees only what was logged since the previous Take.
std::vector<std::string> Take(UserLog& log) {
  std::vector<std::string> out;
  out.swap(log.Entries);
  return out;
}

// The handles of the dispatcher's timer and status triggers.
std::set<DWORD> TriggerHandles(TApdBaseDispatcher* d) {
  std::set<DWORD> out;
  // A closed port has no dispatcher and gives an empty set here. Only the timer and status trigger
  // lists are read.
  if (d == nullptr) return out;
  for (const auto& t : d->TimerTriggerList) out.insert(t->Handle);
  for (const auto& t : d->StatusTriggerList) out.insert(t->Handle);
  return out;
}

// Returns 0 when the open succeeds and the EAPDException's code unchanged. An EInOutError's code
// comes back negated, so operating-system errors are negative like the component's own codes: a
// denied CreateFile gives -ERROR_DEVICE_PERMISSION_DENIED. The message is stored in text only when
// text is given.
int32_t OpenErrorCode(TApdCustomComPort& port, std::string* text = nullptr) {
  try {
    port.SetOpen(true);
  } catch (const EAPDException& e) {
    if (text) *text = e.Message;
    return e.ErrorCode;
  } catch (const EInOutError& e) {
    if (text) *text = e.Message;
    return -e.ErrorCode;
  }
  return 0;
}

}  // namespace

// Terminal, lights and packets are registered in that order and are told packets, lights,
// terminal, then OnPortOpen: last registered first. Closing goes to the state callback and the
// window user but not to lights, which is only an open/close callback. The second round checks
// that a reopen behaves the same.
TEST(PortOpenClose, UsersAreToldLastRegisteredFirstAndOpenCloseUsersNotOfClosing) {
  PortFixture f;
  UserLog log;
  WindowUser terminal(log, "terminal");
  CallbackUser lights(log, "lights");
  CallbackUser packets(log, "packets");
  EventLog events(log);
  f.Port->AttachWindowUser(terminal.Window());
  f.Port->AttachOpenCloseCallback(lights.OpenCloseCallback());
  f.Port->AttachStateCallback(packets.StateCallback());
  f.Port->OnPortOpen = TNotifyEvent(&events, &EventLog::PortOpen);
  f.Port->OnPortClose = TNotifyEvent(&events, &EventLog::PortClose);

  for (int round = 0; round < 2; ++round) {
    f.Port->SetOpen(true);
    EXPECT_EQ(Take(log), (std::vector<std::string>{"packets:opened", "lights:opened", "terminal:opened", "OnPortOpen"}));
    EXPECT_TRUE(f.Port->Open());
    EXPECT_EQ(f.Port->OpenState, osOpen);
    EXPECT_TRUE(f.Com.Local->IsOpen());
    EXPECT_NE(f.Port->NotifyWindow, 0);

    f.Port->SetOpen(true);  // already open
    EXPECT_TRUE(log.Entries.empty());

    f.Port->SetOpen(false);
    EXPECT_EQ(Take(log), (std::vector<std::string>{"packets:closing", "terminal:closing", "packets:closed",
                                                   "lights:closed", "terminal:closed", "OnPortClose"}));
    EXPECT_FALSE(f.Port->Open());
    EXPECT_EQ(f.Port->OpenState, osClosed);
    EXPECT_EQ(f.Port->Dispatcher, nullptr);
    EXPECT_EQ(f.Port->NotifyWindow, 0);
    EXPECT_FALSE(f.Com.Local->IsOpen());

    f.Port->ClosePort();  // already closed: nobody is told
    f.Port->SetOpen(false);
    EXPECT_TRUE(log.Entries.empty());
  }
}

// Port 4's local end is already open, and port 5's CreateFile is set to fail with a permission
// error. Port 7 has no virtual port created, and 0 means the number was never set.
TEST(PortOpenClose, OpenFailuresRaiseTheirCodesAndLeaveNothingBehind) {
  ScopedComMap map;
  VirtualComPort busy(4);
  ASSERT_NE(busy.Local->Open(), INVALID_HANDLE_VALUE);  // held by another program
  VirtualComPort denied(5);
  denied.Local->FailCall("CreateFile", ERROR_DEVICE_PERMISSION_DENIED, -1);  // no permission on the node

  struct Case {
    WORD number;
    int32_t code;
    const char* text;
  } cases[] = {
      {0, -2011, "The ComNumber property of the TApdComPort has not been set"},
      {7, -2001, "ie_BadId - Specified comport doesn't exist"},
      {4, -2008, "ie_Open - device already open"},
      {5, -static_cast<int32_t>(ERROR_DEVICE_PERMISSION_DENIED), "Permission to the device was denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    // Each case builds a fresh component with prompting off, and every failure must leave it
    // closed with no dispatcher and no notify window.
    TApdComPort port(nullptr);
    port.SetPromptForPort(false);
    port.SetComNumber(c.number);
    std::string text;
    EXPECT_EQ(OpenErrorCode(port, &text), c.code);
    EXPECT_EQ(text, c.text);
    EXPECT_FALSE(port.Open());
    EXPECT_EQ(port.OpenState, osClosed);
    EXPECT_EQ(port.Dispatcher, nullptr);
    EXPECT_EQ(port.NotifyWindow, 0);
  }
}

// The user throws only when told of the opening. The exception must reach SetOpen's caller, the
// device must be closed again, and the user is not told of a close.
TEST(PortOpenClose, AUserFailingWhenToldOfTheOpenUndoesTheOpen) {
  PortFixture f;
  UserLog log;
  CallbackUser user(log, "user");
  user.OnOpenClose = [](TApdCustomComPort*, bool opening) {
    if (opening) throw EAPDException(String("refused"));
  };
  f.Port->AttachOpenCloseCallback(user.OpenCloseCallback());
  EXPECT_THROW(f.Port->SetOpen(true), EAPDException);
  EXPECT_FALSE(f.Port->Open());
  EXPECT_EQ(f.Port->OpenState, osClosed);
  EXPECT_EQ(f.Port->Dispatcher, nullptr);
  EXPECT_EQ(f.Port->NotifyWindow, 0);
  EXPECT_FALSE(f.Com.Local->IsOpen());
  // Told that it opened, not that it closed.
  EXPECT_EQ(log.Entries, (std::vector<std::string>{"user:opened"}));
}

// The log and user are declared before the fixture, so they are destroyed after the port that
// holds the user's callback.
TEST(PortOpenClose, TriggersComeBackWithTheirHandlesBeforeUsersAreTold) {
  UserLog log;
  CallbackUser user(log, "user");
  PortFixture f;
  f.Port->SetOpen(true);
  const WORD timer = f.Port->NewTimerTrigger();
  const WORD modem = f.Port->NewStatusTrigger(1);
  f.Port->ArmTimerTrigger(timer, 100, true);
  f.Port->ArmStatusTrigger(modem, 0x10, true);
  const std::set<DWORD> before = TriggerHandles(f.Port->Dispatcher);
  // The handles returned by NewTimerTrigger and NewStatusTrigger are the dispatcher's trigger
  // handles.
  ASSERT_EQ(before, (std::set<DWORD>{timer, modem}));
  f.Port->SetOpen(false);

  std::set<DWORD> seenAtOpen;
  bool timerArmed = false;
  // This callback is attached after the close and inspects the dispatcher during the reopen. The
  // restored triggers must already be there with the same handles, and the timer must still be
  // armed.
  user.OnOpenClose = [&](TApdCustomComPort* p, bool opening) {
    if (!opening) return;
    seenAtOpen = TriggerHandles(p->Dispatcher);
    for (const auto& t : p->Dispatcher->TimerTriggerList)
      if (t->Handle == timer) timerArmed = t->Active;
  };
  f.Port->AttachOpenCloseCallback(user.OpenCloseCallback());
  f.Port->SetOpen(true);
  EXPECT_EQ(seenAtOpen, before);
  EXPECT_TRUE(timerArmed);
  // A trigger created after the reopen must not take a handle that a restored trigger holds.
  const WORD fresh = f.Port->NewTimerTrigger();
  EXPECT_EQ(before.count(fresh), 0u);
}

namespace {

// Creates and arms its triggers whenever the port opens and drops them when it has
// closed, as the light controller does.
class TriggerOwner : public TObject {
 public:
  // On opening, it creates and arms one timer and one status trigger. On closing, it drops both
  // and zeroes its fields.
  void OpenClose(TObject* CP, bool Opening) {
    TApdCustomComPort& port = *static_cast<TApdCustomComPort*>(CP);
    if (Opening) {
      timer = port.NewTimerTrigger();
      status = port.NewStatusTrigger(5);
      port.ArmTimerTrigger(timer, 10, true);
      port.ArmStatusTrigger(status, 0, true);
    } else {
      port.DropTrigger(timer);
      port.DropTrigger(status);
      timer = status = 0;
    }
  }
  WORD timer = 0, status = 0;
};

}  // namespace

TEST(PortOpenClose, ManyReopensKeepOneSetOfTriggersAndNeverRunOutOfHandles) {
  TriggerOwner owner;
  TApdComPort port(nullptr);
  port.SetComNumber(1);
  port.DispatcherFactory = [](TApdCustomComPort* p) { return new TestDispatcher(p); };
  port.AttachOpenCloseCallback(TPortOpenCloseCallback(&owner, &TriggerOwner::OpenClose));
  port.SetOpen(true);
  // This trigger is never dropped, so it must come back on every reopen. Together with the owner's
  // pair, the dispatcher holds three.
  const WORD own = port.NewTimerTrigger();  // kept by its creator across closes
  const size_t count = TriggerHandles(port.Dispatcher).size();
  ASSERT_EQ(count, 3u);
  // Far more cycles than there are trigger handles for copies piling up.
  for (int cycle = 0; cycle < 600; ++cycle) {
    port.SetOpen(false);
    ASSERT_NO_THROW(port.SetOpen(true)) << "cycle " << cycle;
    const std::set<DWORD> handles = TriggerHandles(port.Dispatcher);
    ASSERT_EQ(handles.size(), count) << "cycle " << cycle;
    // Each cycle must show own plus the pair the owner just created. So dropped triggers are not
    // restored, and 600 cycles creating 1200 triggers still get handles.
    ASSERT_EQ(handles, (std::set<DWORD>{own, owner.timer, owner.status})) << "cycle " << cycle;
  }
}

TEST(PortOpenClose, AnOpenAskedForWhileTheCloseRunsIsCarriedOutAfterIt) {
  UserLog log;
  CallbackUser user(log, "user");
  PortFixture f;
  f.Port->AttachStateCallback(user.StateCallback());
  f.Port->SetOpen(true);
  // Asking to open while the closing notification runs. The expected log shows the close finishing
  // with user:closed before the new opened.
  log.OnEntry = [&](const std::string& e) {
    if (e == "user:closing") f.Port->SetOpen(true);
  };
  f.Port->SetOpen(false);
  EXPECT_EQ(log.Entries, (std::vector<std::string>{"user:opened", "user:closing", "user:closed", "user:opened"}));
  EXPECT_TRUE(f.Port->Open());
  EXPECT_EQ(f.Port->OpenState, osOpen);
  EXPECT_TRUE(f.Com.Local->IsOpen());
  // Clearing the hook stops the fixture's teardown, which closes the port and logs user:closing,
  // from reopening a port that is being destroyed.
  log.OnEntry = nullptr;
}

TEST(PortOpenClose, DestroyingAnOpenPortRunsTheWholeClose) {
  TempFolder dir;
  // Trace and log files are written into the working directory, so the directory is pointed at a
  // temporary folder.
  ScopedWorkingDirectory cwd(dir.Path());
  PortFixture f;
  UserLog log;
  CallbackUser user(log, "user");
  f.Port->AttachStateCallback(user.StateCallback());
  f.Port->SetLogging(tlOn);
  f.Port->SetOpen(true);
  f.Port->SendText("AT\r");
  // Destroying the open component must tell closing and closed, write ZIVA.LOG and close the
  // device.
  f.Port.reset();
  EXPECT_EQ(log.Entries, (std::vector<std::string>{"user:opened", "user:closing", "user:closed"}));
  EXPECT_TRUE(dir.Exists("ZIVA.LOG"));
  EXPECT_FALSE(f.Com.Local->IsOpen());
}

TEST(PortOpenClose, PortNumberChangeReopensOnTheNewPortWithTraceLogAndTriggers) {
  TempFolder dir;
  ScopedWorkingDirectory cwd(dir.Path());
  PortFixture f(3);
  VirtualComPort other(4);
  UserLog log;
  CallbackUser user(log, "user");
  f.Port->AttachStateCallback(user.StateCallback());
  f.Port->SetTracing(tlOn);
  f.Port->SetLogging(tlOn);
  f.Port->SetOpen(true);
  const WORD timer = f.Port->NewTimerTrigger();
  f.Port->SendText("ATI\r");
  // Discards the opened notification so that only the renumbering's notifications are compared.
  Take(log);

  // Renumbering while open closes COM3 and opens COM4 with the same users told. The new dispatcher
  // keeps tracing, logging and the timer trigger's handle.
  f.Port->SetComNumber(4);
  EXPECT_EQ(Take(log), (std::vector<std::string>{"user:closing", "user:closed", "user:opened"}));
  EXPECT_FALSE(f.Com.Local->IsOpen());
  EXPECT_TRUE(other.Local->IsOpen());
  EXPECT_EQ(f.Port->Dispatcher->LogDeviceName, "COM4");
  EXPECT_TRUE(dir.Exists("ZIVA.TRC"));
  EXPECT_TRUE(dir.Exists("ZIVA.LOG"));
  EXPECT_EQ(f.Port->Tracing(), tlOn);
  EXPECT_EQ(f.Port->Logging(), tlOn);
  EXPECT_TRUE(f.Port->Dispatcher->TracingOn);
  EXPECT_TRUE(f.Port->Dispatcher->LoggingOn);
  EXPECT_EQ(TriggerHandles(f.Port->Dispatcher), (std::set<DWORD>{timer}));

  // Closed: only the number changes.
  f.Port->SetOpen(false);
  Take(log);
  // While the port is closed, renumbering stores the number, opens nothing and tells nobody.
  f.Port->SetComNumber(3);
  EXPECT_EQ(f.Port->ComNumber(), 3);
  EXPECT_FALSE(f.Port->Open());
  EXPECT_TRUE(log.Entries.empty());
}

TEST(PortOpenClose, DetachingRemovesOnlyThatObjectsRecordsAndWindowZeroNoCallbacks) {
  PortFixture f;
  UserLog log;
  CallbackUser a(log, "a"), b(log, "b");
  WindowUser w(log, "w");
  f.Port->AttachOpenCloseCallback(a.OpenCloseCallback());
  f.Port->AttachOpenCloseCallback(b.OpenCloseCallback());
  f.Port->AttachStateCallback(a.StateCallback());
  f.Port->AttachWindowUser(w.Window());

  // Only a's open/close record goes: its state callback stays. Window 0 and the never-registered b
  // state callback detach nothing.
  f.Port->DetachOpenCloseCallback(a.OpenCloseCallback());
  f.Port->DetachWindowUser(0);
  f.Port->DetachStateCallback(b.StateCallback());  // never registered
  f.Port->SetOpen(true);
  EXPECT_EQ(Take(log), (std::vector<std::string>{"w:opened", "a:opened", "b:opened"}));

  f.Port->DetachWindowUser(w.Window());
  f.Port->DetachStateCallback(a.StateCallback());
  f.Port->SetOpen(false);
  // Only b's open/close callback is left, and open/close callbacks are not told of closing.
  EXPECT_EQ(Take(log), (std::vector<std::string>{"b:closed"}));
}

TEST(PortOpenClose, AUserDetachingAnotherWhileToldLeavesItUntold) {
  UserLog log;
  CallbackUser first(log, "first"), second(log, "second");
  PortFixture f;
  f.Port->AttachOpenCloseCallback(first.OpenCloseCallback());
  f.Port->AttachOpenCloseCallback(second.OpenCloseCallback());
  // Second was registered last, so it is told first. It detaches first before first's turn comes,
  // and first is never told.
  second.OnOpenClose = [&](TApdCustomComPort* p, bool) { p->DetachOpenCloseCallback(first.OpenCloseCallback()); };
  f.Port->SetOpen(true);
  EXPECT_EQ(log.Entries, (std::vector<std::string>{"second:opened"}));
}

TEST(PortOpenClose, AUserRegisteredWhileTheOthersAreToldIsToldOnlyFromTheNextTimeOn) {
  UserLog log;
  CallbackUser first(log, "first"), second(log, "second"), late(log, "late");
  PortFixture f;
  f.Port->AttachOpenCloseCallback(first.OpenCloseCallback());
  f.Port->AttachOpenCloseCallback(second.OpenCloseCallback());
  // Told first, it lets the other user go and registers a newcomer, whose record may
  // take the place the other one's had.
  bool swapped = false;
  second.OnOpenClose = [&](TApdCustomComPort* p, bool) {
    // std::exchange returns the old value, so the detach and attach happen only once, during the
    // open.
    if (std::exchange(swapped, true)) return;
    p->DetachOpenCloseCallback(first.OpenCloseCallback());
    p->AttachOpenCloseCallback(late.OpenCloseCallback());
  };
  f.Port->SetOpen(true);
  EXPECT_EQ(Take(log), (std::vector<std::string>{"second:opened"}));
  f.Port->SetOpen(false);
  // Late was registered during the open notification and was not told then. At the close it is
  // told first, as the last registered.
  EXPECT_EQ(Take(log), (std::vector<std::string>{"late:closed", "second:closed"}));
}

TEST(PortOpenClose, ActiveDispatcherOpensOnlyWithAutoOpen) {
  PortFixture f;
  f.Port->SetAutoOpen(false);
  // With AutoOpen off, ActiveDispatcher gives null and leaves the port closed. With AutoOpen on,
  // the same call opens the port.
  EXPECT_EQ(f.Port->ActiveDispatcher(), nullptr);
  EXPECT_FALSE(f.Port->Open());
  try {
    f.Port->RequireDispatcher();
    ADD_FAILURE() << "no exception";
  } catch (const ECommNotOpen& e) {
    EXPECT_EQ(e.ErrorCode, -2007);
    EXPECT_EQ(e.Message, "ie_NOpen - device not open");
  }
  f.Port->SetAutoOpen(true);
  EXPECT_NE(f.Port->ActiveDispatcher(), nullptr);
  EXPECT_TRUE(f.Port->Open());
  EXPECT_TRUE(f.Com.Local->IsOpen());
}

TEST(PortOpenClose, AssignTakesSettingsUsersAndTriggersButNotFromOtherObjects) {
  PortFixture f;
  UserLog log;
  CallbackUser user(log, "user");
  f.Port->AttachOpenCloseCallback(user.OpenCloseCallback());
  f.Port->SetBaud(57600);
  f.Port->SetParity(pEven);
  f.Port->SetHWFlowOptions(hwfRequireCTS);
  f.Port->SetTraceName("other.trc");
  f.Port->SetOpen(true);
  const WORD timer = f.Port->NewTimerTrigger();

  TApdComPort copy(nullptr);
  TComponent stranger(nullptr);
  // Assigning from a component that is not a port changes nothing; the baud stays at its default
  // of 19200.
  copy.Assign(&stranger);
  EXPECT_EQ(copy.Baud(), 19200);

  copy.Assign(f.Port.get());
  EXPECT_EQ(copy.ComNumber(), 3);
  EXPECT_EQ(copy.Baud(), 57600);
  EXPECT_EQ(copy.Parity(), pEven);
  EXPECT_EQ(copy.HWFlowOptions(), hwfRequireCTS);
  EXPECT_EQ(copy.BufferFull(), 3686);
  EXPECT_EQ(copy.TraceName(), "other.trc");
  // The copy takes the settings, the user record and RestoreTriggers but stays closed.
  EXPECT_FALSE(copy.Open());
  EXPECT_TRUE(copy.RestoreTriggers);
  ASSERT_EQ(copy.PortUsers.size(), 1u);

  f.Port->SetOpen(false);
  Take(log);
  // Opening the copy after the original closed tells the user and restores the original's timer
  // trigger with its handle.
  copy.SetOpen(true);
  EXPECT_EQ(Take(log), (std::vector<std::string>{"user:opened"}));
  EXPECT_EQ(TriggerHandles(copy.Dispatcher), (std::set<DWORD>{timer}));
}

TEST(PortOpenClose, PseudoTerminalGetsTheLineSpeedAndTheTextAndKeepsItAcrossReopen) {
  ScopedComMap map;
  PseudoTerminal pty(map, 5);
  ASSERT_TRUE(pty.Ok());
  TApdComPort port(nullptr);
  port.SetComNumber(5);
  port.SetBaud(9600);
  port.SetOpen(true);
  EXPECT_EQ(pty.Speed(), 9600u);
  // A baud change while the port is open reaches the pseudo-terminal at once, and the reopen below
  // keeps 57600.
  port.SetBaud(57600);  // applied at once
  EXPECT_EQ(pty.Speed(), 57600u);
  port.SendText("AT+CSQ\r");
  EXPECT_EQ(pty.Read(7), "AT+CSQ\r");

  port.SetOpen(false);
  port.SetOpen(true);
  EXPECT_EQ(pty.Speed(), 57600u);
  port.SendText("AT\r");
  EXPECT_EQ(pty.Read(3), "AT\r");
}

TEST(PortOpenClose, APortWhoseDeviceFailsClosesItselfAfterOneBoxAndOpensAgain) {
  // Its handler throws, so the third case fails on the dispatcher thread rather than in a device
  // call.
  struct Thrower : TObject {
    void Handle(DWORD, DWORD, LONG) { throw Exception("Handler failed"); }
  };
  struct Case {
    const char* cause;
    const char* text;
    std::function<void(PortFixture&, Thrower&)> provoke;
  };
  const Case cases[] = {
      {"read", "Device read error",
       [](PortFixture& f, Thrower&) {
         f.Com.Local->FailCall("ReadFile", ERROR_GEN_FAILURE);
         f.Com.Remote->Send("x");
       }},
      {"write", "Device write error",
       [](PortFixture& f, Thrower&) {
         f.Com.Local->FailCall("WriteFile", ERROR_GEN_FAILURE);
         f.Port->SendText("AT\r");
       }},
      // On the dispatcher thread, whose box comes after its own end.
      {"handler", "Handler failed",
       [](PortFixture& f, Thrower& t) {
         f.Port->Dispatcher->RegisterEventTriggerHandler(TTriggerEvent(&t, &Thrower::Handle));
         f.Com.Remote->Send("x");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cause);
    PortFixture f;
    ModalRecorder boxes;
    UserLog log;
    CallbackUser user{log, "user"};
    WindowUser window{log, "window"};
    Thrower thrower;
    f.Port->AttachStateCallback(user.StateCallback());
    f.Port->AttachWindowUser(window.Window());
    f.Port->SetOpen(true);
    ASSERT_EQ(f.Port->OpenState, osOpen);
    Take(log);

    // Each cause is a read failure, a write failure or a throwing handler. Each must end with the
    // port closing itself.
    c.provoke(f, thrower);
    ASSERT_TRUE(PumpUntil([&] { return f.Port->OpenState == osClosed; })) << "the port stays open";
    EXPECT_FALSE(f.Port->Open());
    EXPECT_EQ(f.Port->Dispatcher, nullptr);
    EXPECT_FALSE(f.Com.Local->IsOpen());
    const std::vector<std::string> told = Take(log);
    // Every closing and closed notification arrives exactly once, for four in all.
    for (const char* e : {"user:closing", "user:closed", "window:closing", "window:closed"})
      EXPECT_EQ(std::count(told.begin(), told.end(), e), 1) << e;
    EXPECT_EQ(told.size(), 4u);
    // Pumping what is still pending lets the error box, which may come after the close, be shown.
    // Exactly one box must appear, and it must carry the cause's text.
    PumpPending();
    const std::vector<std::string> shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find(c.text), std::string::npos) << shown[0];

    // The device is back: the port opens again and carries data both ways.
    f.Com.Local->ClearFailures();
    f.Port->SetOpen(true);
    ASSERT_EQ(f.Port->OpenState, osOpen);
    // Once the failures are cleared, reopening tells the window user and then the state callback,
    // and data must reach the far end.
    EXPECT_EQ(Take(log), (std::vector<std::string>{"window:opened", "user:opened"}));
    f.Port->SendText("AT\r");
    std::string sent;
    ASSERT_TRUE(PumpUntil([&] {
      for (BYTE b : f.Com.Remote->TakeReceived()) sent.push_back(static_cast<char>(b));
      return sent.size() >= 3;
    }));
    EXPECT_EQ(sent, "AT\r");
    f.Port->SetOpen(false);
    // A normal close afterwards must show no further box.
    EXPECT_EQ(boxes.Boxes().size(), 1u);
  }
}
