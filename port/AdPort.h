#pragma once
// The serial port component. It keeps every port setting while the port is closed,
// creates and owns one dispatcher from open to close, applies a changed setting to
// the open device at once, tells its port users when it opens, closes and has closed,
// and turns the dispatcher's trigger messages into events on the main thread through
// a hidden notification window.
//
// Its operations are spread over three files:
//   AdPort.cpp          data, open, close, reopen, deferred close, port users, Assign
//   AdPortSettings.cpp  property writers, the trace and log state machines
//   AdPortWindow.cpp    notification window, trigger events, port operations, and the
//                       registration with the stored-form reader
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/win32/WinTypes.h"
#include "port/ApdBaseDispatcher.h"
#include "port/OoMisc.h"

class TAdCustomTerminal;

enum TOpenState { osClosed, osClosing, osOpen };
enum TPortUserState { puOpened, puClosing, puClosed };

enum TDeviceLayer { dlWin32, dlWinsock };
using TDeviceLayers = uint32_t;  // one bit per TDeviceLayer
constexpr TDeviceLayers DeviceLayerBit(TDeviceLayer Layer) { return TDeviceLayers(1) << Layer; }

enum TParity { pNone, pOdd, pEven, pMark, pSpace };
enum TTapiMode { tmNone, tmAuto, tmOn, tmOff };

// Hardware flow options; the bit values are the dispatcher's option word.
using THWFlowOptionSet = uint32_t;
constexpr THWFlowOptionSet hwfUseDTR = 1;
constexpr THWFlowOptionSet hwfUseRTS = 2;
constexpr THWFlowOptionSet hwfRequireDSR = 4;
constexpr THWFlowOptionSet hwfRequireCTS = 8;

enum TSWFlowOptions { swfNone, swfReceive, swfTransmit, swfBoth };

// Both the states of a trace or log (tlOff, tlOn, tlPause) and the requests to it.
enum TTraceLogState { tlOff, tlOn, tlDump, tlAppend, tlClear, tlPause, tlAppendAndContinue };

// Sent to window users; 0x7E0A is also the port's own deferred-close message.
constexpr UINT PortOpenedMessage = 0x7E08;
constexpr UINT PortClosedMessage = 0x7E09;
constexpr UINT PortClosingMessage = 0x7E0A;

constexpr DWORD MaxTraceSize = 4000000;
constexpr DWORD MaxLogSize = 16000000;
// Trace and log file names are short strings.
constexpr size_t MaxPassStringLength = 255;

using TPortOpenCloseCallback = TMethodPtr<TObject*, bool>;
using TPortStateCallback = TMethodPtr<TObject*, TPortUserState>;

// The port's trigger events; CP is always the port. (The dispatcher's own handler
// type already holds the name TTriggerEvent, so the catch-all event is named apart.)
using TPortTriggerEvent = TMethodPtr<TObject*, WORD, WORD, WORD>;  // Msg, TriggerHandle, Data
using TTriggerAvailEvent = TMethodPtr<TObject*, WORD>;             // Count
using TTriggerDataEvent = TMethodPtr<TObject*, WORD>;              // TriggerHandle
using TTriggerStatusEvent = TMethodPtr<TObject*, WORD>;            // TriggerHandle
using TTriggerTimerEvent = TMethodPtr<TObject*, WORD>;             // TriggerHandle
using TTriggerLineErrorEvent = TMethodPtr<TObject*, WORD, bool>;   // Error, LineBreak
using TWaitCharEvent = TMethodPtr<TObject*, char>;

class TApdCustomComPort;
using TDispatcherFactory = std::function<TApdBaseDispatcher*(TApdCustomComPort*)>;

struct PortUserRecord {
  HWND Window = 0;  // non-zero for a window user
  TPortOpenCloseCallback OpenCloseCallback;
  TPortStateCallback StateCallback;
  bool WantsState = false;  // window and state users are also told of closing
};

