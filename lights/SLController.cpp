/*
 * Drives up to eight status lights from a serial port's modem, line and output events. Switching
 * the lights on saves the port's three trigger handlers, installs the controller's hooks in their
 * place and creates status and timer triggers for each assigned light; each hook lights a lamp,
 * arms a timer that turns it off and re-arms the status trigger, then passes the event on to the
 * saved handler. Switching off restores the handlers and drops the triggers. The port's open/close
 * callback ties this to the port's state: a close switches the lights off and marks them wanted,
 * and the next open switches them on again. Trigger handles that the port keeps over a close are
 * collected in LeftBehind_ and dropped when it reopens.
 */
#include "lights/SLController.h"

#include <exception>

#include "lights/AdStatLt.h"
#include "port/ApdBaseDispatcher.h"
#include "port/EAPDException.h"

namespace {
constexpr int ecPortNotAssigned = -1005;

// The error and break triggers use disjoint masks, so the handle that fires tells which of the two
// lights an event belongs to.
constexpr WORD LineErrorBits = 7;
constexpr WORD LineBreakBit = 8;

// Status kinds of the port's triggers.
constexpr WORD ModemStatusKind = 1;
constexpr WORD LineStatusKind = 2;
constexpr WORD OutputSentKind = 5;

// Any field of the light set may be unassigned, so every light write goes through this check.
void SetLitIfAssigned(TApdCustomStatusLight* Light, bool Value) {
  if (Light != nullptr) Light->SetLit(Value);
}
}  // namespace

// ---- The light set ----

