#pragma once
// The dispatcher: one object per open serial device. It owns the device handle,
// the line settings, the dispatch ring of received bytes and the output ring, the
// trigger and handler lists, the modem and line status shadows, the trace and the
// dispatch log. The base logic is written against twenty virtual operations that
// a device layer supplies.
//
// Its operations are spread over several files by subject:
//   ApdBaseDispatcher.cpp          object, open and close, line settings, DTR and RTS
//   ApdBaseDispatcherRings.cpp     dispatch ring, output ring and block I/O
//   ApdBaseDispatcherModem.cpp     modem status, line errors, flow control, RS-485
//   ApdBaseDispatcherTriggers.cpp  triggers, handlers and the dispatch of one message
//   ApdBaseDispatcherPass.cpp      the dispatcher pass and the trigger checks
//   ApdBaseDispatcherTrace.cpp     trace buffer and trace file
//   ApdBaseDispatcherLog.cpp       dispatch log and log file
//   ApdBaseDispatcherThreads.cpp   worker start and end, their errors, thread boost
// The worker threads themselves and the device layer are in ApdDispatcherThread,
// ApdWin32Threads and ApdWin32Dispatcher.
//
// Locks: DispSection (settings, device state, status shadows, triggers, handlers,
// trace), OutSection (output ring, LastComStat), InSection (dispatch ring). DispSection
// is always taken first; InSection may enclose OutSection, never the reverse; an I/O
// queue's own lock is taken inside a section, never the reverse. No section is held
// while trigger handlers run.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"
#include "platform/win32/Comm.h"
#include "platform/win32/Sync.h"
#include "platform/win32/WinTypes.h"
#include "port/IOQueue.h"
#include "port/OoMisc.h"

class TApdCustomComPort;

// Size of the dispatch ring.
constexpr DWORD DispatchBufferSize = 8192;

// Trigger messages.
constexpr UINT TriggerAvailMessage = 0x7E01;
constexpr UINT TriggerDataMessage = 0x7E02;
constexpr UINT TriggerTimerMessage = 0x7E03;
constexpr UINT TriggerStatusMessage = 0x7E04;
// Posted to the trigger windows once a worker error has been reported: the device is
// lost, and the port closes itself on the main thread. lParam carries the dispatcher's
// handle in its high word.
constexpr UINT WorkerFailedMessage = 0x7E0B;

// Modem status bits as GetModemStatus gives them: a line's state in the high nibble;
// the low nibble holds the change bits (CTS 1, DSR 2, DCD 8) and a ring seen (4).
constexpr BYTE ModemCtsBit = 0x10;
constexpr BYTE ModemDsrBit = 0x20;
constexpr BYTE ModemRingBit = 0x04;
constexpr BYTE ModemDcdBit = 0x80;

// OpenPort options.
constexpr BYTE ooDTROn = 0x01;
constexpr BYTE ooRTSOn = 0x02;
constexpr BYTE ooDTRHandshake = 0x10;
constexpr BYTE ooRTSHandshake = 0x20;

// An event trigger handler: (Msg, TriggerHandle, lParam), identified by object and method.
using TTriggerEvent = TMethodPtr<DWORD, DWORD, LONG>;
using TTriggerProc = void (*)(DWORD Msg, DWORD TriggerHandle, LONG Data);

struct TimerTrigger {
  DWORD Handle = 0;
  TickTimer Timer;
  DWORD Ticks = 0;  // the period last given
  bool Active = false;
};

struct StatusTrigger {
  DWORD Handle = 0;  // includes the kind in its low three bits
  DWORD Kind = 0;    // 0..5
  WORD Data = 0;
  bool Active = false;
  bool Hit = false;  // fired in the current pass
};

struct DataTrigger {
  DWORD Handle = 0;
  DWORD Length = 0;                 // pattern length
  std::vector<DWORD> MatchState;    // one partial-match position per pattern byte
  bool Matched = false;
  bool IgnoreCase = false;
  std::string Pattern;
};

struct WindowHandler {
  HWND Window = 0;
  bool Deleted = false;
};

struct ProcHandler {
  TTriggerProc Proc = nullptr;
  bool Deleted = false;
};

struct EventHandler {
  TTriggerEvent Handler;
  bool Deleted = false;
  bool Synced = false;
};

