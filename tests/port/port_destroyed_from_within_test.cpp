// A port destroyed from inside one of its own events, or by a message served while its
// own close waits for its threads: nothing of the freed component is touched
// afterwards, the threads stop, the device is closed, and nothing hangs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Messages.h"
#include "port/AdPort.h"
#include "port/DispatcherList.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;

namespace {

constexpr int kCom = 5;
constexpr int kOtherCom = 6;

bool InDispatcherList(int index, TApdBaseDispatcher* d) {
  TDispatcherListLock lock;
  return index >= 0 && index < DispatcherListCount() && DispatcherListItem(index) == d;
}

TApdComPort* NewPort() {
  auto* port = new TApdComPort(nullptr);
  port->SetComNumber(kCom);
  port->SetPromptForPort(false);
  return port;
}

// Destroys the port once, from whichever of its events or messages calls it, and keeps
// what the test looks at afterwards: the dispatcher, which must leave the list.
class Killer : public TObject {
 public:
  explicit Killer(TApdComPort* port) : port_(port) {}
  ~Killer() override { delete port_; }
  void Kill() {
    if (port_ == nullptr || !armed) return;
    dispatcher = port_->Dispatcher;
    index = dispatcher != nullptr ? dispatcher->DispatcherHandle : -1;
    delete std::exchange(port_, nullptr);
    killed = true;
  }
  TApdComPort* Port() const { return port_; }

  void Trigger(TObject*, WORD Msg, WORD, WORD) {
    if (Msg == onTriggerMsg) Kill();
  }
  void Count(TObject*, WORD) { Kill(); }
  void LineError(TObject*, WORD, bool) { Kill(); }
  void Notify(TObject*) { Kill(); }
  // As a port user told that the port opened, closed or is closing.
  void KillOnOpen(TObject*, bool opening) {
    if (opening) Kill();
  }
  void KillOnClose(TObject*, bool opening) {
    if (!opening) Kill();
  }
  void KillOnClosing(TObject*, TPortUserState state) {
    if (state == puClosing) Kill();
  }
  void KillOnOpenAndRaise(TObject*, bool opening) {
    if (!opening || port_ == nullptr || !armed) return;
    Kill();
    throw Exception("The user failed");
  }
  void CountAndRaise(TObject*, WORD) {
    if (port_ == nullptr || !armed) return;
    Kill();
    throw Exception("The event failed");
  }
  // Asks for the close from the event, which defers it.
  void CloseFromAvail(TObject*, WORD) {
    if (port_ != nullptr && port_->OpenState == osOpen) port_->SetOpen(false);
  }

  WORD onTriggerMsg = 0;
  // Until armed, Kill does nothing.
  std::atomic<bool> armed{true};
  std::atomic<bool> killed{false};
  TApdBaseDispatcher* dispatcher = nullptr;
  int index = -1;

 private:
  TApdComPort* port_;
};

// After the port is gone: its dispatcher stops its threads, closes the device and is
// freed, and nothing was shown.
void ExpectTornDown(Killer& k, VirtualComPort& com, ModalRecorder& boxes) {
  ASSERT_TRUE(k.killed);
  EXPECT_TRUE(PumpUntil([&] { return !com.Local->IsOpen() && !InDispatcherList(k.index, k.dispatcher); }));
  EXPECT_FALSE(com.Local->IsOpen());
  EXPECT_FALSE(InDispatcherList(k.index, k.dispatcher));
  EXPECT_TRUE(boxes.Boxes().empty());
  PumpPending();
}

}  // namespace

