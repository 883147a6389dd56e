#pragma once
// A device layer in memory: the dispatcher's virtual operations over a device state
// record, a log of line functions, driver input that a test fills and an output ring
// that a test drains. No threads: StartDispatcher only marks the threads as started.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Comm.h"
#include "port/ApdBaseDispatcher.h"

// A device of the handle table whose modem lines the test sets.
class TestCommDevice : public platform::CommDevice {
 public:
  BOOL GetCommModemStatus(DWORD* status) override;
  // Answers the UART base-address query with UartBase (0: the device has none).
  BOOL EscapeCommFunction(DWORD func) override;
  void OnClose() override { Closed = true; }
  std::atomic<DWORD> ModemStatus{0};
  std::atomic<DWORD> UartBase{0};
  std::atomic<bool> Closed{false};
};

// Registers a test device in the handle table.
HANDLE RegisterTestCommDevice(const std::shared_ptr<TestCommDevice>& device);

class TestDispatcher : public TApdBaseDispatcher {
 public:
  explicit TestDispatcher(TApdCustomComPort* owner = nullptr);
  ~TestDispatcher() override;

  // The device's state as SetComState left it; GetComState reads it.
  DCB Device{};
  int StateWrites = 0;
  // Every EscapeComFunction, in order.
  std::vector<int> LineFunctions;
  // Line-error bits the device reports at the next GetComError.
  DWORD PendingLineErrors = 0;
  // Lengths asked of ReadCom, in order.
  std::vector<int> ReadRequests;
  int ReadFailures = 0;
  int FlushCount[2] = {0, 0};
  DWORD SetupInSize = 0, SetupOutSize = 0;

  // Failure injection.
  DWORD OpenError = 0;        // OpenCom fails with this platform error
  bool OpenOutOfMemory = false;  // OpenCom returns -8
  DWORD SetupError = 0;       // SetupCom fails with this platform error
  int SetStateResult = 0;     // a negative value: SetComState fails with it
  int EscapeResult = 0;       // a negative value: EscapeComFunction fails with it
  int ReadResult = 0;         // a negative value: ReadCom fails with it
  int WriteResult = 1;        // 0 or negative: WriteCom reports it and writes nothing

  // The device behind ComHandle once OpenCom ran (a test may set it before the open).
  std::shared_ptr<TestCommDevice> Comm;
  // The thread events as they were when OpenCom ran.
  HANDLE EventsAtOpen[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};

  // Driver input: bytes in blocks of 256, as the read thread queues them, and comm-event masks.
  void FeedInput(const std::string& bytes);
  void FeedStatus(DWORD mask);
  // Takes up to max bytes out of the output ring, as the write thread would.
  std::string DrainOutput(size_t max = SIZE_MAX);
  // Opens with 9600 8N1, DTR and RTS on, queues of 4096 and 1024 bytes.
  int OpenDefault(DWORD outSize = 1024);

  int EscapeComFunction(int Func) override;
  int FlushCom(int Queue) override;
  int GetComError(COMSTAT& Stat) override;
  int ComReadFailed(int Code) override;
  int GetComState(DCB& Dcb) override;
  int ReadCom(BYTE* Buffer, int Len) override;
  int SetComState(DCB& Dcb) override;
  int WriteCom(const BYTE* Buffer, int Len) override;
  bool QueryDevice(DWORD& Value) override;
  bool SetupCom(DWORD InSize, DWORD OutSize) override;
  void StartDispatcher() override;
  void StopDispatcher() override;
  DWORD OutRingUsed() override;
  DWORD InQueueUsed() override;
  HANDLE OpenCom(const String& Name, DWORD InSize, DWORD OutSize) override;
  int StopThreads() override;
  int Yield() override;
};

// A trigger event handler that records every call. For data-available and data
// messages it first reads Take bytes (TakeAll: every unread byte) with GetBlock;
// OnCall then runs with the record of the call.
class TriggerRecorder : public TObject {
 public:
  static constexpr DWORD TakeAll = 0xFFFFFFFF;
  struct Call {
    DWORD Msg;
    DWORD Trigger;
    LONG Data;
    DWORD UnreadBefore;  // InBuffUsed as the handler found it
    std::string Bytes;   // what the handler read
  };
  explicit TriggerRecorder(TApdBaseDispatcher& dispatcher, DWORD take = 0)
      : Dispatcher(dispatcher), Take(take) {}
  void Handle(DWORD Msg, DWORD Trigger, LONG Data);
  TTriggerEvent Event() { return TTriggerEvent(this, &TriggerRecorder::Handle); }
  // The messages received, in order.
  std::vector<DWORD> Messages() const;

  TApdBaseDispatcher& Dispatcher;
  DWORD Take;
  std::vector<Call> Calls;
  std::function<void(const Call&)> OnCall;
};

// The dispatch log's entries, oldest first; the log queue is emptied.
struct DispatchLogRecord {
  BYTE Kind;
  WORD SubKind;
  DWORD OtherData;
  std::string Data;
  bool operator==(const DispatchLogRecord&) const = default;
};
std::vector<DispatchLogRecord> TakeDispatchLog(TApdBaseDispatcher& d);
