// The port component: its data, the open, close and reopen sequences, the deferred
// close, the port number, loading from a form, the port users and Assign.
#include "port/AdPort.h"

#include <algorithm>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/Messages.h"
#include "port/AdSelCom.h"
#include "port/ApdWin32Dispatcher.h"
#include "port/DispatcherList.h"
#include "port/EAPDException.h"

namespace {

constexpr int ecBadId = -2001;
constexpr int ecCommNotOpen = -2007;
constexpr int ecAlreadyOpen = -2008;
constexpr int ecNoPortSelected = -2011;
constexpr int ecNotOpenedByTapi = -2012;
constexpr int ecNullApi = -3001;

// Exceptions that must not leave a message handler go to the application's handler on
// the main thread (also when no application has claimed a main thread yet), and are
// dropped elsewhere.
void ShowPendingException(TObject* Sender) {
  if (!Application->Initialized() || platform::vcl::IsMainThread()) Application->HandleException(Sender);
}

}  // namespace

TApdCustomComPort::TApdCustomComPort(TComponent* AOwner) : TApdBaseComponent(AOwner) {}

TApdCustomComPort::~TApdCustomComPort() {
  // Users told of the close below must not change the user list under the walk.
  Destroying();
  ReopenPending = false;
  // A trace or log file that cannot be written raises out of the close and leaves the
  // port open; nothing may leave a destructor. The trace is written first, so the one
  // still on is the one that failed: it is ended, so the next close gets past it.
  for (int tries = 0; OpenState == osOpen && tries < 3; ++tries) {
    try {
      ClosePort();
    } catch (...) {
      ShowPendingException(this);
      if (Tracing_ == tlOn || Tracing_ == tlPause)
        EndTraceBuffer();
      else
        EndLogBuffer();
    }
  }
  if (Dispatcher != nullptr) {
    if (Dispatcher->PortEventsRunning > 0 || Dispatcher->CloseUnderWay()) {
      HandOverDispatcher();
    } else {
      // A deferred close is still waiting for its message, which must not reach a
      // component that is gone: finish it here. Destroying the window drops the message.
      if (DeviceClosePostponed_) {
        DeviceClosePostponed_ = false;
        Dispatcher->ClosePort();
      }
      FinishTeardown();
    }
  }
  while (!PortUsers.empty()) PortUsers.pop_back();
  FreeTriggerSnapshot(SavedTriggers);
  *Gone_ = true;
}

// Destroyed from inside one of our trigger events (the dispatcher thread waits in its
// send for the event to return), or while a close or a wait of the dispatcher's own is
// on the stack: the dispatcher outlives us, no longer knows us, and the window, ours no
// more, finishes it once nothing waits for it.
void TApdCustomComPort::HandOverDispatcher() {
  TApdBaseDispatcher* d = std::exchange(Dispatcher, nullptr);
  {
    // A worker that fails meanwhile reports to its port under this lock.
    TSectionLock lock(d->DispSection);
    d->Owner = nullptr;
    d->HandedOver = true;
  }
  PostMessage(std::exchange(NotifyWindow, 0), PortClosingMessage, 0,
              static_cast<LPARAM>(static_cast<DWORD>(d->DispatcherHandle) << 16));
}

void TApdCustomComPort::FinishHandedOver(HWND Window, TApdBaseDispatcher* Disp, LPARAM lParam) {
  // Not from inside one of the port's events: the dispatcher thread waits for it.
  if (Disp->PortEventsRunning == 0 && !Disp->CloseUnderWay()) {
    // Its threads were never asked to stop when the close was left for later.
    if (Disp->ThreadsStarted && !Disp->StopRequested) Disp->ClosePort();
    if (!Disp->ThreadsStarted && !Disp->CloseUnderWay()) {
      Disp->DeregisterWndTriggerHandler(Window);
      DestroyWindow(Window);
      delete Disp;
      return;
    }
  }
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  PostMessage(Window, PortClosingMessage, 0, lParam);
}

bool TApdCustomComPort::Loading() const { return (ComponentState() & csLoading) != 0; }

bool TApdCustomComPort::Designing() const { return (ComponentState() & csDesigning) != 0; }