class TApdCustomComPort : public TApdBaseComponent {
 public:
  explicit TApdCustomComPort(TComponent* AOwner);
  ~TApdCustomComPort() override;
  TApdCustomComPort(const TApdCustomComPort&) = delete;
  TApdCustomComPort& operator=(const TApdCustomComPort&) = delete;

  // ---- Overridable operations, in slot order ----
  virtual TApdBaseDispatcher* MakeDispatcher();
  virtual void DeviceLayerChanged();
  virtual int OpenDevice();
  virtual void SetupNotifyWindow(bool Create);
  virtual void EnsurePortSelected();
  virtual void SetUseMSRShadow(bool Value);
  virtual void FireTrigger(WORD Msg, WORD TriggerHandle, WORD Data);
  virtual void FireTriggerAvail(WORD Count);
  virtual void FireTriggerData(WORD TriggerHandle);
  virtual void FireTriggerStatus(WORD TriggerHandle);
  virtual void FireTriggerTimer(WORD TriggerHandle);
  virtual void UpdateTriggerHandlerFlag();
  virtual void FireTriggerLineError(WORD Error, bool LineBreak);
  virtual void FireTriggerModemStatus();
  virtual void FireTriggerOutbuffFree();
  virtual void FireTriggerOutbuffUsed();
  virtual void FireTriggerOutSent();
  virtual void FireWaitChar(char C);
  virtual void ClosePort();
  virtual void ServicePort();
  void Assign(TPersistent* Source) override;
  void Loaded() override;
  virtual void NotifyPortOpened();
  virtual void NotifyPortClosed();
  virtual void NotifyPortClosing();
  virtual void OpenPort();

  // ---- Dispatcher access ----
  // The dispatcher; opens a closed port first when AutoOpen allows. May be none.
  TApdBaseDispatcher* ActiveDispatcher();
  // As ActiveDispatcher, but no dispatcher raises ECommNotOpen (-2007); none only
  // while the component is being loaded.
  TApdBaseDispatcher* RequireDispatcher();

  // ---- Port users ----
  void AttachWindowUser(HWND Window);
  void AttachOpenCloseCallback(TPortOpenCloseCallback Callback);
  void AttachStateCallback(TPortStateCallback Callback);
  // Each removes the records of that window, or of that object and method.
  void DetachWindowUser(HWND Window);
  void DetachOpenCloseCallback(TPortOpenCloseCallback Callback);
  void DetachStateCallback(TPortStateCallback Callback);

  // ---- Line state; False or 0 unless the port is open, never opening it ----
  bool IsCtsOn();
  bool IsDsrOn();
  bool IsDcdOn();
  bool RingOccurred();
  WORD TakeLineError();
  bool TakeLineBreak();
  DWORD InputCount();
  DWORD OutputCount();

  // ---- Operations that need a dispatcher; nothing while the port is closing ----
  void SendChar(char C);
  void SendText(const AnsiString& S);
  void PurgeInput();
  WORD NewTimerTrigger();
  WORD NewStatusTrigger(WORD Kind);
  void ArmTimerTrigger(WORD Handle, int32_t Ticks, bool Activate);
  void ArmStatusTrigger(WORD Handle, WORD Value, bool Activate);
  // Only on an open port. On a closed port whose triggers wait to be restored, the
  // trigger is taken out of what will be restored.
  void DropTrigger(WORD Handle);