// The port's copy of a dispatcher's triggers across a close and reopen.
struct TTriggerSnapshot {
  DWORD AvailThreshold = 0;
  std::optional<std::vector<TimerTrigger>> TimerList;
  std::optional<std::vector<DataTrigger>> DataList;
  std::optional<std::vector<StatusTrigger>> StatusList;
};

// One recorded byte of the trace: 'R' received, 'T' transmitted, else a special source.
struct TraceEntry {
  char Source = 0;
  BYTE Value = 0;
};

class TApdBaseDispatcher : public TObject {
 public:
  explicit TApdBaseDispatcher(TApdCustomComPort* Owner);
  // A device layer's destructor must call PrepareDestroy first: the close it runs
  // needs the layer's operations, which are gone once this destructor runs.
  ~TApdBaseDispatcher() override;
  TApdBaseDispatcher(const TApdBaseDispatcher&) = delete;
  TApdBaseDispatcher& operator=(const TApdBaseDispatcher&) = delete;

  // ---- The virtual operations, in slot order ----
  // Line function 3 raise RTS, 4 lower RTS, 5 raise DTR, 6 lower DTR; negative on failure.
  virtual int EscapeComFunction(int Func) = 0;
  // 0: output ring and driver output; 1: driver input and the unread input buffers.
  virtual int FlushCom(int Queue) = 0;
  // The device's line-error bits; fills Stat, whose cbOutQue is the output ring's count.
  virtual int GetComError(COMSTAT& Stat) = 0;
  virtual int ComReadFailed(int Code) = 0;
  virtual int GetComState(DCB& Dcb) = 0;
  // Up to Len bytes of InputQueue, in order, stopping at a queued comm-event mask.
  virtual int ReadCom(BYTE* Buffer, int Len) = 0;
  virtual int SetComState(DCB& Dcb) = 0;
  // Appends Len bytes to the output ring (the caller made the room) and wakes the writer.
  virtual int WriteCom(const BYTE* Buffer, int Len) = 0;
  virtual bool QueryDevice(DWORD& Value) = 0;
  virtual bool SetupCom(DWORD InSize, DWORD OutSize) = 0;
  virtual void DonePort();
  virtual void StartDispatcher() = 0;
  virtual void StopDispatcher() = 0;
  virtual DWORD OutRingUsed() = 0;
  // The output ring's arithmetic, for the device layers: the bytes waiting (takes
  // OutSection), and a copy of Len bytes in at OutHead, wrapping (OutSection held and
  // the room made by the caller).
  DWORD OutRingCount();
  void CopyIntoOutRing(const BYTE* Buffer, DWORD Len);
  virtual DWORD InQueueUsed();
  virtual HANDLE OpenCom(const String& Name, DWORD InSize, DWORD OutSize) = 0;
  virtual int StopThreads() = 0;
  virtual int Yield() = 0;
  virtual void SetThreadBoost(BYTE Boost);
  virtual void UpdateHandlerFlags(BYTE Kind);

  // ---- Object, open and close, line settings ----
  // Closes the port (or finishes a deferred close) and waits, serving messages, until
  // no worker thread runs. Runs once; later calls do nothing.
  void PrepareDestroy();
  int OpenPort(const String& Name, int Baud, BYTE Parity, BYTE DataBits, BYTE StopBits,
               DWORD InSize, DWORD OutSize, BYTE Options);
  void ClosePort();
  int SetBufferSizes(DWORD InSize, DWORD OutSize);
  // 0 Baud, 5 Parity, 9 DataBits and 3 StopBits keep the current value.
  int SetLine(int Baud, BYTE Parity, BYTE DataBits, BYTE StopBits);
  void GetLine(int& Baud, WORD& Parity, BYTE& DataBits, BYTE& StopBits);
  // Only 1 raises the line; 1 without effect while the line belongs to the handshake.
  int SetDTR(BYTE Level);
  int SetRTS(BYTE Level);
  // Waits for the output ring to empty and for the last character to leave the device.
  void DrainBeforeChange();
  // A close or a wait of this dispatcher is on the stack (it serves messages meanwhile
  // and uses the dispatcher when it ends): nothing may free it now.
  bool CloseUnderWay();
  // Writes a device state with DTR and RTS as last asked for, then puts the lines back.
  int SetComStateWithLines(DCB& Dcb);
  // Closes the events OpenPort created that are still open and marks them none.
  void ReleaseThreadEvents();
  // Frees both rings and empties their counts; InSection and OutSection are held.
  void ReleaseRings();
  // Marks a wait of the calling thread (the drain, the output flush) for its scope: it
  // serves sends meanwhile, and a close asked for by one of them runs when the last
  // such wait ends, so nothing is freed under the wait.
  class TWaitScope {
   public:
    explicit TWaitScope(TApdBaseDispatcher& d) : d_(d) { ++d_.WaitsInProgress; }
    ~TWaitScope();
    TWaitScope(const TWaitScope&) = delete;
    TWaitScope& operator=(const TWaitScope&) = delete;

