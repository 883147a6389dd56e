// The dispatcher object, opening and closing, the line settings, DTR and RTS.
#include "port/ApdBaseDispatcher.h"

#include "platform/win32/Handles.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Messages.h"
#include "port/DispatcherList.h"

namespace {

constexpr int BadArgument = -1002;
// What the device layer answers for a device that is not open (any more).
constexpr int DeviceNotOpen = -2007;
constexpr int OutOfMemory = -8;

// The negated platform error of a failed call; never 0, so a failure is never
// reported as success even when the layer left no error behind.
int NegatedLastError(int fallback) {
  const DWORD code = GetLastError();
  return code != 0 ? -static_cast<int>(code) : (fallback < 0 ? fallback : -1);
}

// How long the drain waits between looks at the output ring.
constexpr DWORD DrainPollMilliseconds = 2;
constexpr int DrainPollLimit = 5000;

}  // namespace

TApdBaseDispatcher::TApdBaseDispatcher(TApdCustomComPort* Owner) : Owner(Owner) { Construct(); }

TApdBaseDispatcher::TApdBaseDispatcher(TApdCustomComPort* Owner, HANDLE InitialHandle)
    : Owner(Owner), ComHandle(InitialHandle) {
  Construct();
}

void TApdBaseDispatcher::Construct() {
  {
    TDispatcherListLock lock;
    DispatcherHandle = -1;
    DispatcherHandle = AddToDispatcherList(this);
  }
  InitializeCriticalSection(&DispSection);
  InitializeCriticalSection(&OutSection);
  InitializeCriticalSection(&InSection);
  TriggerCounter = 1;
  InputQueue = std::make_unique<TIOQueue>();
  LogQueue = std::make_unique<TIOQueue>();
}