// ---- Dispatcher making and the device ----

TApdBaseDispatcher* TApdCustomComPort::MakeDispatcher() {
  if (DispatcherFactory) return DispatcherFactory(this);
  if (DeviceLayer_ != dlWin32) throw ENullApi(ecNullApi);
  if (TapiMode_ == tmOn) return new TApdTAPI32Dispatcher(this, static_cast<HANDLE>(TapiHandle_));
  return new TApdWin32Dispatcher(this);
}

int TApdCustomComPort::OpenDevice() {
  BYTE options = 0;
  if (DTR_) options |= ooDTROn;
  if (RTS_) options |= ooRTSOn;
  if (HWFlowOptions_ & hwfUseDTR) options |= ooDTRHandshake;
  if (HWFlowOptions_ & hwfUseRTS) options |= ooRTSHandshake;
  String name;
  if (TapiMode_ != tmOn) name = Format("\\\\.\\COM%d", ComNumber_);
  return Dispatcher->OpenPort(name, Baud_, static_cast<BYTE>(Parity_), static_cast<BYTE>(DataBits_),
                              static_cast<BYTE>(StopBits_), InSize_, OutSize_, options);
}

void TApdCustomComPort::EnsurePortSelected() {
  if (ComNumber_ != 0) return;
  if (!PromptForPort_) throw ENoPortSelected(ecNoPortSelected);
  const DestroyedGuard guard(*this);
  std::unique_ptr<TComSelectForm> form(NewComponent<TComSelectForm>(Application));
  const int result = form->ShowModal();
  // The dialog serves messages: one of them may have destroyed us.
  if (guard.Destroyed()) return;
  if (result != mrOk) throw ENoPortSelected(ecNoPortSelected);
  const int chosen = form->SelectedPortNumber();
  // OK with nothing to choose is no choice either.
  if (chosen <= 0) throw ENoPortSelected(ecNoPortSelected);
  SetComNumber(static_cast<WORD>(chosen));
}

// ---- Open ----

void TApdCustomComPort::OpenPort() {
  const DestroyedGuard guard(*this);
  if (TapiMode_ != tmOn) EnsurePortSelected();
  // Destroyed while the selection's dialog was up: nothing more to open.
  if (guard.Destroyed()) return;
  Dispatcher = MakeDispatcher();
  Dispatcher->LogDeviceName = Format("COM%d", ComNumber_);
  OpenDispatcher();
}

void TApdCustomComPort::OpenDispatcher() {
  const bool restoring = RestoreTriggers;
  const DestroyedGuard guard(*this);
  try {
    if (TapiMode_ == tmOn) {
      if (Dispatcher->ComHandle == 0) throw ENotOpenedByTapi(ecNotOpenedByTapi);
      int baud = 0;
      WORD parity = 0;
      BYTE dataBits = 0, stopBits = 0;
      Dispatcher->GetLine(baud, parity, dataBits, stopBits);
      Baud_ = baud;
      Parity_ = static_cast<TParity>(parity);
      DataBits_ = dataBits;
      StopBits_ = stopBits;
      DWORD hw = 0, sw = 0;
      BYTE xon = 0, xoff = 0;
      Dispatcher->GetFlowOptions(hw, sw, xon, xoff);
      HWFlowOptions_ = hw & (hwfUseDTR | hwfUseRTS | hwfRequireDSR | hwfRequireCTS);
      switch (sw) {
        case 1: SWFlowOptions_ = swfTransmit; break;
        case 2: SWFlowOptions_ = swfReceive; break;
        case 3: SWFlowOptions_ = swfBoth; break;
        default: SWFlowOptions_ = swfNone; break;
      }
      XOnChar_ = static_cast<char>(xon);
      XOffChar_ = static_cast<char>(xoff);
    }

    int code = OpenDevice();
    if (code == -5) code = ecAlreadyOpen;
    else if (code == -2 || code == -3) code = ecBadId;
    // The open never runs while loading, so the check always raises here; no sender,
    // so that it could not return instead.
    if (code < 0) CheckResult(nullptr, code);

    OpenState = osOpen;
    UpdateTriggerHandlerFlag();

    ForceApply = true;
    SetTracing(Tracing_);
    SetLogging(Logging_);
    SetHWFlowOptions(HWFlowOptions_);
    SetSWFlowOptions(SWFlowOptions_);
    SetXOnChar(XOnChar_);
    SetXOffChar(XOffChar_);
    SetTriggerLength(TriggerLength_);
    SetDTR(DTR_);
    SetRTS(RTS_);
    SetUseEventWord(UseEventWord_);
    SetRS485Mode(RS485Mode_);
    SetThreadBoost(ThreadBoost_);
    ForceApply = false;

    Open_ = true;
    SetupNotifyWindow(true);
    if (RestoreTriggers) {
      RestoreTriggers = false;
      Dispatcher->RestoreTriggerSnapshot(SavedTriggers);
    }
    NotifyPortOpened();
  } catch (...) {
    // A user told of the open destroyed us and raised: the destructor closed the port.
    if (guard.Destroyed()) throw;
    Open_ = false;
    OpenState = osClosed;
    ForceApply = false;
    // The saved triggers went into the dispatcher that is freed now: keep them for the
    // next open.
    RestoreTriggers = restoring;
    if (NotifyWindow != 0) SetupNotifyWindow(false);
    delete Dispatcher;
    Dispatcher = nullptr;
    throw;
  }
}