   private:
    TApdBaseDispatcher& d_;
  };

  // ---- Dispatch ring, output ring and block I/O ----
  bool ReadIntoDispatchBuffer();
  int CopyFromRing(BYTE* Dest, DWORD Offset, DWORD& Pos, DWORD Len);
  // All or nothing: Len, or -3007 when fewer bytes are unread.
  int GetBlock(BYTE* Dest, DWORD Len);
  DWORD InBuffUsed();
  int FlushInBuffer();
  // All or nothing: 0, -3004, -3006 or -3010.
  int PutBlock(const void* Data, DWORD Len);
  int PutChar(BYTE C);
  DWORD OutBuffUsed();
  DWORD OutBuffFree();
  int FlushOutBuffer();

  // ---- Modem status, line errors and flow control ----
  BYTE GetModemStatus(BYTE Mask);
  BYTE UpdateModemDeltas();
  BYTE RefreshModemStatus();
  bool CheckCTS();
  bool CheckDSR();
  bool CheckDCD();
  bool CheckRingEvent();
  void RefreshLineErrors();
  WORD GetLineError();
  bool CheckLineBreak();
  int SetHWFlowOptions(DWORD BufferFull, DWORD BufferResume, DWORD Options);
  int SetSWFlowOptions(DWORD BufferFull, DWORD BufferResume, DWORD Options);
  int ClearSWFlowOptions();
  int SetFlowChars(BYTE XOnChar, BYTE XOffChar);
  int GetFlowOptions(DWORD& HWOptions, DWORD& SWOptions, BYTE& XOnChar, BYTE& XOffChar);
  void SetEventFlagBits(DWORD Bits);
  void ClearEventFlagBits(DWORD Bits);
  void SetRS485Mode(bool On);

  // ---- Triggers and handler dispatch ----
  void SetAvailTriggerLength(DWORD Length);
  int AddTimerTrigger();
  int AddStatusTrigger(DWORD Kind);
  int RemoveTrigger(DWORD Handle);
  int SetTimerTrigger(DWORD Handle, DWORD Ticks, bool Activate);
  int SetStatusTrigger(DWORD Handle, DWORD Value, bool Activate);
  // Record points at a TimerTrigger (ListKind 2), DataTrigger (3) or StatusTrigger (4).
  int FindTrigger(DWORD Handle, bool Delete, void*& Record, BYTE& ListKind);
  DWORD AllocTriggerHandle();
  void ClearTriggers();
  void ResetStatusHits();
  void ResetDataTriggers();
  DWORD StatusTriggerKind(DWORD Handle) const;
  void SaveTriggerSnapshot(TTriggerSnapshot& Snapshot);
  void RestoreTriggerSnapshot(const TTriggerSnapshot& Snapshot);
  void RegisterWndTriggerHandler(HWND Window);
  void DeregisterWndTriggerHandler(HWND Window);
  void RegisterEventTriggerHandler(TTriggerEvent Handler);
  void DeregisterEventTriggerHandler(TTriggerEvent Handler);
  bool DispatchTrigger(DWORD Msg, DWORD Trigger, LONG Data);

  // ---- The dispatcher pass ----
  void ProcessInput();
  void ProcessTimers();
  bool CheckStatusTriggers();
  bool CheckAvailAndDataTriggers();
  bool CheckTimerTriggers();

  // ---- Worker thread bookkeeping ----
  void ThreadStarted();
  void ThreadGone(TThread* Thread);
  // The registered trigger windows.
  std::vector<HWND> TriggerWindows();