TEST(PortDestroyedFromWithin, DestroyingThePortFromAnyOfItsEventsWithItsThreadsRunningIsSafe) {
  ModalRecorder boxes;
  ScopedComMap map;
  VirtualComPort com(kCom);
  struct Row {
    const char* event;
    std::function<void(TApdComPort&, Killer&)> assign;  // before the open
    std::function<void(Killer&, VirtualComPort&)> cause;
  };
  auto openAndSend = [](Killer& k, VirtualComPort& c) {
    k.Port()->SetOpen(true);
    c.Remote->Send("x");
  };
  auto openAndArmStatus = [](WORD kind, WORD value, std::function<void(TApdComPort&, VirtualComPort&)> act) {
    return [=](Killer& k, VirtualComPort& c) {
      TApdComPort* p = k.Port();
      p->SetOpen(true);
      p->ArmStatusTrigger(p->NewStatusTrigger(kind), value, true);
      if (act) act(*p, c);
    };
  };
  auto toggleCts = [](TApdComPort& p, VirtualComPort& c) { c.Remote->SetRts(!p.IsCtsOn()); };
  auto sendText = [](TApdComPort& p, VirtualComPort&) { p.SendText("AT\r"); };
  const Row rows[] = {
      {"OnTrigger",
       [](TApdComPort& p, Killer& k) {
         k.onTriggerMsg = TriggerAvailMessage;
         p.SetOnTrigger(TPortTriggerEvent(&k, &Killer::Trigger));
       },
       openAndSend},
      {"OnTriggerAvail", [](TApdComPort& p, Killer& k) { p.SetOnTriggerAvail(TTriggerAvailEvent(&k, &Killer::Count)); },
       openAndSend},
      {"OnTriggerTimer", [](TApdComPort& p, Killer& k) { p.SetOnTriggerTimer(TTriggerTimerEvent(&k, &Killer::Count)); },
       [](Killer& k, VirtualComPort&) {
         TApdComPort* p = k.Port();
         p->SetOpen(true);
         p->ArmTimerTrigger(p->NewTimerTrigger(), 1, true);
       }},
      {"OnTriggerStatus",
       [](TApdComPort& p, Killer& k) { p.SetOnTriggerStatus(TTriggerStatusEvent(&k, &Killer::Count)); },
       openAndArmStatus(1, 0x10, toggleCts)},
      {"OnTriggerModemStatus",
       [](TApdComPort& p, Killer& k) { p.SetOnTriggerModemStatus(TNotifyEvent(&k, &Killer::Notify)); },
       openAndArmStatus(1, 0x10, toggleCts)},
      {"OnTriggerLineError",
       [](TApdComPort& p, Killer& k) { p.SetOnTriggerLineError(TTriggerLineErrorEvent(&k, &Killer::LineError)); },
       openAndArmStatus(2, 7 | 8, [](TApdComPort&, VirtualComPort& c) { c.Local->InjectLineErrors(CE_FRAME); })},
      {"OnTriggerOutbuffFree",
       [](TApdComPort& p, Killer& k) { p.SetOnTriggerOutbuffFree(TNotifyEvent(&k, &Killer::Notify)); },
       openAndArmStatus(3, 1, sendText)},
      {"OnTriggerOutbuffUsed",
       [](TApdComPort& p, Killer& k) { p.SetOnTriggerOutbuffUsed(TNotifyEvent(&k, &Killer::Notify)); },
       openAndArmStatus(4, 0, sendText)},
      {"OnTriggerOutSent",
       [](TApdComPort& p, Killer& k) { p.SetOnTriggerOutSent(TNotifyEvent(&k, &Killer::Notify)); },
       openAndArmStatus(5, 0, sendText)},
      // The close asked for in the avail event waits for its message, its threads
      // still running.
      {"OnTrigger of the deferred close's message",
       [](TApdComPort& p, Killer& k) {
         k.onTriggerMsg = PortClosingMessage;
         p.SetOnTrigger(TPortTriggerEvent(&k, &Killer::Trigger));
         p.SetOnTriggerAvail(TTriggerAvailEvent(&k, &Killer::CloseFromAvail));
       },
       openAndSend},
      {"OnPortClose of a deferred close",
       [](TApdComPort& p, Killer& k) {
         p.OnPortClose = TNotifyEvent(&k, &Killer::Notify);
         p.SetOnTriggerAvail(TTriggerAvailEvent(&k, &Killer::CloseFromAvail));
       },
       openAndSend},
      {"OnPortOpen", [](TApdComPort& p, Killer& k) { p.OnPortOpen = TNotifyEvent(&k, &Killer::Notify); },
       [](Killer& k, VirtualComPort&) { k.Port()->SetOpen(true); }},
      // Served by a line change that waits for stalled output to drain.
      {"OnTriggerAvail inside a line change's drain",
       [](TApdComPort& p, Killer& k) { p.SetOnTriggerAvail(TTriggerAvailEvent(&k, &Killer::Count)); },
       [](Killer& k, VirtualComPort& c) {
         TApdComPort* p = k.Port();
         p->SetOpen(true);
         c.Local->StallWrites();
         p->SendText("ATI\r");
         ASSERT_TRUE(PumpUntil([&] { return p->OutputCount() == 0; }));
         p->SendText("AT+CSQ\r");
         bool replied = false;
         MainThreadSleeps sleeps([&] {
           if (!replied) {
             replied = true;
             c.Remote->Send("OK\r\n");
           }
           // Once the port is gone the far end reads again and the drain ends.
           if (k.killed) c.Local->ReleaseWrites();
         });
         try {
           p->SetBaud(38400);
         } catch (const Exception& e) {
           ADD_FAILURE() << "the change raised " << e.Message;
         }
         EXPECT_TRUE(k.killed);
       }},
  };
  for (const Row& row : rows) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(testing::Message() << row.event << ", round " << round);
      com.Local->ReleaseWrites();
      Killer k(NewPort());
      row.assign(*k.Port(), k);
      row.cause(k, com);
      ASSERT_TRUE(PumpUntil([&] { return k.killed.load(); }));
      ExpectTornDown(k, com, boxes);
    }
  }
}

