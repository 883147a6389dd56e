#include "port/support/TestDispatcher.h"

#include <algorithm>
#include <cstring>

#include "platform/win32/Handles.h"
#include "platform/win32/LastError.h"
#include "platform/win32/PlatformFamily.h"

BOOL TestCommDevice::GetCommModemStatus(DWORD* status) {
  *status = ModemStatus;
  return TRUE;
}

BOOL TestCommDevice::EscapeCommFunction(DWORD func) {
  // Only the UART base query succeeds, and only with a nonzero base. The base itself is the BOOL
  // result, so a base of 0x3F8 returns 0x3F8.
  if (func != platform::kEscapeGetUartBase || UartBase == 0) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  return static_cast<BOOL>(UartBase.load());
}

HANDLE RegisterTestCommDevice(const std::shared_ptr<TestCommDevice>& device) {
  return platform::RegisterHandle(device);
}

// With these defaults, GetComState before any SetComState yields 9600 baud, 8 data bits, binary
// mode.
TestDispatcher::TestDispatcher(TApdCustomComPort* owner) : TApdBaseDispatcher(owner) {
  Device.DCBlength = sizeof(DCB);
  Device.BaudRate = 9600;
  Device.ByteSize = 8;
  Device.Flags = DCB_fBinary;
}

TestDispatcher::~TestDispatcher() { PrepareDestroy(); }

int TestDispatcher::OpenDefault(DWORD outSize) {
  return OpenPort("\\\\.\\COM1", 9600, 0, 8, 1, 4096, outSize, ooDTROn | ooRTSOn);
}

void TestDispatcher::FeedInput(const std::string& bytes) {
  // The input is split into blocks of 256 bytes each. For example, 600 bytes become blocks with
  // Used set to 256, 256 and 88.
  for (size_t pos = 0; pos < bytes.size(); pos += 256) {
    const size_t n = std::min<size_t>(256, bytes.size() - pos);
    auto* block = new TDataBuffer(256);
    std::memcpy(block->Data.get(), bytes.data() + pos, n);
    block->Used = static_cast<int32_t>(n);
    InputQueue->Push(block);
  }
}

void TestDispatcher::FeedStatus(DWORD mask) {
  auto* status = new TStatusBuffer;
  status->Status = mask;
  InputQueue->Push(status);
}

std::string TestDispatcher::DrainOutput(size_t max) {
  TSectionLock lock(OutSection);
  std::string out;
  // Equal head and tail mean either an empty or a full ring, and OutRingFull tells the two apart.
  // Once one byte is taken the ring can no longer be full, so the flag is cleared.
  while (out.size() < max && (OutRingFull || OutHead != OutTail)) {
    out.push_back(static_cast<char>(OutRing[OutTail]));
    OutTail = (OutTail + 1) % OutSize;
    OutRingFull = false;
  }
  return out;
}

int TestDispatcher::EscapeComFunction(int Func) {
  if (EscapeResult < 0) return EscapeResult;
  LineFunctions.push_back(Func);
  return 0;
}

int TestDispatcher::FlushCom(int Queue) {
  // Slot 0 counts queue 0, the output flush. Slot 1 counts every other Queue value, which clears
  // the input.
  ++FlushCount[Queue == 0 ? 0 : 1];
  if (Queue == 0) {
    TSectionLock lock(OutSection);
    OutHead = OutTail = 0;
    OutRingFull = false;
  } else {
    InputQueue->Clear();
  }
  return 1;
}

int TestDispatcher::GetComError(COMSTAT& Stat) {
  Stat = COMSTAT{};
  Stat.cbOutQue = OutRingUsed();
  // The bits are cleared on reading, so each injected line error is reported once.
  const DWORD bits = PendingLineErrors;
  PendingLineErrors = 0;
  return static_cast<int>(bits);
}

int TestDispatcher::ComReadFailed(int) {
  ++ReadFailures;
  return 0;
}

int TestDispatcher::GetComState(DCB& Dcb) {
  Dcb = Device;
  return 0;
}

int TestDispatcher::ReadCom(BYTE* Buffer, int Len) {
  // The length is logged before the failure check, so failed reads are recorded too.
  ReadRequests.push_back(Len);
  if (ReadResult < 0) return ReadResult;
  return InputQueue->TakeData(Buffer, Len);
}