  // ---- Trace ----
  int InitTracing(DWORD Entries);
  int ClearTracing();
  void AbortTracing();
  void StartTracing();
  void StopTracing();
  void AddTraceEntry(char Source, BYTE Value);
  int DumpTrace(const String& FileName, bool InHex, bool AllHex);
  int AppendTrace(const String& FileName, bool InHex, bool AllHex);

  // ---- Dispatch log ----
  void InitDispatchLog(DWORD Limit);
  void ClearDispatchLog();
  void AbortDispatchLog();
  void StartDispatchLog();
  void StopDispatchLog();
  void AddDispatchEntry(BYTE Kind, WORD SubKind, DWORD OtherData, const void* Data, DWORD Len);
  int DumpDispatchLog(const String& FileName, bool InHex, bool AllHex);
  int AppendDispatchLog(const String& FileName, bool InHex, bool AllHex);
  DWORD LogTime();
  String LogKindText(BYTE Kind);
  String LogSubKindText(WORD SubKind);
  String LogTimeText(DWORD Milliseconds);
  String OSVersionText();

  // ---- State, in declaration order ----
  // Flags that threads poll without a lock are atomic.
  // Cleared, under DispSection, when the port is destroyed before this dispatcher can
  // be freed: the port's window then finishes it (HandedOver).
  std::atomic<TApdCustomComPort*> Owner{nullptr};
  std::atomic<bool> HandedOver{false};
  // Trigger messages that the port's window handles right now (main thread only): the
  // dispatcher thread waits in its send until they return, so the close must not wait
  // for it, and nothing may free the dispatcher under them.
  int32_t PortEventsRunning = 0;
  int32_t DispatcherHandle = -1;
  std::atomic<HANDLE> ComHandle{0};
  std::atomic<DWORD> LineErrors{0};  // or-ed and cleared from several threads
  DWORD InSize = 0;
  DWORD OutSize = 0;
  DWORD ModemShadow = 0;
  COMSTAT LastComStat{};
  DCB ComDCB{};
  DWORD LineBaud = 0;
  DWORD EventFlags = 0;
  BYTE DTRLevel = 0;
  bool DTRHandshake = false;
  // The RS-485 fields and RTSLevel are read by the write thread without DispSection.
  std::atomic<BYTE> RTSLevel{0};
  bool RTSHandshake = false;
  std::atomic<bool> RS485Active{false};
  std::atomic<WORD> UartBase{0};
  std::atomic<bool> PortHandlerPresent{false};
  std::atomic<bool> ServiceNeeded{false};
  std::vector<std::unique_ptr<WindowHandler>> WindowHandlerList;
  std::vector<std::unique_ptr<ProcHandler>> ProcHandlerList;
  std::vector<std::unique_ptr<EventHandler>> EventHandlerList;
  std::vector<std::unique_ptr<TimerTrigger>> TimerTriggerList;
  std::vector<std::unique_ptr<DataTrigger>> DataTriggerList;
  std::vector<std::unique_ptr<StatusTrigger>> StatusTriggerList;
  DWORD DataScanPos = 0;
  DWORD AvailThreshold = 0;
  bool StatusHit = false;
  bool InAvailDispatch = false;
  DWORD Taken = 0;
  DWORD MaxTaken = 0;
  bool RingFull = false;
  DWORD AvailNotifyPos = 0;
  // Bytes arrived that brought RingHead back to AvailNotifyPos: still news to announce.
  bool AvailWrapped = false;
  // A trigger handler was registered since the last announcement: the unread bytes are
  // news to it, also when no more arrive (a full ring announced before it came).
  std::atomic<bool> AvailForNewHandler{false};
  std::atomic<bool> StopRequested{false};
  std::atomic<TThread*> ReadWorker{nullptr};
  std::atomic<TThread*> DispatchWorker{nullptr};
  std::atomic<TThread*> WriteWorker{nullptr};
  std::atomic<TThread*> StatusWorker{nullptr};
  BYTE ThreadBoost = 0;
  CRITICAL_SECTION DispSection{};
  CRITICAL_SECTION OutSection{};
  CRITICAL_SECTION InSection{};
  HANDLE ReadyEvent = INVALID_HANDLE_VALUE;
  HANDLE OutputEvent = INVALID_HANDLE_VALUE;
  HANDLE OutFlushEvent = INVALID_HANDLE_VALUE;
  // Set with StopRequested so that every worker's wait ends at once (manual reset).
  // The device layer creates it and keeps it from its constructor to its destructor.
  HANDLE StopEvent = INVALID_HANDLE_VALUE;
  // Raises StopRequested and wakes every worker.
  void RequestStop();
  // Lets the dispatcher thread run a pass now: something a pass checks changed on
  // another thread (a trigger armed, output taken from the ring, room in the ring).
  void WakeDispatcher();
  // Lets the next pass announce the unread bytes to a handler just registered.
  void AnnounceToNewHandler();
  // How long the dispatcher thread may wait for input: until the first armed timer
  // trigger or the asked-for look at the output counts is due, INFINITE with neither,
  // and never long while a test clock is set.
  DWORD DispatcherWaitTime();
  // By the platform's clock a pass is due: an armed timer trigger ran out, or the look
  // at the output counts asked for by a re-arm during a dispatch.
  bool PassDue();
  // The dispatcher thread starts a pass, which looks at every trigger.
  void BeginPass();
  // An output-count trigger was armed during a dispatch: the pass after the one under
  // way comes only after the pass's wait, so that a handler re-arming a trigger whose
  // count holds does not make it fire again at once, over and over.
  std::atomic<bool> OutputRecheckPending{false};
  DWORD OutputRecheckAt = 0;
  DWORD LastCommMask = 0;
  std::atomic<bool> RingSeen{false};
  std::unique_ptr<TIOQueue> InputQueue;
  std::unique_ptr<BYTE[]> OutRing;
  DWORD OutHead = 0;
  DWORD OutTail = 0;
  bool OutRingFull = false;
  std::unique_ptr<BYTE[]> DispatchRing;
  DWORD RingHead = 0;
  DWORD RingTail = 0;
  std::atomic<bool> Dispatching{false};
  bool RemovalPending = false;
  std::atomic<bool> ClosePending{false};
  std::atomic<int32_t> WaitsInProgress{0};
  std::atomic<bool> CloseAfterWait{false};
  std::atomic<bool> OutputSent{false};
  std::atomic<bool> TracingOn{false};
  std::unique_ptr<TraceEntry[]> TraceBuffer;
  DWORD TraceIndex = 0;
  DWORD TraceCapacity = 0;
  bool TraceWrapped = false;
  std::atomic<bool> LoggingOn{false};
  std::unique_ptr<TIOQueue> LogQueue;
  std::atomic<DWORD> LogLimit{0};
  DWORD LogTimeBase = 0;
  DWORD TriggerCounter = 0;
  std::atomic<bool> ThreadsStarted{false};
  std::atomic<bool> DoneOnDispatcherExit{false};
  std::atomic<int32_t> LiveThreads{0};
  bool Stopping = false;
  String LogDeviceName;

 protected:
  // For a device layer whose handle was opened elsewhere: ComHandle holds it from the start.
  TApdBaseDispatcher(TApdCustomComPort* Owner, HANDLE InitialHandle);

 private:
  void Construct();
  bool destroyPrepared_ = false;
};

// 0xFEFF and the index codes 0xFF10..0xFF27 of standard rates become rates; every
// other value is returned unchanged.
DWORD BaudFromCBR(DWORD Value);
// Unread bytes of a ring of DispatchBufferSize bytes.
DWORD RingCount(DWORD Head, DWORD Tail, bool Full);
// Line-event mask bits to line-error bits (overrun, parity, framing, break).
DWORD LineMaskToErrors(DWORD Mask);
void FreeTriggerSnapshot(TTriggerSnapshot& Snapshot);
bool MatchDataTrigger(std::vector<DWORD>& State, BYTE Byte, DWORD Length, bool IgnoreCase,
                      const std::string& Pattern);
BYTE ReadPortByte(WORD Address);

// Holds a critical section for a scope.
class TSectionLock {
 public:
  explicit TSectionLock(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~TSectionLock() { LeaveCriticalSection(&cs_); }
  TSectionLock(const TSectionLock&) = delete;
  TSectionLock& operator=(const TSectionLock&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};