void TApdBaseDispatcher::PrepareDestroy() {
  if (destroyPrepared_) return;
  destroyPrepared_ = true;
  if (ClosePending)
    DonePort();
  else
    ClosePort();
  while (LiveThreads > 0) {
    // Serve the queue so the workers' sends and error boxes go through; wait briefly
    // when it is empty rather than spin, and while a quit is pending, which
    // ProcessOneMessage posts again every time.
    const DWORD served = ProcessOneMessage();
    if (served == 0 || LOWORD(served) == WM_QUIT)
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

TApdBaseDispatcher::~TApdBaseDispatcher() {
  {
    TDispatcherListLock lock;
    if (DispatcherListItem(DispatcherHandle) == this) RemoveFromDispatcherList(DispatcherHandle);
  }
  TimerTriggerList.clear();
  DataTriggerList.clear();
  StatusTriggerList.clear();
  WindowHandlerList.clear();
  ProcHandlerList.clear();
  EventHandlerList.clear();
  ReleaseThreadEvents();
  DeleteCriticalSection(&DispSection);
  DeleteCriticalSection(&OutSection);
  DeleteCriticalSection(&InSection);
  InputQueue.reset();
  LogQueue.reset();
}

DWORD TApdBaseDispatcher::InQueueUsed() { return 0; }

void TApdBaseDispatcher::ReleaseThreadEvents() {
  for (HANDLE* ev : {&ReadyEvent, &OutputEvent, &OutFlushEvent}) {
    if (*ev != INVALID_HANDLE_VALUE) {
      CloseHandle(*ev);
      *ev = INVALID_HANDLE_VALUE;
    }
  }
}

int TApdBaseDispatcher::OpenPort(const String& Name, int Baud, BYTE Parity, BYTE DataBits,
                                 BYTE StopBits, DWORD InSize, DWORD OutSize, BYTE Options) {
  RingSeen = false;
  DispatchRing.reset();
  OutRing.reset();
  Dispatching = false;
  RemovalPending = false;

  ReadyEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  OutputEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  OutFlushEvent = CreateEvent(nullptr, FALSE, FALSE, nullptr);

  // A failed open leaves nothing behind: no handle, no rings and none of the events
  // above (the close releases events only when threads were started).
  auto fail = [this](int code) {
    ClosePort();
    ReleaseThreadEvents();
    return code;
  };

  const HANDLE h = OpenCom(Name, InSize, OutSize);
  if (h < 0) {
    const int code = h == OutOfMemory ? OutOfMemory : NegatedLastError(h);
    ComHandle = INVALID_HANDLE_VALUE;
    return fail(code);
  }
  ComHandle = h;

  if (const int r = SetBufferSizes(InSize, OutSize); r != 0) return fail(r);

  DispatchRing.reset(new BYTE[DispatchBufferSize]());
  OutRing.reset(new BYTE[OutSize]());
  OutHead = 0;
  OutTail = 0;
  OutRingFull = false;
  this->InSize = InSize;
  this->OutSize = OutSize;
  LineErrors = 0;
  OutputSent = false;
  ClosePending = false;
  RingFull = false;
  Taken = 0;
  RS485Active = false;
  UartBase = 0;

  GetComState(ComDCB);

  if (Options & ooDTRHandshake) {
    DTRHandshake = true;
  } else {
    DTRHandshake = false;
    SetDTR((Options & ooDTROn) ? 1 : 0);
  }
  if (Options & ooRTSHandshake) {
    RTSHandshake = true;
  } else {
    RTSHandshake = false;
    SetRTS((Options & ooRTSOn) ? 1 : 0);
  }

  DataScanPos = 0;
  ClearTriggers();
  RingHead = 0;
  RingTail = 0;
  AvailNotifyPos = 0;
  ResetStatusHits();
  InAvailDispatch = false;
  ModemShadow = 0;
  GetModemStatus(0xF0);

  LineBaud = 115200;
  if (const int r = SetLine(Baud, Parity, DataBits, StopBits); r != 0) return fail(r);

  RefreshLineErrors();

  TracingOn = false;
  TraceBuffer.reset();
  TraceIndex = 0;
  TraceCapacity = 0;
  TraceWrapped = false;
  LoggingOn = false;
  LogLimit = 0;
  LogTimeBase = MillisecondClock();

  StartDispatcher();
  return 0;
}

void TApdBaseDispatcher::ClosePort() {
  if (WaitsInProgress > 0) {
    // Asked for by a send served inside a drain or a flush: the close would free what
    // the wait still uses.
    CloseAfterWait = true;
    return;
  }
  if (ComHandle >= 0) {
    FlushOutBuffer();
    FlushInBuffer();
    StopThreads();
  }
  {
    // Under the lock that the dispatch takes to end, so a dispatch ending right now
    // either sees the flag or has already ended.
    TSectionLock lock(DispSection);
    if (Dispatching) {
      ClosePending = true;
      return;
    }
  }
  DonePort();
}

void TApdBaseDispatcher::DonePort() {
  DoneOnDispatcherExit = false;
  if (ThreadsStarted) StopDispatcher();
  // Under the sections the rings' users hold.
  TSectionLock lock(DispSection);
  TSectionLock inLock(InSection);
  TSectionLock outLock(OutSection);
  ReleaseRings();
}

void TApdBaseDispatcher::ReleaseRings() {
  OutRing.reset();
  DispatchRing.reset();
  // A freed ring holds nothing: no count may still read as waiting output or input.
  OutHead = OutTail = 0;
  OutRingFull = false;
  RingHead = RingTail = 0;
  RingFull = false;
  Taken = MaxTaken = 0;
}

bool TApdBaseDispatcher::CloseUnderWay() {
  TSectionLock lock(DispSection);
  return WaitsInProgress > 0 || CloseAfterWait || Stopping;
}

TApdBaseDispatcher::TWaitScope::~TWaitScope() {
  if (--d_.WaitsInProgress == 0 && d_.CloseAfterWait.exchange(false)) d_.ClosePort();
}

int TApdBaseDispatcher::SetBufferSizes(DWORD InSize, DWORD OutSize) {
  if (!SetupCom(InSize, OutSize)) return NegatedLastError(-1);
  return 0;
}

int TApdBaseDispatcher::SetLine(int Baud, BYTE Parity, BYTE DataBits, BYTE StopBits) {
  DWORD newBaud;
  BYTE newParity, newSize, newStop;
  DWORD newFlags;
  {
    TSectionLock lock(DispSection);
    GetComState(ComDCB);
    newFlags = (ComDCB.Flags | DCB_fBinary | DCB_fTXContinueOnXoff) &
               ~(DCB_fParity | DCB_fDsrSensitivity | DCB_fNull);
    if (StopBits != 3) {
      if (StopBits == 0) StopBits = 1;
      if (StopBits > 2) StopBits = 2;
    }
    newBaud = Baud == 0 ? ComDCB.BaudRate : static_cast<DWORD>(Baud);
    newParity = Parity == 5 ? ComDCB.Parity : Parity;
    newStop = ComDCB.StopBits;
    if (DataBits == 9) {
      newSize = ComDCB.ByteSize;
    } else {
      newSize = DataBits;
      if (DataBits == 5) newStop = 1;
    }
    if (StopBits != 3) {
      newStop = StopBits == 1 ? 0 : 2;
      // Five data bits go with one and a half stop bits, not two.
      if (newSize == 5) newStop = 1;
    }
    if (newBaud == ComDCB.BaudRate && newParity == ComDCB.Parity && newSize == ComDCB.ByteSize &&
        newStop == ComDCB.StopBits && newFlags == ComDCB.Flags)
      return 0;
  }
  DrainBeforeChange();
  TSectionLock lock(DispSection);
  GetComState(ComDCB);
  ComDCB.BaudRate = newBaud;
  ComDCB.Parity = newParity;
  ComDCB.ByteSize = newSize;
  ComDCB.StopBits = newStop;
  ComDCB.Flags = newFlags;
  return SetComStateWithLines(ComDCB);
}

void TApdBaseDispatcher::DrainBeforeChange() {
  // A device that is gone (after a worker error) has nothing to drain: the change
  // fails at once.
  if (ComHandle <= 0) return;
  TWaitScope wait(*this);
  for (int i = 0; i < DrainPollLimit && OutBuffUsed() > 0; ++i) {
    // Sends to this thread (a data-available message, a worker's box) are served
    // between the polls, so nothing that arrives meanwhile is lost; posted messages wait.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, 0);
    Sleep(DrainPollMilliseconds);
  }
  if (ComHandle <= 0) return;
  GetComState(ComDCB);
  const DWORD baud = BaudFromCBR(LineBaud);
  // A device that reports no line speed gives nothing to compute a character time
  // from; the ring has drained, so the change goes ahead at once.
  if (baud == 0) return;
  DWORD bits = DWORD(ComDCB.ByteSize) + 2;
  if (ComDCB.Parity != 0) ++bits;
  if (ComDCB.StopBits != 0) ++bits;
  // Two character times in units of 0.1 microseconds, as 32-bit arithmetic.
  DWORD t = (10000000u / baud) * bits * 18u;
  if (t < 10000) t *= 2;
  Sleep(t / 10000 + (t % 10000 != 0 ? 1 : 0));
}

int TApdBaseDispatcher::SetComStateWithLines(DCB& Dcb) {
  if (!DTRHandshake) Dcb.Flags = (Dcb.Flags & ~DCB_fDtrControlMask) | (DTRLevel != 0 ? 0x10 : 0);
  if (!RTSHandshake) Dcb.Flags = (Dcb.Flags & ~DCB_fRtsControlMask) | (RTSLevel != 0 ? 0x1000 : 0);
  const int result = SetComState(Dcb);
  LineBaud = Dcb.BaudRate;
  SetDTR(DTRLevel);
  if (!RS485Active) SetRTS(RTSLevel);
  return result;
}

void TApdBaseDispatcher::GetLine(int& Baud, WORD& Parity, BYTE& DataBits, BYTE& StopBits) {
  TSectionLock lock(DispSection);
  GetComState(ComDCB);
  Baud = static_cast<int>(BaudFromCBR(ComDCB.BaudRate));
  Parity = ComDCB.Parity;
  DataBits = ComDCB.ByteSize;
  StopBits = ComDCB.StopBits == 0 ? 1 : 2;
}

int TApdBaseDispatcher::SetDTR(BYTE Level) {
  if (DTRHandshake) return 1;
  const int r = EscapeComFunction(Level == 1 ? SETDTR : CLRDTR);
  DTRLevel = Level;
  if (r == DeviceNotOpen) return r;
  return r < 0 ? BadArgument : r;
}

int TApdBaseDispatcher::SetRTS(BYTE Level) {
  if (RTSHandshake) return 1;
  const int r = EscapeComFunction(Level == 1 ? SETRTS : CLRRTS);
  RTSLevel = Level;
  if (r == DeviceNotOpen) return r;
  return r < 0 ? BadArgument : r;
}

DWORD BaudFromCBR(DWORD Value) {
  static constexpr DWORD rates[] = {110,   300,   600, 1200, 2400, 4800, 9600, 14400,
                                    19200, 0,     0,   38400, 0,   0,    0,    56000,
                                    0,     0,     0,   128000, 0,  0,    0,    256000};
  if (Value == 0xFEFF) return 115200;
  if (Value >= 0xFF10 && Value <= 0xFF27) {
    const DWORD rate = rates[Value - 0xFF10];
    return rate != 0 ? rate : Value;
  }
  return Value;
}