int TestDispatcher::SetComState(DCB& Dcb) {
  if (SetStateResult < 0) return SetStateResult;
  Device = Dcb;
  ++StateWrites;
  return 0;
}

int TestDispatcher::WriteCom(const BYTE* Buffer, int Len) {
  // A zero or negative WriteResult is returned as given and nothing enters the ring. Otherwise all
  // Len bytes are copied in.
  if (WriteResult <= 0) return WriteResult;
  TSectionLock lock(OutSection);
  CopyIntoOutRing(Buffer, static_cast<DWORD>(Len));
  return Len;
}

bool TestDispatcher::QueryDevice(DWORD& Value) {
  Value = 0;
  return true;
}

bool TestDispatcher::SetupCom(DWORD InSize, DWORD OutSize) {
  if (SetupError != 0) {
    SetLastError(SetupError);
    return false;
  }
  SetupInSize = InSize;
  SetupOutSize = OutSize;
  return true;
}

void TestDispatcher::StartDispatcher() {
  TSectionLock lock(DispSection);
  // The check and the flag are set under DispSection, so a second start throws and leaves the
  // state unchanged.
  if (ThreadsStarted) throw Exception("Dispatcher already started.");
  ThreadsStarted = true;
  StopRequested = false;
}

void TestDispatcher::StopDispatcher() {
  if (ThreadsStarted) StopThreads();
  ThreadsStarted = false;
  ReleaseThreadEvents();
}

DWORD TestDispatcher::OutRingUsed() { return OutRingCount(); }

DWORD TestDispatcher::InQueueUsed() { return InputQueue->HeadDataCount(); }

HANDLE TestDispatcher::OpenCom(const String&, DWORD, DWORD) {
  // The events are captured before any failure path, so a test sees them even when the open fails.
  EventsAtOpen[0] = ReadyEvent;
  EventsAtOpen[1] = OutputEvent;
  EventsAtOpen[2] = OutFlushEvent;
  if (OpenOutOfMemory) return -8;
  if (OpenError != 0) {
    SetLastError(OpenError);
    return INVALID_HANDLE_VALUE;
  }
  // A Comm set by the test before the open is kept and registered, not replaced.
  if (!Comm) Comm = std::make_shared<TestCommDevice>();
  ComHandle = RegisterTestCommDevice(Comm);
  return ComHandle;
}

int TestDispatcher::StopThreads() {
  StopRequested = true;
  if (ComHandle >= 0) {
    // If the close fails, -1 is returned and ComHandle is left as it was.
    if (!CloseHandle(ComHandle)) return -1;
    ComHandle = INVALID_HANDLE_VALUE;
  }
  return 0;
}

int TestDispatcher::Yield() { return 0; }

void TriggerRecorder::Handle(DWORD Msg, DWORD Trigger, LONG Data) {
  // UnreadBefore is taken before any read. Bytes stays empty unless GetBlock delivers all n bytes.
  Call call{Msg, Trigger, Data, Dispatcher.InBuffUsed(), {}};
  if (Msg == TriggerAvailMessage || Msg == TriggerDataMessage) {
    const DWORD n = Take == TakeAll ? call.UnreadBefore : Take;
    if (n > 0) {
      std::string buf(n, '\0');
      if (Dispatcher.GetBlock(reinterpret_cast<BYTE*>(buf.data()), n) == static_cast<int>(n))
        call.Bytes = buf;
    }
  }
  Calls.push_back(call);
  if (OnCall) OnCall(call);  // a copy: OnCall may reach this handler again
}

std::vector<DWORD> TriggerRecorder::Messages() const {
  std::vector<DWORD> out;
  for (const Call& c : Calls) out.push_back(c.Msg);
  return out;
}

std::vector<DispatchLogRecord> TakeDispatchLog(TApdBaseDispatcher& d) {
  std::vector<DispatchLogRecord> out;
  // Every buffer popped is deleted here. Non-log buffers are dropped without a record, so the log
  // queue ends empty.
  while (TIOBuffer* b = d.LogQueue->PopFirst()) {
    std::unique_ptr<TIOBuffer> owned(b);
    auto* e = dynamic_cast<TLogBuffer*>(b);
    if (e == nullptr) continue;
    out.push_back({e->Kind, e->SubKind, e->OtherData,
                   e->Size > 0 ? std::string(reinterpret_cast<char*>(e->Buffer.get()), e->Size)
                               : std::string()});
  }
  return out;
}