namespace {

// A window whose message (WM_USER unless told otherwise) destroys the port, as a posted
// release of its form would, or as a window user told of the port's close might.
class KillerWindow {
 public:
  explicit KillerWindow(Killer& k, UINT message = WM_USER) : k_(k), message_(message) {
    WNDCLASS wc{0, &Proc, "PortTestKillerWindow"};
    RegisterClass(&wc);
    window_ = CreateWindowEx(0, "PortTestKillerWindow", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    SetWindowLongPtr(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~KillerWindow() { DestroyWindow(window_); }
  KillerWindow(const KillerWindow&) = delete;
  KillerWindow& operator=(const KillerWindow&) = delete;
  HWND Window() const { return window_; }

 private:
  static LRESULT Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<KillerWindow*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    if (self != nullptr && msg == self->message_) {
      self->k_.Kill();
      return 0;
    }
    return DefWindowProc(hwnd, msg, wParam, lParam);
  }
  Killer& k_;
  UINT message_;
  HWND window_;
};

// A handler on the dispatcher thread that, once armed, holds that thread in its next
// dispatch until the port's close is stopping the threads, then posts the destroying
// message, which the stop serves while it waits for this very thread.
class StopHolder : public TObject {
 public:
  StopHolder(TApdBaseDispatcher& d, Killer& k, HWND killer) : d_(d), k_(k), killer_(killer) {}
  void Handle(DWORD, DWORD, LONG) {
    if (!armed.exchange(false)) return;
    entered = true;
    const bool stopping = PollUntil([this] {
      TSectionLock lock(d_.DispSection);
      return d_.Stopping;
    });
    if (stopping) PostMessage(killer_, WM_USER, 0, 0);
    held = stopping;
    PollUntil([this] { return k_.killed.load(); });
  }
  TTriggerEvent Event() { return TTriggerEvent(this, &StopHolder::Handle); }
  std::atomic<bool> armed{false};
  std::atomic<bool> entered{false};
  std::atomic<bool> held{false};

 private:
  TApdBaseDispatcher& d_;
  Killer& k_;
  HWND killer_;
};

// Asks for the close from inside the avail event, which defers it, and arms the holder
// for the status trigger that the same pass dispatches next.
class DeferredCloser : public TObject {
 public:
  DeferredCloser(Killer& k, StopHolder& h) : k_(k), h_(h) {}
  void Avail(TObject*, WORD) {
    TApdComPort* p = k_.Port();
    if (p == nullptr || p->OpenState != osOpen) return;
    p->ArmStatusTrigger(p->NewStatusTrigger(3), 1, true);  // output room: holds at once
    p->SetOpen(false);
    h_.armed = true;
  }

 private:
  Killer& k_;
  StopHolder& h_;
};

}  // namespace

TEST(PortDestroyedFromWithin, DestroyingThePortFromAMessageServedWhileItsCloseStopsTheThreadsIsSafe) {
  ModalRecorder boxes;
  ScopedComMap map;
  VirtualComPort com(kCom);
  for (const bool deferred : {false, true}) {
    for (int round = 0; round < 10; ++round) {
      SCOPED_TRACE(testing::Message() << (deferred ? "deferred close" : "close from the main thread") << ", round "
                                      << round);
      Killer k(NewPort());
      KillerWindow window(k);
      TApdComPort* p = k.Port();
      p->SetOpen(true);
      StopHolder holder(*p->Dispatcher, k, window.Window());
      p->Dispatcher->RegisterEventTriggerHandler(holder.Event());
      DeferredCloser closer(k, holder);
      if (deferred) {
        p->SetOnTriggerAvail(TTriggerAvailEvent(&closer, &DeferredCloser::Avail));
        com.Remote->Send("x");
      } else {
        holder.armed = true;
        com.Remote->Send("x");
        ASSERT_TRUE(PollUntil([&] { return holder.entered.load(); }));
        p->SetOpen(false);  // the port is gone when this returns
      }
      ASSERT_TRUE(PumpUntil([&] { return k.killed.load(); }));
      EXPECT_TRUE(holder.held);
      ExpectTornDown(k, com, boxes);
    }
  }
}

namespace {

bool NoDispatcherLeft() {
  TDispatcherListLock lock;
  return DispatcherListCount() == 0;
}

// COM kCom and kOtherCom, as virtual ports or as pseudo-terminals.
class TwoDevices {
 public:
  TwoDevices(const ScopedComMap& map, bool pty) {
    for (int i = 0; i < 2; ++i) {
      const int n = i == 0 ? kCom : kOtherCom;
      if (pty)
        ptys_[i] = std::make_unique<PseudoTerminal>(map, n);
      else
        coms_[i] = std::make_unique<VirtualComPort>(n);
    }
  }
  bool Ok() const { return !ptys_[0] || (ptys_[0]->Ok() && ptys_[1]->Ok()); }
  // Whether the port holds COM kCom (0) or kOtherCom (1) open.
  bool Held(int i) const { return ptys_[i] ? ptys_[i]->SlaveHeld() : coms_[i]->Local->IsOpen(); }