// ---- Close ----

void TApdCustomComPort::ClosePort() {
  if (OpenState != osOpen) return;
  SetTracing(tlDump);
  SetLogging(tlDump);
  OpenState = osClosing;
  const DestroyedGuard guard(*this);
  NotifyPortClosing();
  if (guard.Destroyed()) return;
  Dispatcher->SaveTriggerSnapshot(SavedTriggers);
  RestoreTriggers = true;

  bool deferred;
  if (Dispatcher->PortEventsRunning > 0) {
    // Asked from inside one of our trigger events: the dispatcher thread waits for this
    // very event to return, so stopping its threads now would stall until its send
    // times out. The dispatcher's close runs in the deferred teardown instead.
    DeviceClosePostponed_ = true;
    deferred = true;
  } else {
    Dispatcher->ClosePort();
    // The stop serves messages: one of them may have destroyed us.
    if (guard.Destroyed()) return;
    // A close asked for while the dispatcher waits (a drain, a flush) runs when the
    // wait ends; the teardown waits for it.
    deferred = Dispatcher->Dispatching || Dispatcher->CloseAfterWait;
  }

  if (deferred) {
    Open_ = false;
    PostTeardown(static_cast<LPARAM>(static_cast<DWORD>(Dispatcher->DispatcherHandle) << 16));
    // Users hear of the close before the one message served here can finish the
    // teardown, and with it a pending reopen.
    NotifyPortClosed();
    ProcessOneMessage();
    return;
  }
  FinishTeardown();
  if (guard.Destroyed()) return;
  NotifyPortClosed();
  if (guard.Destroyed()) return;
  // An open asked for while this close was under way is not lost.
  RunPendingReopen();
}

void TApdCustomComPort::FinishTeardown() {
  SetupNotifyWindow(false);
  // Closed before the delete, which may serve messages while the last worker ends.
  TApdBaseDispatcher* d = std::exchange(Dispatcher, nullptr);
  OpenState = osClosed;
  Open_ = false;
  delete d;
}

void TApdCustomComPort::PostTeardown(LPARAM lParam) {
  PostMessage(NotifyWindow, PortClosingMessage, 0, lParam);
}

void TApdCustomComPort::DeferredTeardown(LPARAM lParam) {
  if (OpenState != osClosing || Dispatcher == nullptr) return;
  // The destructor finishes the close itself and serves the queue while the threads
  // stop: the message must not free the dispatcher under it.
  if (ComponentState() & csDestroying) return;
  auto again = [this, lParam] {
    // Not at once: the workers need a moment, and an empty queue would spin.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
    PostTeardown(lParam);
  };
  const DestroyedGuard guard(*this);
  if (DeviceClosePostponed_) {
    if (Dispatcher->PortEventsRunning > 0) {
      again();
      return;
    }
    DeviceClosePostponed_ = false;
    Dispatcher->ClosePort();
    // The stop serves messages: one of them may have destroyed us.
    if (guard.Destroyed()) return;
  }
  // A close of the dispatcher's own (one run when a drain ends, say) serves the queue
  // while its threads stop and goes on using the dispatcher after its last worker is
  // gone.
  if (Dispatcher->ThreadsStarted || Dispatcher->PortEventsRunning > 0 || Dispatcher->CloseUnderWay()) {
    again();
    return;
  }
  FinishTeardown();
  if (!guard.Destroyed()) RunPendingReopen();
}