void TLightSet::Assign(TPersistent* Source) {
  // Copies only the pointers: the lights stay shared with the source and are not owned by either
  // set. A source that is not a TLightSet goes to the base class.
  auto* src = dynamic_cast<TLightSet*>(Source);
  if (src == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  CTSLight = src->CTSLight;
  DSRLight = src->DSRLight;
  DCDLight = src->DCDLight;
  RINGLight = src->RINGLight;
  TXDLight = src->TXDLight;
  RXDLight = src->RXDLight;
  ERRORLight = src->ERRORLight;
  BREAKLight = src->BREAKLight;
}

// Everything goes dark first; when on, only CTS, DSR and DCD are set from the port's current
// levels, since the other five are lit only by hook events.
void TLightSet::ResetLights(TApdCustomComPort* Port, bool On) {
  for (TApdCustomStatusLight* l : {CTSLight, DSRLight, DCDLight, RINGLight, TXDLight, RXDLight, ERRORLight, BREAKLight})
    SetLitIfAssigned(l, false);
  if (Port == nullptr || !On) return;
  SetLitIfAssigned(CTSLight, Port->IsCtsOn());
  SetLitIfAssigned(DSRLight, Port->IsDsrOn());
  SetLitIfAssigned(DCDLight, Port->IsDcdOn());
}

void TLightSet::Forget(TComponent* Light) {
  for (TApdCustomStatusLight** l : {&CTSLight, &DSRLight, &DCDLight, &RINGLight, &TXDLight, &RXDLight, &ERRORLight,
                                    &BREAKLight}) {
    // The non-null test keeps a null Light from matching an empty field.
    if (*l != nullptr && *l == Light) {
      *l = nullptr;
      return;
    }
  }
}

// ---- Creation and destruction ----

TApdCustomSLController::TApdCustomSLController(TComponent* AOwner)
    : TApdBaseComponent(AOwner), Lights_(std::make_unique<TLightSet>()) {
  if (AOwner != nullptr) {
    // Takes the first com port among the owner's components; the loop ends as soon as one is
    // found.
    for (int i = 0; i < AOwner->ComponentCount() && ComPort_ == nullptr; ++i)
      ComPort_ = dynamic_cast<TApdCustomComPort*>(AOwner->Components(i));
  }
  ClearTriggerHandles();
}

TApdCustomSLController::~TApdCustomSLController() {
  Destroying();
  try {
    // Switching off restores the port's handlers and drops the triggers; an exception must not
    // leave the destructor, so it is swallowed.
    SetLightsOn(false);
  } catch (...) {
    // Nothing can be done about a trigger that would not go.
  }
  if (ComPort_ != nullptr) {
    // Handles parked over a close are dropped before the callback is detached.
    DropLeftBehind();
    // The port may outlive us: it must never call back into a freed controller.
    ComPort_->DetachOpenCloseCallback(OpenCloseCallback());
  }
}

void TApdCustomSLController::Loaded() {
  TApdBaseComponent::Loaded();
  if (ComPort_ == nullptr) return;
  // Setting ComPort while loading registered already; one registration is enough.
  ComPort_->DetachOpenCloseCallback(OpenCloseCallback());
  ComPort_->AttachOpenCloseCallback(OpenCloseCallback());
}

// ---- Properties ----

void TApdCustomSLController::SetLights(TLightSet* Value) {
  // Copies the pointers from Value into the controller's own set, which it keeps owning; a null
  // Value or the set itself changes nothing.
  if (Value != nullptr && Value != Lights_.get()) Lights_->Assign(Value);
}

void TApdCustomSLController::SetComPort(TApdCustomComPort* Value) {
  if (Value == ComPort_) return;
  if (ComPort_ != nullptr) ComPort_->DetachOpenCloseCallback(OpenCloseCallback());
  // Remembered so the lights come back on with the new port if they were on with the old one.
  const bool wasOn = LightsOn_;
  SetLightsOn(false);
  // What the old port keeps for us over a close is of no use any more.
  if (ComPort_ != nullptr) DropLeftBehind();
  // Also cleared when there was no old port, so no stale handle is applied to the new one.
  LeftBehind_.clear();
  ComPort_ = Value;
  // Registered before switching on, so that a failing switch-on still leaves the
  // controller following the new port.
  if (Value != nullptr) Value->AttachOpenCloseCallback(OpenCloseCallback());
  SetLightsOn(wasOn);
}

void TApdCustomSLController::SetLightsOn(bool Value) {
  // A port is needed only when the state would change: if LightsOn_ already equals Value, nothing
  // throws.
  if (Designing() || Loading() || Value == LightsOn_) return;
  if (ComPort_ == nullptr) throw EPortNotAssigned(ecPortNotAssigned);
  // On a closed port the wish is recorded for the next open; switching on stops here, while
  // switching off still goes on and parks the handles in LeftBehind_.
  if (!ComPort_->Open()) {
    LightsWanted_ = Value;
    if (Value) return;
  }
  LightsOn_ = Value;
  if (Value) {
    // Saved so each hook can pass events on to whatever handler the port had before.
    SavedTriggerAvail = ComPort_->OnTriggerAvail();
    SavedTriggerStatus = ComPort_->OnTriggerStatus();
    SavedTriggerTimer = ComPort_->OnTriggerTimer();
    InstallHooks();
    try {
      CreateLightTriggers();
    } catch (...) {
      // Hooks without triggers would light RxD for good and arm a timer that does
      // not exist on every block received: the lights stay off.
      RestorePortHandlers();
      LightsOn_ = false;
      RefreshLights();
      throw;
    }
  } else {
    // Handlers are restored before the triggers are dropped, so a failed drop still leaves the
    // port with its own handlers.
    RestorePortHandlers();
    try {
      RemoveLightTriggers();
    } catch (...) {
      RefreshLights();
      throw;
    }
  }
  RefreshLights();
}

void TApdCustomSLController::RefreshLights() { Lights_->ResetLights(ComPort_, LightsOn_); }

void TApdCustomSLController::InstallHooks() {
  // The hooks are bound to this controller, which is why switching off and the destructor must
  // restore the saved handlers.
  ComPort_->SetOnTriggerAvail(TTriggerAvailEvent(this, &TApdCustomSLController::PortAvailHook));
  ComPort_->SetOnTriggerStatus(TTriggerStatusEvent(this, &TApdCustomSLController::PortStatusHook));
  ComPort_->SetOnTriggerTimer(TTriggerTimerEvent(this, &TApdCustomSLController::PortTimerHook));
}

void TApdCustomSLController::RestorePortHandlers() {
  ComPort_->SetOnTriggerAvail(SavedTriggerAvail);
  ComPort_->SetOnTriggerStatus(SavedTriggerStatus);
  ComPort_->SetOnTriggerTimer(SavedTriggerTimer);
  // Cleared so that a later switch-on saves fresh handlers instead of chaining to stale ones.
  SavedTriggerAvail = nullptr;
  SavedTriggerStatus = nullptr;
  SavedTriggerTimer = nullptr;
}

// ---- Triggers ----

void TApdCustomSLController::ClearTriggerHandles() {
  // 0 means no trigger; the hooks ignore handle 0 for that reason.
  ModemMask_ = 0;
  ModemTrigger_ = LineTrigger_ = BreakTrigger_ = OutSentTrigger_ = 0;
  ErrorOffTimer_ = BreakOffTimer_ = RxDOffTimer_ = TxDOffTimer_ = RingOffTimer_ = 0;
}

std::vector<WORD> TApdCustomSLController::HandlesInUse() const {
  std::vector<WORD> out;
  for (WORD h : {ModemTrigger_, RingOffTimer_, LineTrigger_, ErrorOffTimer_, BreakTrigger_, BreakOffTimer_,
                 RxDOffTimer_, OutSentTrigger_, TxDOffTimer_})
    if (h != 0) out.push_back(h);
  return out;
}

// One modem status trigger serves CTS, DSR, DCD and RING, while error, break and TxD each get
// their own trigger and off timer; RxD needs only a timer, since it is lit from the data hook. For
// example, with only RXD and TXD assigned, this creates RxDOffTimer_, OutSentTrigger_ and
// TxDOffTimer_, and ModemMask_ ends up 0.
void TApdCustomSLController::CreateLightTriggers() {
  ClearTriggerHandles();
  if (ComPort_ == nullptr) return;
  const TLightSet& s = *Lights_;
  TApdCustomComPort& port = *ComPort_;
  try {
    if (s.CTSLight || s.DSRLight || s.DCDLight || s.RINGLight) {
      ModemTrigger_ = port.NewStatusTrigger(ModemStatusKind);
      if (s.RINGLight) RingOffTimer_ = port.NewTimerTrigger();
    }
    if (s.ERRORLight) {
      LineTrigger_ = port.NewStatusTrigger(LineStatusKind);
      ErrorOffTimer_ = port.NewTimerTrigger();
    }
    if (s.BREAKLight) {
      BreakTrigger_ = port.NewStatusTrigger(LineStatusKind);
      BreakOffTimer_ = port.NewTimerTrigger();
    }
    if (s.RXDLight) RxDOffTimer_ = port.NewTimerTrigger();
    if (s.TXDLight) {
      OutSentTrigger_ = port.NewStatusTrigger(OutputSentKind);
      TxDOffTimer_ = port.NewTimerTrigger();
    }
    ModemMask_ = (s.CTSLight ? ModemCtsBit : 0) | (s.DSRLight ? ModemDsrBit : 0) | (s.DCDLight ? ModemDcdBit : 0) |
                 (s.RINGLight ? ModemRingBit : 0);
    // Arming starts only after every trigger has been created.
    if (ModemTrigger_ != 0) port.ArmStatusTrigger(ModemTrigger_, ModemMask_, true);
    if (LineTrigger_ != 0) port.ArmStatusTrigger(LineTrigger_, LineErrorBits, true);
    if (BreakTrigger_ != 0) port.ArmStatusTrigger(BreakTrigger_, LineBreakBit, true);
    if (OutSentTrigger_ != 0) port.ArmStatusTrigger(OutSentTrigger_, 0, true);
  } catch (...) {
    ModemMask_ = 0;
    try {
      RemoveLightTriggers();
    } catch (...) {
      // The first failure is the one to report.
    }
    throw;
  }
}

void TApdCustomSLController::RemoveLightTriggers() {
  if (ComPort_ == nullptr) return;
  // Dropped by handle rather than by light: a light taken away while the lights
  // were on leaves its triggers behind otherwise.
  const std::vector<WORD> handles = HandlesInUse();
  // A port that is not open cannot drop them now, so the handles are parked instead.
  if (ComPort_->OpenState != osOpen) {
    // The port has put them away with its other triggers and brings them back when
    // it opens; they are dropped then.
    LeftBehind_.insert(LeftBehind_.end(), handles.begin(), handles.end());
    ClearTriggerHandles();
    return;
  }
  std::exception_ptr first;
  // Every handle is attempted even after a failure; the handles are cleared either way, and then
  // the first failure is rethrown.
  for (WORD h : handles) {
    try {
      ComPort_->DropTrigger(h);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  ClearTriggerHandles();
  if (first) std::rethrow_exception(first);
}

void TApdCustomSLController::DropLeftBehind() {
  std::vector<WORD> handles;
  // The swap empties LeftBehind_ before any drop, so each parked handle is tried only once.
  handles.swap(LeftBehind_);
  for (WORD h : handles) {
    try {
      ComPort_->DropTrigger(h);
    } catch (const EAPDException&) {
      // Not brought back (the port's copy was given up): nothing to drop.
    }
  }
}

// ---- The port's notices ----

void TApdCustomSLController::PortOpenCloseChanged(TObject* CP, bool Opening) {
  if (Designing() || CP != ComPort_) return;
  if (Opening) {
    // A copy is kept so that a failed switch-on can park the old handles again.
    const std::vector<WORD> leftBehind = LeftBehind_;
    // Dropped on every open, whether or not lights are wanted.
    DropLeftBehind();
    if (!LightsWanted_) return;
    LightsWanted_ = false;
    try {
      SetLightsOn(true);
    } catch (...) {
      // The failure ends this open; the next one brings the old triggers back again.
      LeftBehind_ = leftBehind;
      throw;
    }
    return;
  }
  if (!LightsOn_) return;
  SetLightsOn(false);
  // Set after the switch-off, because SetLightsOn itself writes LightsWanted_ = false once the
  // port reports it is no longer open.
  LightsWanted_ = true;
}

void TApdCustomSLController::Notification(TComponent* AComponent, TOperation Operation) {
  TApdBaseComponent::Notification(AComponent, Operation);
  if (Operation == opRemove) {
    if (AComponent != nullptr && AComponent == ComPort_) {
      // While the port is being destroyed, only the controller's own state is reset and the port
      // is never called.
      if (AComponent->ComponentState() & csDestroying) {
        // Told from the port's last destructor: nothing of the port may be touched.
        // Its own destructor closed it and told us already.
        ComPort_ = nullptr;
        LightsOn_ = LightsWanted_ = false;
        SavedTriggerAvail = nullptr;
        SavedTriggerStatus = nullptr;
        SavedTriggerTimer = nullptr;
        ClearTriggerHandles();
        LeftBehind_.clear();
        RefreshLights();
      } else {
        // After the switch-off, SetComPort records wasOn as false, so the lights stay off after
        // the port is detached.
        SetLightsOn(false);
        SetComPort(nullptr);
      }
    }
    // Any removed component is forgotten, whether it was a light, the port or something else.
    Lights_->Forget(AComponent);
    return;
  }
  // On insertion, the controller adopts the first com port that appears while it has none.
  if (ComPort_ == nullptr)
    if (auto* port = dynamic_cast<TApdCustomComPort*>(AComponent)) SetComPort(port);
}

// ---- The hooks ----

void TApdCustomSLController::PortAvailHook(TObject* CP, WORD Count) {
  if (ComPort_ == nullptr) return;
  TApdCustomStatusLight* rxd = Lights_->RXDLight;
  // Lit only from dark, so a stream of blocks arms the timer once; RxDOffTimer_ is nonzero only if
  // an RXD light existed when the triggers were made.
  if (rxd != nullptr && RxDOffTimer_ != 0 && !rxd->Lit()) {
    rxd->SetLit(true);
    ComPort_->ArmTimerTrigger(RxDOffTimer_, RXDOffTimeout, true);
  }
  if (SavedTriggerAvail) SavedTriggerAvail(CP, Count);
}

void TApdCustomSLController::PortStatusHook(TObject* CP, WORD TriggerHandle) {
  if (ComPort_ == nullptr) return;
  TLightSet& s = *Lights_;
  TApdCustomComPort& port = *ComPort_;
  // Excluded because unused handles are 0 and would otherwise match the first unset field.
  if (TriggerHandle == 0) {
    // Never one of ours.
  } else if (TriggerHandle == ModemTrigger_) {
    SetLitIfAssigned(s.DCDLight, port.IsDcdOn());
    SetLitIfAssigned(s.CTSLight, port.IsCtsOn());
    SetLitIfAssigned(s.DSRLight, port.IsDsrOn());
    if (s.RINGLight != nullptr) {
      const bool rang = port.RingOccurred();
      if (rang && RingOffTimer_ != 0 && !s.RINGLight->Lit()) {
        s.RINGLight->SetLit(true);
        port.ArmTimerTrigger(RingOffTimer_, RingOffTimeout, true);
      }
    }
    // Re-armed with the same mask after each modem event, so that the next change is reported.
    port.ArmStatusTrigger(ModemTrigger_, ModemMask_, true);
  } else if (TriggerHandle == LineTrigger_) {
    SetLitIfAssigned(s.ERRORLight, true);
    port.ArmTimerTrigger(ErrorOffTimer_, ErrorOffTimeout, true);
    port.TakeLineError();
  } else if (TriggerHandle == BreakTrigger_) {
    SetLitIfAssigned(s.BREAKLight, true);
    port.ArmTimerTrigger(BreakOffTimer_, BreakOffTimeout, true);
    port.TakeLineBreak();
  } else if (TriggerHandle == OutSentTrigger_) {
    SetLitIfAssigned(s.TXDLight, true);
    port.ArmTimerTrigger(TxDOffTimer_, TXDOffTimeout, true);
  }
  // The event is passed on whether or not it belonged to this controller.
  if (SavedTriggerStatus) SavedTriggerStatus(CP, TriggerHandle);
}

void TApdCustomSLController::PortTimerHook(TObject* CP, WORD TriggerHandle) {
  if (ComPort_ == nullptr) return;
  TLightSet& s = *Lights_;
  TApdCustomComPort& port = *ComPort_;
  if (TriggerHandle == 0) {
    // Never one of ours.
  } else if (TriggerHandle == ErrorOffTimer_) {
    // The line trigger is re-armed only here, when the light goes off, so further errors during
    // the lit period raise no more events.
    SetLitIfAssigned(s.ERRORLight, false);
    port.ArmStatusTrigger(LineTrigger_, LineErrorBits, true);
  } else if (TriggerHandle == BreakOffTimer_) {
    SetLitIfAssigned(s.BREAKLight, false);
    port.ArmStatusTrigger(BreakTrigger_, LineBreakBit, true);
  } else if (TriggerHandle == RxDOffTimer_) {
    // RxD stays lit while input is waiting, checked again every RXDOffTimeout.
    if (port.InputCount() != 0) port.ArmTimerTrigger(RxDOffTimer_, RXDOffTimeout, true);
    else SetLitIfAssigned(s.RXDLight, false);
  } else if (TriggerHandle == TxDOffTimer_) {
    if (port.OutputCount() != 0) {
      port.ArmTimerTrigger(TxDOffTimer_, TXDOffTimeout, true);
    } else {
      SetLitIfAssigned(s.TXDLight, false);
      // As with errors, the output-sent trigger is re-armed only once the TxD light goes dark.
      port.ArmStatusTrigger(OutSentTrigger_, 0, true);
    }
  } else if (TriggerHandle == RingOffTimer_) {
    // Only the light goes dark here, because the modem trigger was already re-armed in the status
    // hook.
    SetLitIfAssigned(s.RINGLight, false);
  }
  if (SavedTriggerTimer) SavedTriggerTimer(CP, TriggerHandle);
}

TApdSLController::TApdSLController(TComponent* AOwner) : TApdCustomSLController(AOwner) {
  // Registration also runs on creation, which costs nothing once it has been done.
  RegisterStatusLightClasses();
}