 private:
  std::unique_ptr<PseudoTerminal> ptys_[2];
  std::unique_ptr<VirtualComPort> coms_[2];
};

}  // namespace

TEST(PortDestroyedFromWithin, DestroyingThePortFromAUserToldOfItsOpenOrCloseIsSafe) {
  ModalRecorder boxes;
  ScopedComMap map;
  struct Row {
    const char* what;
    bool openFirst;
    // Registers what destroys the port; the window is there for a window user.
    std::function<void(TApdComPort&, Killer&, KillerWindow&)> attach;
    std::function<void(TApdComPort&)> cause;
  };
  auto openClose = [](void (Killer::*m)(TObject*, bool)) {
    return [m](TApdComPort& p, Killer& k, KillerWindow&) { p.AttachOpenCloseCallback(TPortOpenCloseCallback(&k, m)); };
  };
  auto changeNumber = [](TApdComPort& p) { p.SetComNumber(kOtherCom); };
  TApdComPort source(nullptr);
  source.SetComNumber(kOtherCom);
  source.SetBaud(57600);
  auto assign = [&source](TApdComPort& p) { p.Assign(&source); };
  const Row rows[] = {
      {"ComNumber change, told of the close", true, openClose(&Killer::KillOnClose), changeNumber},
      {"ComNumber change, told of the reopen", true, openClose(&Killer::KillOnOpen), changeNumber},
      {"ComNumber change, told of the closing", true,
       [](TApdComPort& p, Killer& k, KillerWindow&) {
         p.AttachStateCallback(TPortStateCallback(&k, &Killer::KillOnClosing));
       },
       changeNumber},
      {"Assign, told of the close", true, openClose(&Killer::KillOnClose), assign},
      {"Assign, a window user told of the close", true,
       [](TApdComPort& p, Killer&, KillerWindow& w) { p.AttachWindowUser(w.Window()); }, assign},
      {"close, told of the close", true, openClose(&Killer::KillOnClose), [](TApdComPort& p) { p.SetOpen(false); }},
      {"open, told of the open", false, openClose(&Killer::KillOnOpen), [](TApdComPort& p) { p.SetOpen(true); }},
      {"an operation's automatic open, told of the open", false, openClose(&Killer::KillOnOpen),
       [](TApdComPort& p) { p.SendChar('x'); }},
      {"open, told of the open and raising", false, openClose(&Killer::KillOnOpenAndRaise),
       [](TApdComPort& p) {
         try {
           p.SetOpen(true);
           ADD_FAILURE() << "nothing raised";
         } catch (const Exception& e) {
           EXPECT_EQ(e.Message, "The user failed");
         }
       }},
  };
  for (const bool pty : {false, true}) {
    for (const Row& row : rows) {
      for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(testing::Message() << (pty ? "pseudo-terminal, " : "virtual port, ") << row.what << ", round "
                                        << round);
        TwoDevices devices(map, pty);
        ASSERT_TRUE(devices.Ok());
        Killer k(NewPort());
        KillerWindow window(k, PortClosedMessage);
        TApdComPort& p = *k.Port();
        // Registered first, so told after the one that destroys the port: once the
        // port is gone nobody is told anything more.
        UserLog log;
        CallbackUser bystander(log, "bystander");
        std::vector<std::string> toldAfterGone;
        log.OnEntry = [&](const std::string& entry) {
          if (k.killed) toldAfterGone.push_back(entry);
        };
        p.AttachOpenCloseCallback(bystander.OpenCloseCallback());
        p.AttachStateCallback(bystander.StateCallback());
        k.armed = false;
        row.attach(p, k, window);
        if (row.openFirst) {
          p.SetOpen(true);
          ASSERT_TRUE(devices.Held(0));
        }
        k.armed = true;
        row.cause(p);
        ASSERT_TRUE(k.killed);
        EXPECT_EQ(toldAfterGone, std::vector<std::string>{});
        EXPECT_TRUE(PumpUntil([&] { return !devices.Held(0) && !devices.Held(1) && NoDispatcherLeft(); }));
        EXPECT_FALSE(devices.Held(0));
        EXPECT_FALSE(devices.Held(1));
        EXPECT_TRUE(NoDispatcherLeft());
        EXPECT_TRUE(boxes.Boxes().empty());
      }
    }
  }
}

TEST(PortDestroyedFromWithin, DestroyingThePortWhileThePortSelectDialogIsUpOpensNothing) {
  ScopedComMap map;
  VirtualComPort com(kCom);
  ModalRecorder dialogs;
  dialogs.FormResult = mrOk;  // the one port listed is chosen
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Killer k(new TApdComPort(nullptr));
    dialogs.OnForm = [&k](TCustomForm*) { k.Kill(); };
    k.Port()->SetOpen(true);
    EXPECT_TRUE(k.killed);
    EXPECT_FALSE(com.Local->IsOpen());
    EXPECT_TRUE(NoDispatcherLeft());
    EXPECT_EQ(dialogs.Forms(), round + 1);
    dialogs.OnForm = nullptr;
    EXPECT_TRUE(dialogs.Boxes().empty());
  }
}