  // ---- Properties ----
  TDeviceLayer DeviceLayer() const { return DeviceLayer_; }
  void SetDeviceLayer(TDeviceLayer Value);
  TDeviceLayers SupportedLayers() const { return SupportedLayers_; }
  WORD ComNumber() const { return ComNumber_; }
  void SetComNumber(WORD Value);
  int32_t Baud() const { return Baud_; }
  void SetBaud(int32_t Value);
  TParity Parity() const { return Parity_; }
  void SetParity(TParity Value);
  WORD DataBits() const { return DataBits_; }
  void SetDataBits(WORD Value);
  WORD StopBits() const { return StopBits_; }
  void SetStopBits(WORD Value);
  WORD InSize() const { return InSize_; }
  void SetInSize(WORD Value);
  WORD OutSize() const { return OutSize_; }
  void SetOutSize(WORD Value);
  bool Open() const { return Open_; }
  void SetOpen(bool Value);
  bool PromptForPort() const { return PromptForPort_; }
  void SetPromptForPort(bool Value) { PromptForPort_ = Value; }
  bool AutoOpen() const { return AutoOpen_; }
  void SetAutoOpen(bool Value) { AutoOpen_ = Value; }
  WORD CommNotificationLevel() const { return CommNotificationLevel_; }
  void SetCommNotificationLevel(WORD Value);
  WORD TapiHandle() const { return TapiHandle_; }
  void SetTapiHandle(WORD Value) { TapiHandle_ = Value; }
  TTapiMode TapiMode() const { return TapiMode_; }
  void SetTapiMode(TTapiMode Value) { TapiMode_ = Value; }
  bool RS485Mode() const { return RS485Mode_; }
  void SetRS485Mode(bool Value);
  BYTE ThreadBoost() const { return ThreadBoost_; }
  void SetThreadBoost(BYTE Value);
  bool DTR() const { return DTR_; }
  void SetDTR(bool Value);
  bool RTS() const { return RTS_; }
  void SetRTS(bool Value);
  WORD BufferFull() const { return BufferFull_; }
  void SetBufferFull(WORD Value);
  WORD BufferResume() const { return BufferResume_; }
  void SetBufferResume(WORD Value);
  THWFlowOptionSet HWFlowOptions() const { return HWFlowOptions_; }
  void SetHWFlowOptions(THWFlowOptionSet Value);
  TSWFlowOptions SWFlowOptions() const { return SWFlowOptions_; }
  void SetSWFlowOptions(TSWFlowOptions Value);
  char XOnChar() const { return XOnChar_; }
  void SetXOnChar(char Value);
  char XOffChar() const { return XOffChar_; }
  void SetXOffChar(char Value);
  TTraceLogState Tracing() const { return Tracing_; }
  void SetTracing(TTraceLogState Value);
  DWORD TraceSize() const { return TraceSize_; }
  void SetTraceSize(DWORD Value);
  const String& TraceName() const { return TraceName_; }
  void SetTraceName(const String& Value);
  bool TraceHex() const { return TraceHex_; }
  void SetTraceHex(bool Value) { TraceHex_ = Value; }
  bool TraceAllHex() const { return TraceAllHex_; }
  void SetTraceAllHex(bool Value) { TraceAllHex_ = Value; }
  TTraceLogState Logging() const { return Logging_; }
  void SetLogging(TTraceLogState Value);
  DWORD LogSize() const { return LogSize_; }
  void SetLogSize(DWORD Value);
  const String& LogName() const { return LogName_; }
  void SetLogName(const String& Value);
  bool LogHex() const { return LogHex_; }
  void SetLogHex(bool Value) { LogHex_ = Value; }
  bool LogAllHex() const { return LogAllHex_; }
  void SetLogAllHex(bool Value) { LogAllHex_ = Value; }
  bool UseMSRShadow() const { return UseMSRShadow_; }
  bool UseEventWord() const { return UseEventWord_; }
  void SetUseEventWord(bool Value);
  WORD TriggerLength() const { return TriggerLength_; }
  void SetTriggerLength(WORD Value);