void TApdCustomComPort::RunPendingReopen() {
  if (!ReopenPending || (ComponentState() & csDestroying)) return;
  ReopenPending = false;
  const DestroyedGuard guard(*this);
  try {
    OpenPort();
  } catch (...) {
    ShowPendingException(guard.Destroyed() ? nullptr : this);
  }
}

// ---- Open writer, loading, port number ----

void TApdCustomComPort::SetOpen(bool Value) {
  if (OpenState == osClosing && !Designing() && !Loading()) {
    // Open still reads True during the first steps of a close; an open asked for now
    // must not be taken for one that is already done. The latest request wins.
    ReopenPending = Value;
    return;
  }
  if (Value == Open_) return;
  if (Designing() || Loading()) {
    Open_ = Value;
    if (Value) OpenAtLoad = true;
    return;
  }
  if (!Value) {
    ClosePort();
    return;
  }
  if (OpenState != osClosed) {
    ReopenPending = true;
    return;
  }
  OpenPort();
}

void TApdCustomComPort::Loaded() {
  TApdBaseComponent::Loaded();
  if (Designing()) return;
  if (OpenAtLoad) Open_ = true;
  if (!Open_) return;
  OpenAtLoad = false;
  const DestroyedGuard guard(*this);
  try {
    OpenPort();
  } catch (...) {
    if (!guard.Destroyed()) Open_ = false;
    ShowPendingException(guard.Destroyed() ? nullptr : this);
  }
}

void TApdCustomComPort::SetComNumber(WORD Value) {
  if (Value == ComNumber_) return;
  const bool wasOpen = OpenState == osOpen;
  TTraceLogState tracing = tlOff, logging = tlOff;
  if (wasOpen) {
    Dispatcher->SaveTriggerSnapshot(SavedTriggers);
    tracing = Tracing_;
    logging = Logging_;
    const DestroyedGuard guard(*this);
    SetOpen(false);
    // Its users, told of the close, may have destroyed it.
    if (guard.Destroyed()) return;
  }
  ComNumber_ = Value;
  if (wasOpen) {
    SetTracing(tracing);
    SetLogging(logging);
    // The open puts the saved triggers back before its users are told. They are not
    // put back a second time afterwards: that would take away the triggers that users
    // created anew when they were told that the port opened.
    SetOpen(true);
  }
}

// ---- Dispatcher access ----

TApdBaseDispatcher* TApdCustomComPort::ActiveDispatcher() {
  if (Dispatcher == nullptr && !Designing() && !Loading() && OpenState != osOpen && AutoOpen_) {
    const DestroyedGuard guard(*this);
    SetOpen(true);
    // Its users, told that it opened, may have destroyed it.
    if (guard.Destroyed()) return nullptr;
  }
  return Dispatcher;
}

TApdBaseDispatcher* TApdCustomComPort::RequireDispatcher() {
  const DestroyedGuard guard(*this);
  TApdBaseDispatcher* d = ActiveDispatcher();
  if (d == nullptr && !guard.Destroyed()) CheckResult(this, ecCommNotOpen);
  return d;
}

// ---- Port users ----

void TApdCustomComPort::AttachWindowUser(HWND Window) {
  auto r = std::make_shared<PortUserRecord>();
  r->Window = Window;
  r->WantsState = true;
  PortUsers.push_back(std::move(r));
}

void TApdCustomComPort::AttachOpenCloseCallback(TPortOpenCloseCallback Callback) {
  auto r = std::make_shared<PortUserRecord>();
  r->OpenCloseCallback = Callback;
  PortUsers.push_back(std::move(r));
}