TEST(PortDestroyedFromWithin, AnAssignWhoseCloseDestroysTheSourceTakesNothingFromIt) {
  ModalRecorder boxes;
  ScopedComMap map;
  VirtualComPort com(kCom), other(kOtherCom);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Killer k(NewPort());
    k.Port()->SetComNumber(kOtherCom);
    k.Port()->SetBaud(57600);
    k.Port()->SetOpen(true);
    TApdComPort target(nullptr);
    target.SetComNumber(kCom);
    target.SetOpen(true);
    target.AttachOpenCloseCallback(TPortOpenCloseCallback(&k, &Killer::KillOnClose));
    target.Assign(k.Port());
    ASSERT_TRUE(k.killed);
    EXPECT_FALSE(target.Open());
    EXPECT_EQ(target.ComNumber(), kCom);
    EXPECT_EQ(target.Baud(), 19200);
    EXPECT_EQ(target.PortUsers.size(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return !com.Local->IsOpen() && !other.Local->IsOpen() && NoDispatcherLeft(); }));
    EXPECT_FALSE(other.Local->IsOpen());
    EXPECT_TRUE(NoDispatcherLeft());
    EXPECT_TRUE(boxes.Boxes().empty());
  }
}

namespace {

// Stands in for the application's exception handler while it lives.
class ExceptionLog : public TObject {
 public:
  ExceptionLog() { Application->OnException = TExceptionEvent(this, &ExceptionLog::Handle); }
  ~ExceptionLog() override { Application->OnException = TExceptionEvent(); }
  ExceptionLog(const ExceptionLog&) = delete;
  ExceptionLog& operator=(const ExceptionLog&) = delete;
  void Handle(TObject* sender, Exception* e) { entries.emplace_back(sender, e->Message); }
  std::vector<std::pair<TObject*, std::string>> entries;
};

}  // namespace

// The failure is still shown, but the handler is not handed the freed port.
TEST(PortDestroyedFromWithin, AnEventThatDestroysThePortAndRaisesIsReportedWithoutTheFreedPort) {
  ModalRecorder boxes;
  ScopedComMap map;
  VirtualComPort com(kCom);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    ExceptionLog log;
    Killer k(NewPort());
    k.Port()->SetOnTriggerAvail(TTriggerAvailEvent(&k, &Killer::CountAndRaise));
    k.Port()->SetOpen(true);
    com.Remote->Send("x");
    ASSERT_TRUE(PumpUntil([&] { return k.killed.load(); }));
    ExpectTornDown(k, com, boxes);
    const std::vector<std::pair<TObject*, std::string>> shown{{nullptr, "The event failed"}};
    EXPECT_EQ(log.entries, shown);
  }
}