  // ---- Trigger events; each writer tells the dispatcher whether they need serving ----
  TPortTriggerEvent OnTrigger() const { return OnTrigger_; }
  void SetOnTrigger(TPortTriggerEvent Value);
  TTriggerAvailEvent OnTriggerAvail() const { return OnTriggerAvail_; }
  void SetOnTriggerAvail(TTriggerAvailEvent Value);
  TTriggerDataEvent OnTriggerData() const { return OnTriggerData_; }
  void SetOnTriggerData(TTriggerDataEvent Value);
  TTriggerStatusEvent OnTriggerStatus() const { return OnTriggerStatus_; }
  void SetOnTriggerStatus(TTriggerStatusEvent Value);
  TTriggerTimerEvent OnTriggerTimer() const { return OnTriggerTimer_; }
  void SetOnTriggerTimer(TTriggerTimerEvent Value);
  TTriggerLineErrorEvent OnTriggerLineError() const { return OnTriggerLineError_; }
  void SetOnTriggerLineError(TTriggerLineErrorEvent Value);
  TNotifyEvent OnTriggerModemStatus() const { return OnTriggerModemStatus_; }
  void SetOnTriggerModemStatus(TNotifyEvent Value);
  TNotifyEvent OnTriggerOutbuffFree() const { return OnTriggerOutbuffFree_; }
  void SetOnTriggerOutbuffFree(TNotifyEvent Value);
  TNotifyEvent OnTriggerOutbuffUsed() const { return OnTriggerOutbuffUsed_; }
  void SetOnTriggerOutbuffUsed(TNotifyEvent Value);
  TNotifyEvent OnTriggerOutSent() const { return OnTriggerOutSent_; }
  void SetOnTriggerOutSent(TNotifyEvent Value);

  // Fired after the port users are told.
  TNotifyEvent OnPortOpen;
  TNotifyEvent OnPortClose;
  TWaitCharEvent OnWaitChar;

  // ---- Component state ----
  bool ForceApply = false;
  TOpenState OpenState = osClosed;
  bool ReopenPending = false;
  bool OpenAtLoad = false;
  // Owned by the list; a notification under way keeps weak copies, so that a user
  // detached meanwhile is never taken for one registered since.
  std::vector<std::shared_ptr<PortUserRecord>> PortUsers;
  bool RestoreTriggers = false;
  TTriggerSnapshot SavedTriggers;
  HWND NotifyWindow = 0;
  TDispatcherFactory DispatcherFactory;
  // Written only by the terminal: the first terminal bound to this port.
  TAdCustomTerminal* PrimaryTerminal = nullptr;
  // Owned while the port is open or closing.
  TApdBaseDispatcher* Dispatcher = nullptr;

  // The hidden window's procedure.
  static LRESULT NotifyWindowProc(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam);

 private:
  // Sends the four line settings to an open port.
  void ApplyLineSettings();
  // Trace and log commands of the state machines.
  void BeginTraceBuffer(DWORD Size);
  void WriteTraceFile(const String& Name, bool Hex);
  void AppendTraceFile(const String& Name, bool Hex, TTraceLogState NewState);
  void EmptyTraceBuffer();
  void EndTraceBuffer();
  void ResumeTraceBuffer();
  void PauseTraceBuffer();
  void BeginLogBuffer(DWORD Size);
  void WriteLogFile(const String& Name, bool Hex);
  void AppendLogFile(const String& Name, bool Hex, TTraceLogState NewState);
  void EmptyLogBuffer();
  void EndLogBuffer();
  void ResumeLogBuffer();
  void PauseLogBuffer();
  // The dispatcher for a trace or log command: none while the port is closing.
  TApdBaseDispatcher* CommandDispatcher();
  // The dispatcher for an operation: none while closing (the operation then does
  // nothing) or while loading.
  TApdBaseDispatcher* OperationDispatcher();
  bool Loading() const;
  bool Designing() const;
  bool AnyTriggerEventAssigned() const;

  // The open sequence from step 4 on, undone on failure.
  void OpenDispatcher();
  // Frees the dispatcher of a close: the window goes, the dispatcher goes, closed.
  void FinishTeardown();
  // The deferred close, on PortClosingMessage.
  void DeferredTeardown(LPARAM lParam);
  void PostTeardown(LPARAM lParam);
  // Opens once more when an open was asked for while a close was under way; an
  // error is shown, not raised, since the caller asked for a close.
  void RunPendingReopen();
  void DropSavedTrigger(WORD Handle);
  // Tells the users as they are when the notification starts, last registered first;
  // False once a user has destroyed the component.
  bool TellUsers(const std::function<void(const PortUserRecord&)>& Tell);
  void HandleWindowMessage(UINT Msg, WPARAM wParam, LPARAM lParam);
  // The destructor cannot free a dispatcher whose thread waits for our event to
  // return, or under a close or wait of its own: the window finishes it instead.
  void HandOverDispatcher();
  static void FinishHandedOver(HWND Window, TApdBaseDispatcher* Disp, LPARAM lParam);