void TApdCustomComPort::AttachStateCallback(TPortStateCallback Callback) {
  auto r = std::make_shared<PortUserRecord>();
  r->StateCallback = Callback;
  r->WantsState = true;
  PortUsers.push_back(std::move(r));
}

namespace {

template <class Pred>
void RemoveUsers(std::vector<std::shared_ptr<PortUserRecord>>& users, Pred match) {
  for (size_t i = users.size(); i-- > 0;)
    if (match(*users[i])) users.erase(users.begin() + static_cast<std::ptrdiff_t>(i));
}

}  // namespace

// Only window users have a window: a window of 0 names none of them, and callback
// users are matched by object and method, so that one object leaving never takes
// another object's registration of the same method with it.
void TApdCustomComPort::DetachWindowUser(HWND Window) {
  if (ComponentState() & csDestroying) return;
  RemoveUsers(PortUsers, [Window](const PortUserRecord& r) { return r.Window != 0 && r.Window == Window; });
}

void TApdCustomComPort::DetachOpenCloseCallback(TPortOpenCloseCallback Callback) {
  if (ComponentState() & csDestroying) return;
  RemoveUsers(PortUsers, [&Callback](const PortUserRecord& r) {
    return r.Window == 0 && r.OpenCloseCallback && r.OpenCloseCallback == Callback;
  });
}

void TApdCustomComPort::DetachStateCallback(TPortStateCallback Callback) {
  if (ComponentState() & csDestroying) return;
  RemoveUsers(PortUsers, [&Callback](const PortUserRecord& r) {
    return r.Window == 0 && r.StateCallback && r.StateCallback == Callback;
  });
}

// The users as they are when the notification starts, last registered first. A user
// may detach itself or others while it is told: those are skipped, never touched. One
// that destroys us ends the walk, which then touches nothing of us.
bool TApdCustomComPort::TellUsers(const std::function<void(const PortUserRecord&)>& Tell) {
  const DestroyedGuard guard(*this);
  std::vector<std::weak_ptr<PortUserRecord>> users(PortUsers.rbegin(), PortUsers.rend());
  for (const auto& weak : users) {
    // Held while it is told: it may detach itself.
    const std::shared_ptr<PortUserRecord> user = weak.lock();
    if (!user) continue;
    Tell(*user);
    if (guard.Destroyed()) return false;
  }
  return true;
}

void TApdCustomComPort::NotifyPortOpened() {
  const bool alive = TellUsers([this](const PortUserRecord& user) {
    if (user.Window != 0) SendMessage(user.Window, PortOpenedMessage, 0, 0);
    else if (user.WantsState) { if (user.StateCallback) user.StateCallback(this, puOpened); }
    else if (user.OpenCloseCallback) user.OpenCloseCallback(this, true);
  });
  if (alive && OnPortOpen) OnPortOpen(this);
}

void TApdCustomComPort::NotifyPortClosed() {
  const bool alive = TellUsers([this](const PortUserRecord& user) {
    if (user.Window != 0) SendMessage(user.Window, PortClosedMessage, 0, 0);
    else if (user.WantsState) { if (user.StateCallback) user.StateCallback(this, puClosed); }
    else if (user.OpenCloseCallback) user.OpenCloseCallback(this, false);
  });
  if (alive && OnPortClose) OnPortClose(this);
}

void TApdCustomComPort::NotifyPortClosing() {
  TellUsers([this](const PortUserRecord& user) {
    if (!user.WantsState) return;
    if (user.Window != 0) SendMessage(user.Window, PortClosingMessage, 0, 0);
    else if (user.StateCallback) user.StateCallback(this, puClosing);
  });
}

// ---- Saved triggers ----

