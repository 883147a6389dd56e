// The port's hidden notification window, its trigger events, the operations that
// other components call on the port, and the port's registration with the stored-form
// reader.
#include <mutex>

#include "platform/vcl/Dialogs.h"
#include "platform/vcl/FormReader.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/Messages.h"
#include "port/AdPort.h"
#include "port/DispatcherList.h"
#include "port/EAPDException.h"

namespace {

// Registered once and then named by every port's notification window, so the registration and each
// CreateWindowEx must use this same class name.
constexpr const char* NotifyWindowClass = "awComWindow";

// The six messages that NotifyWindowProc handles itself; any other message goes to DefWindowProc
// unchanged.
bool IsHandledMessage(UINT Msg) {
  return Msg == TriggerAvailMessage || Msg == TriggerDataMessage || Msg == TriggerTimerMessage ||
         Msg == TriggerStatusMessage || Msg == PortClosingMessage || Msg == WorkerFailedMessage;
}

}  // namespace

// ---- The window ----

void TApdCustomComPort::SetupNotifyWindow(bool Create) {
  // Shared by every port, so the class is registered on the first create only and later ports just
  // create windows of it.
  static bool classRegistered = false;
  if (Create) {
    if (!classRegistered) {
      classRegistered = true;
      WNDCLASS wc{};
      wc.style = 0;
      wc.lpfnWndProc = &TApdCustomComPort::NotifyWindowProc;
      wc.lpszClassName = NotifyWindowClass;
      RegisterClass(&wc);
    }
    // A window of zero size with no style and no parent, so it is never shown; it exists only to
    // receive the dispatcher's messages. Dispatcher must already be set, because the next line
    // uses it without a check.
    NotifyWindow = CreateWindowEx(0, NotifyWindowClass, "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    Dispatcher->RegisterWndTriggerHandler(NotifyWindow);
    return;
  }
  // Deregisters before destroying, so the dispatcher no longer targets the window when it goes.
  // The checks and the reset to 0 let teardown run with no dispatcher or no window, and make a
  // second call harmless.
  if (Dispatcher != nullptr) Dispatcher->DeregisterWndTriggerHandler(NotifyWindow);
  if (NotifyWindow != 0) DestroyWindow(NotifyWindow);
  NotifyWindow = 0;
}

// One procedure serves the windows of all ports. It finds the target through the dispatcher list.
// The high word of lParam is the list index: for example, lParam 0x00030007 selects entry 3. The
// list lock is held for the whole call, so the entry cannot be removed while it is in use.
LRESULT TApdCustomComPort::NotifyWindowProc(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (!IsHandledMessage(Msg)) return DefWindowProc(Window, Msg, wParam, lParam);
  TDispatcherListLock lock;
  const int index = HIWORD(static_cast<uintptr_t>(lParam));
  // An index past the list, or an emptied slot, means the dispatcher is gone; the message is
  // dropped and 0 is returned.
  if (index >= DispatcherListCount()) return 0;
  TApdBaseDispatcher* d = DispatcherListItem(index);
  if (d == nullptr) return 0;
  // A handed-over dispatcher raises no events; only its closing message still does work, in
  // FinishHandedOver.
  if (d->HandedOver) {
    if (Msg == PortClosingMessage) FinishHandedOver(Window, d, lParam);
    return 0;
  }
  TApdCustomComPort* port = d->Owner;
  if (port == nullptr) return 0;
  // Counted on the dispatcher, which outlives every event of its port that runs.
  const bool trigger = Msg != PortClosingMessage && Msg != WorkerFailedMessage;
  // Only trigger messages are counted; closing and worker-failure messages run uncounted.
  if (trigger) ++d->PortEventsRunning;
  port->HandleWindowMessage(Msg, wParam, lParam);
  if (trigger) --d->PortEventsRunning;
  return 0;
}

// Runs on the window's thread for every message that NotifyWindowProc routes to a port. Worker
// failures, triggers and the closing message each take their own path below.
void TApdCustomComPort::HandleWindowMessage(UINT Msg, WPARAM wParam, LPARAM lParam) {
  // The high word compared below is the dispatcher's list index. A failure message from a
  // dispatcher that has since been replaced carries another index and closes nothing.
  if (Msg == WorkerFailedMessage) {
    // The error is reported; a port left open on a lost device would read open and
    // show frozen lines. Only the session that failed is closed: its workers raised
    // the stop, which a new open clears.
    if (OpenState == osOpen && Dispatcher != nullptr && Dispatcher->StopRequested &&
        Dispatcher->DispatcherHandle == static_cast<int32_t>(HIWORD(static_cast<uintptr_t>(lParam))))
      ClosePort();
    return;
  }
  // The closing message is always handled, even though the port is no longer open.
  const bool trigger = Msg != PortClosingMessage;
  // A closing port has told its users that it closed: the triggers its dispatcher
  // still sends until it stops are not raised as events any more.
  if (trigger && OpenState != osOpen) return;
  // The low word of wParam is the trigger handle. For an avail message it is also the data, and it
  // is what FireTriggerAvail receives as its count. Every other message takes its data from the
  // low word of lParam.
  const WORD handle = LOWORD(wParam);
  const WORD data = Msg == TriggerAvailMessage ? LOWORD(wParam) : LOWORD(static_cast<uintptr_t>(lParam));
  // Any event may destroy the port: nothing of it is touched after that.
  const DestroyedGuard guard(*this);
  try {
    // The general OnTrigger handler runs first for every message; the specific event runs after it
    // only if that handler left the port alive.
    FireTrigger(static_cast<WORD>(Msg), handle, data);
    if (!guard.Destroyed()) switch (Msg) {
      case TriggerAvailMessage: FireTriggerAvail(handle); break;
      case TriggerDataMessage: FireTriggerData(handle); break;
      case TriggerTimerMessage: FireTriggerTimer(handle); break;
      case TriggerStatusMessage: {
        FireTriggerStatus(handle);
        // The handler may have closed or destroyed the port.
        if (guard.Destroyed() || OpenState != osOpen) break;
        // Kinds 1 to 5 each raise one more event after OnTriggerStatus; any other kind raises only
        // OnTriggerStatus.
        switch (Dispatcher->StatusTriggerKind(handle)) {
          case 1: FireTriggerModemStatus(); break;
          case 2: {
            // The break first, so a break shows as LineBreak, never as error code 9.
            const bool lineBreak = TakeLineBreak();
            // Returns 0 when the port is not open.
            const WORD error = TakeLineError();
            FireTriggerLineError(error, lineBreak);
            break;
          }
          case 3: FireTriggerOutbuffFree(); break;
          case 4: FireTriggerOutbuffUsed(); break;
          case 5: FireTriggerOutSent(); break;
          default: break;
        }
        break;
      }
      // Passes on the whole lParam, whose high word is the dispatcher index.
      case PortClosingMessage: DeferredTeardown(lParam); break;
      default: break;
    }
  } catch (...) {
    // Exceptions from event handlers never leave the window procedure. They are shown only before
    // the application is initialized or when on the main thread; otherwise they are dropped. The
    // sender is null when the port was destroyed, so no freed object is handed on.
    if (!Application->Initialized() || platform::vcl::IsMainThread())
      Application->HandleException(guard.Destroyed() ? nullptr : this);
  }
}

// ---- Trigger events ----

bool TApdCustomComPort::AnyTriggerEventAssigned() const {
  // Counts the ten trigger events only; OnWaitChar, OnPortOpen and OnPortClose do not affect the
  // result.
  return static_cast<bool>(OnTrigger_) || static_cast<bool>(OnTriggerAvail_) || static_cast<bool>(OnTriggerData_) ||
         static_cast<bool>(OnTriggerStatus_) || static_cast<bool>(OnTriggerTimer_) ||
         static_cast<bool>(OnTriggerLineError_) || static_cast<bool>(OnTriggerModemStatus_) ||
         static_cast<bool>(OnTriggerOutbuffFree_) || static_cast<bool>(OnTriggerOutbuffUsed_) ||
         static_cast<bool>(OnTriggerOutSent_);
}

void TApdCustomComPort::UpdateTriggerHandlerFlag() {
  // While the port is closed or has no dispatcher, nothing is sent to the dispatcher.
  if (OpenState != osOpen || Dispatcher == nullptr) return;
  // 1 when at least one trigger event is assigned, 2 when none is. Clearing the last handler
  // therefore switches the value to 2.
  Dispatcher->UpdateHandlerFlags(AnyTriggerEventAssigned() ? 1 : 2);
}

// Each trigger setter stores the handler first and then refreshes the dispatcher's flag, so the
// flag always reflects the new assignment.
void TApdCustomComPort::SetOnTrigger(TPortTriggerEvent Value) {
  OnTrigger_ = Value;
  UpdateTriggerHandlerFlag();
}
void TApdCustomComPort::SetOnTriggerAvail(TTriggerAvailEvent Value) {
  OnTriggerAvail_ = Value;
  UpdateTriggerHandlerFlag();
}
void TApdCustomComPort::SetOnTriggerData(TTriggerDataEvent Value) {
  OnTriggerData_ = Value;
  UpdateTriggerHandlerFlag();
}
void TApdCustomComPort::SetOnTriggerStatus(TTriggerStatusEvent Value) {
  OnTriggerStatus_ = Value;
  UpdateTriggerHandlerFlag();
}
void TApdCustomComPort::SetOnTriggerTimer(TTriggerTimerEvent Value) {
  OnTriggerTimer_ = Value;
  UpdateTriggerHandlerFlag();
}
void TApdCustomComPort::SetOnTriggerLineError(TTriggerLineErrorEvent Value) {
  OnTriggerLineError_ = Value;
  UpdateTriggerHandlerFlag();
}
void TApdCustomComPort::SetOnTriggerModemStatus(TNotifyEvent Value) {
  OnTriggerModemStatus_ = Value;
  UpdateTriggerHandlerFlag();
}
void TApdCustomComPort::SetOnTriggerOutbuffFree(TNotifyEvent Value) {
  OnTriggerOutbuffFree_ = Value;
  UpdateTriggerHandlerFlag();
}
void TApdCustomComPort::SetOnTriggerOutbuffUsed(TNotifyEvent Value) {
  OnTriggerOutbuffUsed_ = Value;
  UpdateTriggerHandlerFlag();
}
void TApdCustomComPort::SetOnTriggerOutSent(TNotifyEvent Value) {
  OnTriggerOutSent_ = Value;
  UpdateTriggerHandlerFlag();
}

// Each Fire method does nothing when its event is unassigned.
void TApdCustomComPort::FireTrigger(WORD Msg, WORD TriggerHandle, WORD Data) {
  if (OnTrigger_) OnTrigger_(this, Msg, TriggerHandle, Data);
}
void TApdCustomComPort::FireTriggerAvail(WORD Count) {
  if (OnTriggerAvail_) OnTriggerAvail_(this, Count);
}
void TApdCustomComPort::FireTriggerData(WORD TriggerHandle) {
  if (OnTriggerData_) OnTriggerData_(this, TriggerHandle);
}
void TApdCustomComPort::FireTriggerStatus(WORD TriggerHandle) {
  if (OnTriggerStatus_) OnTriggerStatus_(this, TriggerHandle);
}
void TApdCustomComPort::FireTriggerTimer(WORD TriggerHandle) {
  if (OnTriggerTimer_) OnTriggerTimer_(this, TriggerHandle);
}
void TApdCustomComPort::FireTriggerLineError(WORD Error, bool LineBreak) {
  if (OnTriggerLineError_) OnTriggerLineError_(this, Error, LineBreak);
}
void TApdCustomComPort::FireTriggerModemStatus() {
  if (OnTriggerModemStatus_) OnTriggerModemStatus_(this);
}
void TApdCustomComPort::FireTriggerOutbuffFree() {
  if (OnTriggerOutbuffFree_) OnTriggerOutbuffFree_(this);
}
void TApdCustomComPort::FireTriggerOutbuffUsed() {
  if (OnTriggerOutbuffUsed_) OnTriggerOutbuffUsed_(this);
}
void TApdCustomComPort::FireTriggerOutSent() {
  if (OnTriggerOutSent_) OnTriggerOutSent_(this);
}
void TApdCustomComPort::FireWaitChar(char C) {
  if (OnWaitChar) OnWaitChar(this, C);
}

// ---- Line state ----

bool TApdCustomComPort::IsCtsOn() { return OpenState == osOpen && Dispatcher->CheckCTS(); }
// Each check yields false when the port is not open, without touching the dispatcher; when the
// port is open, Dispatcher is used without a null check.
bool TApdCustomComPort::IsDsrOn() { return OpenState == osOpen && Dispatcher->CheckDSR(); }
bool TApdCustomComPort::IsDcdOn() { return OpenState == osOpen && Dispatcher->CheckDCD(); }
bool TApdCustomComPort::RingOccurred() { return OpenState == osOpen && Dispatcher->CheckRingEvent(); }

// 0 when the port is not open; otherwise the dispatcher's result goes through CheckResult and is
// cut to a WORD.
WORD TApdCustomComPort::TakeLineError() {
  if (OpenState != osOpen) return 0;
  return static_cast<WORD>(CheckResult(this, Dispatcher->GetLineError()));
}

bool TApdCustomComPort::TakeLineBreak() { return OpenState == osOpen && Dispatcher->CheckLineBreak(); }
// Both counts read 0 while the port is not open.
DWORD TApdCustomComPort::InputCount() { return OpenState == osOpen ? Dispatcher->InBuffUsed() : 0; }
DWORD TApdCustomComPort::OutputCount() { return OpenState == osOpen ? Dispatcher->OutBuffUsed() : 0; }

// ---- Operations ----

TApdBaseDispatcher* TApdCustomComPort::OperationDispatcher() {
  // Yields null while the port is closing. Otherwise RequireDispatcher may open the port
  // automatically. The guard catches a port that the open's own event handlers destroyed, and the
  // state check catches one they closed again.
  if (OpenState == osClosing) return nullptr;
  const DestroyedGuard guard(*this);
  TApdBaseDispatcher* d = RequireDispatcher();
  // The automatic open may have been closed again, or the port destroyed, by its own
  // users.
  return !guard.Destroyed() && OpenState == osOpen ? d : nullptr;
}

void TApdCustomComPort::SendChar(char C) {
  // A null dispatcher makes this call, and every operation below that uses OperationDispatcher, do
  // nothing.
  if (TApdBaseDispatcher* d = OperationDispatcher()) CheckResult(this, d->PutChar(static_cast<BYTE>(C)));
}

void TApdCustomComPort::SendText(const AnsiString& S) {
  // Port-side text is already 8-bit text in the system code page.
  const DWORD length = static_cast<DWORD>(S.size());
  if (TApdBaseDispatcher* d = OperationDispatcher()) CheckResult(this, d->PutBlock(S.data(), length));
}

void TApdCustomComPort::PurgeInput() {
  if (TApdBaseDispatcher* d = OperationDispatcher()) CheckResult(this, d->FlushInBuffer());
}

void TApdCustomComPort::ServicePort() {
  if (TApdBaseDispatcher* d = OperationDispatcher()) CheckResult(this, d->Yield());
}

WORD TApdCustomComPort::NewTimerTrigger() {
  TApdBaseDispatcher* d = OperationDispatcher();
  // 0 is returned when no dispatcher is available; the dispatcher's handle is cut to a WORD.
  if (d == nullptr) return 0;
  return static_cast<WORD>(CheckResult(this, d->AddTimerTrigger()));
}

WORD TApdCustomComPort::NewStatusTrigger(WORD Kind) {
  TApdBaseDispatcher* d = OperationDispatcher();
  if (d == nullptr) return 0;
  return static_cast<WORD>(CheckResult(this, d->AddStatusTrigger(Kind)));
}

void TApdCustomComPort::ArmTimerTrigger(WORD Handle, int32_t Ticks, bool Activate) {
  if (TApdBaseDispatcher* d = OperationDispatcher())
    CheckResult(this, d->SetTimerTrigger(Handle, static_cast<DWORD>(Ticks), Activate));
}

void TApdCustomComPort::ArmStatusTrigger(WORD Handle, WORD Value, bool Activate) {
  if (TApdBaseDispatcher* d = OperationDispatcher()) CheckResult(this, d->SetStatusTrigger(Handle, Value, Activate));
}

void TApdCustomComPort::DropTrigger(WORD Handle) {
  // Uses the dispatcher directly rather than OperationDispatcher, so dropping a trigger never
  // opens the port automatically.
  if (OpenState == osOpen) {
    CheckResult(this, Dispatcher->RemoveTrigger(Handle));
    return;
  }
  // Its owner gave it up after the close: it must not come back with the next open,
  // or every close and reopen would add one more copy of the triggers that their
  // owners create anew on each open.
  if (RestoreTriggers) DropSavedTrigger(Handle);
}

// ---- Stored forms ----

namespace {

using platform::vcl::RegisterEnum;
using platform::vcl::RegisterTyped;
using platform::vcl::TFormReader;
using platform::vcl::TStoredValue;

// Built on first use and shared by the Tracing and Logging properties, which use the same enum.
const std::vector<std::pair<String, int>>& TraceLogMembers() {
  static const std::vector<std::pair<String, int>> members = {
      {"tlOff", tlOff},     {"tlOn", tlOn},       {"tlDump", tlDump},
      {"tlAppend", tlAppend}, {"tlClear", tlClear}, {"tlPause", tlPause},
      {"tlAppendAndContinue", tlAppendAndContinue}};
  return members;
}

// A dynamic_cast, so any object that is not a TApdComPort gives null.
TApdComPort* AsPort(TObject* o) { return dynamic_cast<TApdComPort*>(o); }

// Adapts a setter that takes the port and the value to the reader's three-argument form; the
// reader itself is ignored.
template <class F>
void Prop(const char* name, F apply) {
  RegisterTyped<TApdComPort>("TApdComPort", name,
                             [apply](TApdComPort* p, const TStoredValue& v, TFormReader&) { apply(p, v); });
}

// Resolves the stored method name through the reader, then assigns it through the setter, so the
// dispatcher's trigger-handler flag is updated as well.
template <class E, void (TApdCustomComPort::*Setter)(E)>
void EventProp(const char* name) {
  RegisterTyped<TApdComPort>("TApdComPort", name, [](TApdComPort* p, const TStoredValue& v, TFormReader& r) {
    (p->*Setter)(r.Method<E>(v));
  });
}

// Each entry binds a stored property name of class TApdComPort to the setter that applies it when
// a form is read.
void RegisterNow() {
  using namespace platform::vcl;
  RegisterComponentClass("TApdComPort", "TComponent", [](TComponent* owner) { return new TApdComPort(owner); });
  RegisterEnum("TApdComPort", "DeviceLayer", {{"dlWin32", dlWin32}, {"dlWinsock", dlWinsock}},
               [](TObject* o, int v) { AsPort(o)->SetDeviceLayer(static_cast<TDeviceLayer>(v)); });
  Prop("ComNumber", [](TApdComPort* p, const TStoredValue& v) { p->SetComNumber(static_cast<WORD>(v.AsInteger())); });
  Prop("Baud", [](TApdComPort* p, const TStoredValue& v) { p->SetBaud(static_cast<int32_t>(v.AsInteger())); });
  Prop("PromptForPort", [](TApdComPort* p, const TStoredValue& v) { p->SetPromptForPort(v.AsBoolean()); });
  RegisterEnum("TApdComPort", "Parity",
               {{"pNone", pNone}, {"pOdd", pOdd}, {"pEven", pEven}, {"pMark", pMark}, {"pSpace", pSpace}},
               [](TObject* o, int v) { AsPort(o)->SetParity(static_cast<TParity>(v)); });
  Prop("DataBits", [](TApdComPort* p, const TStoredValue& v) { p->SetDataBits(static_cast<WORD>(v.AsInteger())); });
  Prop("StopBits", [](TApdComPort* p, const TStoredValue& v) { p->SetStopBits(static_cast<WORD>(v.AsInteger())); });
  Prop("InSize", [](TApdComPort* p, const TStoredValue& v) { p->SetInSize(static_cast<WORD>(v.AsInteger())); });
  Prop("OutSize", [](TApdComPort* p, const TStoredValue& v) { p->SetOutSize(static_cast<WORD>(v.AsInteger())); });
  Prop("AutoOpen", [](TApdComPort* p, const TStoredValue& v) { p->SetAutoOpen(v.AsBoolean()); });
  Prop("Open", [](TApdComPort* p, const TStoredValue& v) { p->SetOpen(v.AsBoolean()); });
  Prop("DTR", [](TApdComPort* p, const TStoredValue& v) { p->SetDTR(v.AsBoolean()); });
  Prop("RTS", [](TApdComPort* p, const TStoredValue& v) { p->SetRTS(v.AsBoolean()); });
  Prop("HWFlowOptions", [](TApdComPort* p, const TStoredValue& v) {
    static const std::vector<std::pair<String, int>> members = {{"hwfUseDTR", int(hwfUseDTR)},
                                                                {"hwfUseRTS", int(hwfUseRTS)},
                                                                {"hwfRequireDSR", int(hwfRequireDSR)},
                                                                {"hwfRequireCTS", int(hwfRequireCTS)}};
    // HWFlowOptions must be stored as a set. Each member name is looked up as an identifier and
    // OR'd in: [hwfUseDTR, hwfRequireCTS] gives the two flags combined, and an empty set gives 0.
    if (v.Kind != TStoredValue::vkSet) throw EReadError("Invalid property value");
    THWFlowOptionSet set = 0;
    for (const String& m : v.Set) {
      TStoredValue member;
      member.Kind = TStoredValue::vkIdent;
      member.Text = m;
      set |= static_cast<THWFlowOptionSet>(EnumValue(member, members));
    }
    p->SetHWFlowOptions(set);
  });
  RegisterEnum("TApdComPort", "SWFlowOptions",
               {{"swfNone", swfNone}, {"swfReceive", swfReceive}, {"swfTransmit", swfTransmit}, {"swfBoth", swfBoth}},
               [](TObject* o, int v) { AsPort(o)->SetSWFlowOptions(static_cast<TSWFlowOptions>(v)); });
  // Characters are stored as #17 or 'x'.
  auto charValue = [](const TStoredValue& v) -> char {
    // An integer form (#17) is taken as the character code itself.
    if (v.Kind == TStoredValue::vkInteger) return static_cast<char>(v.AsInteger());
    const AnsiString s = Utf8ToAnsi(v.AsString());
    // A quoted form must convert to exactly one ANSI byte; an empty string or 'ab' raises
    // EReadError.
    if (s.size() != 1) throw EReadError("Invalid property value");
    return s[0];
  };
  Prop("XOnChar", [charValue](TApdComPort* p, const TStoredValue& v) { p->SetXOnChar(charValue(v)); });
  Prop("XOffChar", [charValue](TApdComPort* p, const TStoredValue& v) { p->SetXOffChar(charValue(v)); });
  Prop("BufferFull", [](TApdComPort* p, const TStoredValue& v) { p->SetBufferFull(static_cast<WORD>(v.AsInteger())); });
  Prop("BufferResume",
       [](TApdComPort* p, const TStoredValue& v) { p->SetBufferResume(static_cast<WORD>(v.AsInteger())); });
  RegisterEnum("TApdComPort", "Tracing", TraceLogMembers(),
               [](TObject* o, int v) { AsPort(o)->SetTracing(static_cast<TTraceLogState>(v)); });
  Prop("TraceSize", [](TApdComPort* p, const TStoredValue& v) { p->SetTraceSize(static_cast<DWORD>(v.AsInteger())); });
  Prop("TraceName", [](TApdComPort* p, const TStoredValue& v) { p->SetTraceName(v.AsString()); });
  Prop("TraceHex", [](TApdComPort* p, const TStoredValue& v) { p->SetTraceHex(v.AsBoolean()); });
  Prop("TraceAllHex", [](TApdComPort* p, const TStoredValue& v) { p->SetTraceAllHex(v.AsBoolean()); });
  RegisterEnum("TApdComPort", "Logging", TraceLogMembers(),
               [](TObject* o, int v) { AsPort(o)->SetLogging(static_cast<TTraceLogState>(v)); });
  Prop("LogSize", [](TApdComPort* p, const TStoredValue& v) { p->SetLogSize(static_cast<DWORD>(v.AsInteger())); });
  Prop("LogName", [](TApdComPort* p, const TStoredValue& v) { p->SetLogName(v.AsString()); });
  Prop("LogHex", [](TApdComPort* p, const TStoredValue& v) { p->SetLogHex(v.AsBoolean()); });
  Prop("LogAllHex", [](TApdComPort* p, const TStoredValue& v) { p->SetLogAllHex(v.AsBoolean()); });
  Prop("UseMSRShadow", [](TApdComPort* p, const TStoredValue& v) { p->SetUseMSRShadow(v.AsBoolean()); });
  Prop("UseEventWord", [](TApdComPort* p, const TStoredValue& v) { p->SetUseEventWord(v.AsBoolean()); });
  Prop("CommNotificationLevel",
       [](TApdComPort* p, const TStoredValue& v) { p->SetCommNotificationLevel(static_cast<WORD>(v.AsInteger())); });
  RegisterEnum("TApdComPort", "TapiMode", {{"tmNone", tmNone}, {"tmAuto", tmAuto}, {"tmOn", tmOn}, {"tmOff", tmOff}},
               [](TObject* o, int v) { AsPort(o)->SetTapiMode(static_cast<TTapiMode>(v)); });
  Prop("RS485Mode", [](TApdComPort* p, const TStoredValue& v) { p->SetRS485Mode(v.AsBoolean()); });
  // OnPortClose and OnPortOpen are assigned directly, because they play no part in the
  // trigger-handler flag.
  RegisterTyped<TApdComPort>("TApdComPort", "OnPortClose", [](TApdComPort* p, const TStoredValue& v, TFormReader& r) {
    p->OnPortClose = r.Method<TNotifyEvent>(v);
  });
  RegisterTyped<TApdComPort>("TApdComPort", "OnPortOpen", [](TApdComPort* p, const TStoredValue& v, TFormReader& r) {
    p->OnPortOpen = r.Method<TNotifyEvent>(v);
  });
  EventProp<TPortTriggerEvent, &TApdCustomComPort::SetOnTrigger>("OnTrigger");
  EventProp<TTriggerAvailEvent, &TApdCustomComPort::SetOnTriggerAvail>("OnTriggerAvail");
  EventProp<TTriggerDataEvent, &TApdCustomComPort::SetOnTriggerData>("OnTriggerData");
  EventProp<TTriggerStatusEvent, &TApdCustomComPort::SetOnTriggerStatus>("OnTriggerStatus");
  EventProp<TTriggerTimerEvent, &TApdCustomComPort::SetOnTriggerTimer>("OnTriggerTimer");
  EventProp<TTriggerLineErrorEvent, &TApdCustomComPort::SetOnTriggerLineError>("OnTriggerLineError");
  EventProp<TNotifyEvent, &TApdCustomComPort::SetOnTriggerModemStatus>("OnTriggerModemStatus");
  EventProp<TNotifyEvent, &TApdCustomComPort::SetOnTriggerOutbuffFree>("OnTriggerOutbuffFree");
  EventProp<TNotifyEvent, &TApdCustomComPort::SetOnTriggerOutbuffUsed>("OnTriggerOutbuffUsed");
  EventProp<TNotifyEvent, &TApdCustomComPort::SetOnTriggerOutSent>("OnTriggerOutSent");
  Prop("Tag", [](TApdComPort* p, const TStoredValue& v) { p->Tag = v.AsInt(); });
  // Always "v4.07"; a stored value changes nothing.
  RegisterIgnoredProperty("TApdComPort", "Version");
}

// At start-up, so that a form can name the class before any port exists.
[[maybe_unused]] const bool registeredAtStart = (RegisterComPortClasses(), true);

}  // namespace

void RegisterComPortClasses() {
  // The call_once makes the start-up call and any later calls register the classes exactly once,
  // even from several threads.
  static std::once_flag once;
  std::call_once(once, RegisterNow);
}