  TDeviceLayer DeviceLayer_ = dlWin32;
  TDeviceLayers SupportedLayers_ = DeviceLayerBit(dlWin32);
  WORD ComNumber_ = 0;
  int32_t Baud_ = 19200;
  TParity Parity_ = pNone;
  WORD DataBits_ = 8;
  WORD StopBits_ = 1;
  WORD InSize_ = 4096;
  WORD OutSize_ = 4096;
  bool Open_ = false;
  bool PromptForPort_ = true;
  bool AutoOpen_ = true;
  WORD CommNotificationLevel_ = 10;
  WORD TapiHandle_ = 0;
  TTapiMode TapiMode_ = tmAuto;
  bool RS485Mode_ = false;
  BYTE ThreadBoost_ = 0;
  bool DTR_ = true;
  bool RTS_ = true;
  WORD BufferFull_ = 0;
  WORD BufferResume_ = 0;
  THWFlowOptionSet HWFlowOptions_ = 0;
  TSWFlowOptions SWFlowOptions_ = swfNone;
  char XOnChar_ = 17;
  char XOffChar_ = 19;
  TTraceLogState Tracing_ = tlOff;
  DWORD TraceSize_ = 10000;
  String TraceName_ = "ZIVA.TRC";
  bool TraceHex_ = true;
  bool TraceAllHex_ = false;
  TTraceLogState Logging_ = tlOff;
  DWORD LogSize_ = 10000;
  String LogName_ = "ZIVA.LOG";
  bool LogHex_ = true;
  bool LogAllHex_ = false;
  bool UseMSRShadow_ = true;
  bool UseEventWord_ = true;
  WORD TriggerLength_ = 1;

  TPortTriggerEvent OnTrigger_;
  TTriggerAvailEvent OnTriggerAvail_;
  TTriggerDataEvent OnTriggerData_;
  TTriggerStatusEvent OnTriggerStatus_;
  TTriggerTimerEvent OnTriggerTimer_;
  TTriggerLineErrorEvent OnTriggerLineError_;
  TNotifyEvent OnTriggerModemStatus_;
  TNotifyEvent OnTriggerOutbuffFree_;
  TNotifyEvent OnTriggerOutbuffUsed_;
  TNotifyEvent OnTriggerOutSent_;

  // The dispatcher's own close still has to run, in the deferred teardown.
  bool DeviceClosePostponed_ = false;
  // True once the component is gone.
  std::shared_ptr<bool> Gone_ = std::make_shared<bool>(false);
  // Code that runs what may destroy the port (an event, a wait that serves messages)
  // takes one first and looks before it goes on: it keeps the flag past the port.
  class DestroyedGuard {
   public:
    explicit DestroyedGuard(const TApdCustomComPort& port) : gone_(port.Gone_) {}
    bool Destroyed() const { return *gone_; }

   private:
    std::shared_ptr<const bool> gone_;
  };
};

// The published component, as stored forms create it.
class TApdComPort : public TApdCustomComPort {
 public:
  explicit TApdComPort(TComponent* AOwner);
  ~TApdComPort() override;
  // Stored with forms; the platform's component has no Tag of its own.
  int Tag = 0;
};

// The first port owned, directly or through owned components (depth first), by Owner.
TApdCustomComPort* FindPortOnOwner(TComponent* Owner);

// Makes TApdComPort loadable from stored forms; idempotent. Done at start-up too.
void RegisterComPortClasses();