void TApdCustomComPort::DropSavedTrigger(WORD Handle) {
  if (Handle == 1) {
    SavedTriggers.AvailThreshold = 0;
    return;
  }
  if (SavedTriggers.TimerList) {
    auto& l = *SavedTriggers.TimerList;
    l.erase(std::remove_if(l.begin(), l.end(), [Handle](const TimerTrigger& t) { return t.Handle == Handle; }),
            l.end());
  }
  if (SavedTriggers.StatusList) {
    auto& l = *SavedTriggers.StatusList;
    l.erase(std::remove_if(l.begin(), l.end(), [Handle](const StatusTrigger& t) { return t.Handle == Handle; }),
            l.end());
  }
  if (SavedTriggers.DataList) {
    auto& l = *SavedTriggers.DataList;
    l.erase(std::remove_if(l.begin(), l.end(),
                           [Handle](const DataTrigger& t) { return (t.Handle & ~DWORD(7)) == Handle; }),
            l.end());
  }
}

// ---- Assign ----

void TApdCustomComPort::Assign(TPersistent* Source) {
  auto* src = dynamic_cast<TApdCustomComPort*>(Source);
  if (src == nullptr || src == this) return;
  // Closed before its users and triggers are replaced, so that its own close neither
  // tells the new users nor overwrites the triggers taken over from the source.
  const DestroyedGuard guard(*this), sourceGuard(*src);
  SetOpen(false);
  // Its users, told of the close, may have destroyed it or the source.
  if (guard.Destroyed() || sourceGuard.Destroyed()) return;
  PortUsers.clear();
  for (const auto& r : src->PortUsers) PortUsers.push_back(std::make_shared<PortUserRecord>(*r));
  if (src->OpenState == osOpen) {
    src->Dispatcher->SaveTriggerSnapshot(SavedTriggers);
    RestoreTriggers = true;
  }
  ForceApply = src->ForceApply;
  DeviceLayer_ = src->DeviceLayer_;
  ComNumber_ = src->ComNumber_;
  Baud_ = src->Baud_;
  Parity_ = src->Parity_;
  DataBits_ = src->DataBits_;
  StopBits_ = src->StopBits_;
  InSize_ = src->InSize_;
  OutSize_ = src->OutSize_;
  AutoOpen_ = src->AutoOpen_;
  PromptForPort_ = src->PromptForPort_;
  RS485Mode_ = src->RS485Mode_;
  ThreadBoost_ = src->ThreadBoost_;
  DTR_ = src->DTR_;
  RTS_ = src->RTS_;
  BufferFull_ = src->BufferFull_;
  BufferResume_ = src->BufferResume_;
  HWFlowOptions_ = src->HWFlowOptions_;
  SWFlowOptions_ = src->SWFlowOptions_;
  XOnChar_ = src->XOnChar_;
  XOffChar_ = src->XOffChar_;
  Tracing_ = src->Tracing_;
  TraceSize_ = src->TraceSize_;
  TraceName_ = src->TraceName_;
  TraceHex_ = src->TraceHex_;
  TraceAllHex_ = src->TraceAllHex_;
  Logging_ = src->Logging_;
  LogSize_ = src->LogSize_;
  LogName_ = src->LogName_;
  LogHex_ = src->LogHex_;
  LogAllHex_ = src->LogAllHex_;
  TriggerLength_ = src->TriggerLength_;
  SetOnTrigger(src->OnTrigger_);
  SetOnTriggerAvail(src->OnTriggerAvail_);
  SetOnTriggerData(src->OnTriggerData_);
  SetOnTriggerStatus(src->OnTriggerStatus_);
  SetOnTriggerTimer(src->OnTriggerTimer_);
  OnPortOpen = src->OnPortOpen;
  OnPortClose = src->OnPortClose;
  TapiMode_ = src->TapiMode_;
}

// ---- The published class ----

TApdComPort::TApdComPort(TComponent* AOwner) : TApdCustomComPort(AOwner) {
  RegisterComPortClasses();
  // A terminal beside it binds to it: a plain new is seen whole too.
  AfterConstruction();
}

TApdComPort::~TApdComPort() = default;

TApdCustomComPort* FindPortOnOwner(TComponent* Owner) {
  if (Owner == nullptr) return nullptr;
  for (int i = 0; i < Owner->ComponentCount(); ++i) {
    TComponent* c = Owner->Components(i);
    if (auto* port = dynamic_cast<TApdCustomComPort*>(c)) return port;
    if (TApdCustomComPort* inner = FindPortOnOwner(c)) return inner;
  }
  return nullptr;
}
