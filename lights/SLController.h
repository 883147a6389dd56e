#pragma once
// The light controller: drives up to eight status lights from one port by taking
// over the port's data-available, status and timer trigger events and adding
// status and timer triggers of its own. Lights that flash go dark again after
// their off-time, counted in ticks of 55 ms.
#include <vector>
#include "lights/StatusLight.h"
#include "port/AdPort.h"

// The eight lights a controller drives; none of them owned (they belong to the form).
class TLightSet : public TPersistent {
 public:
  TApdCustomStatusLight* CTSLight = nullptr;
  TApdCustomStatusLight* DSRLight = nullptr;
  TApdCustomStatusLight* DCDLight = nullptr;
  TApdCustomStatusLight* RINGLight = nullptr;
  TApdCustomStatusLight* TXDLight = nullptr;
  TApdCustomStatusLight* RXDLight = nullptr;
  TApdCustomStatusLight* ERRORLight = nullptr;
  TApdCustomStatusLight* BREAKLight = nullptr;

  // Copies the references of another set.
  void Assign(TPersistent* Source) override;
  // Darkens every light; then, when On and a port is given, the modem lights show
  // the port's lines.
  void ResetLights(TApdCustomComPort* Port, bool On);
  // The first reference to Light, in the set's order, becomes none.
  void Forget(TComponent* Light);
};

class TApdCustomSLController : public TApdBaseComponent {
 public:
  explicit TApdCustomSLController(TComponent* AOwner);
  // Switches the lights off and detaches from the port, which may outlive it.
  ~TApdCustomSLController() override;
  TApdCustomSLController(const TApdCustomSLController&) = delete;
  TApdCustomSLController& operator=(const TApdCustomSLController&) = delete;

  void Loaded() override;

  TApdCustomComPort* ComPort() const { return ComPort_; }
  void SetComPort(TApdCustomComPort* Value);
  TLightSet* Lights() const { return Lights_.get(); }
  // Copies the given set's references; the caller keeps its set.
  void SetLights(TLightSet* Value);
  bool LightsOn() const { return LightsOn_; }
  // Raises EPortNotAssigned without a port. On a closed port it only remembers the
  // wish: the lights come on when the port opens.
  void SetLightsOn(bool Value);
  bool LightsWanted() const { return LightsWanted_; }
  void RefreshLights();

  // Off-times in ticks.
  int ErrorOffTimeout = 36;
  int BreakOffTimeout = 36;
  int RXDOffTimeout = 1;
  int TXDOffTimeout = 1;
  int RingOffTimeout = 8;

  // The hooks on the port's events while the lights are on; each calls the port's
  // own handler afterwards.
  void PortAvailHook(TObject* CP, WORD Count);
  void PortStatusHook(TObject* CP, WORD TriggerHandle);
  void PortTimerHook(TObject* CP, WORD TriggerHandle);
  // Registered with the port: told once it has opened and once it has closed.
  void PortOpenCloseChanged(TObject* CP, bool Opening);

  // The triggers in use (0 = none).
  WORD ModemMask() const { return ModemMask_; }
  WORD ModemTrigger() const { return ModemTrigger_; }
  WORD LineTrigger() const { return LineTrigger_; }
  WORD BreakTrigger() const { return BreakTrigger_; }
  WORD OutSentTrigger() const { return OutSentTrigger_; }
  WORD ErrorOffTimer() const { return ErrorOffTimer_; }
  WORD BreakOffTimer() const { return BreakOffTimer_; }
  WORD RxDOffTimer() const { return RxDOffTimer_; }
  WORD TxDOffTimer() const { return TxDOffTimer_; }
  WORD RingOffTimer() const { return RingOffTimer_; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  bool Designing() const { return (ComponentState() & csDesigning) != 0; }
  bool Loading() const { return (ComponentState() & csLoading) != 0; }
  TPortOpenCloseCallback OpenCloseCallback() {
    return TPortOpenCloseCallback(this, &TApdCustomSLController::PortOpenCloseChanged);
  }
  void InstallHooks();
  void RestorePortHandlers();
  void CreateLightTriggers();
  void RemoveLightTriggers();
  void ClearTriggerHandles();
  // The handles in use, in the order they are dropped.
  std::vector<WORD> HandlesInUse() const;
  // Drops what a close left in the port's keeping once the port has brought it back.
  void DropLeftBehind();

  TApdCustomComPort* ComPort_ = nullptr;
  std::unique_ptr<TLightSet> Lights_;
  bool LightsOn_ = false;
  bool LightsWanted_ = false;
  TTriggerAvailEvent SavedTriggerAvail;
  TTriggerStatusEvent SavedTriggerStatus;
  TTriggerTimerEvent SavedTriggerTimer;
  WORD ModemMask_ = 0;
  WORD ModemTrigger_ = 0;
  WORD LineTrigger_ = 0;
  WORD BreakTrigger_ = 0;
  WORD OutSentTrigger_ = 0;
  WORD ErrorOffTimer_ = 0;
  WORD BreakOffTimer_ = 0;
  WORD RxDOffTimer_ = 0;
  WORD TxDOffTimer_ = 0;
  WORD RingOffTimer_ = 0;
  // Triggers that were in use when the port closed: the port keeps them over the
  // close and brings them back, handles and all, when it opens again.
  std::vector<WORD> LeftBehind_;
};

// The published controller, as stored forms create it.
class TApdSLController : public TApdCustomSLController {
 public:
  explicit TApdSLController(TComponent* AOwner);
};
