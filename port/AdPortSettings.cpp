// The port's property writers and the trace and log state machines. A writer skips a
// value equal to the current one unless ForceApply is set, stores it, and sends it to
// the dispatcher at once when the port is open.
#include "port/AdPort.h"

#include "port/EAPDException.h"

namespace {

// Thresholds derived from the input queue size, as exact fractions (truncated).
WORD Fraction(WORD Size, DWORD Numerator, DWORD Denominator) {
  // Widening to DWORD before multiplying keeps Size times Numerator from overflowing a WORD, and
  // the quotient is truncated. With Size 4096, 9/10 gives 36864/10 = 3686, 1/10 gives 409, 3/4
  // gives 3072 and 1/4 gives 1024.
  return static_cast<WORD>(DWORD(Size) * Numerator / Denominator);
}

// Maps the software flow choice to the dispatcher's option word: both gives 3, transmit 1 and
// receive 2. swfNone and any other value give 0, which SetSWFlowOptions takes as a request to
// clear software flow.
DWORD SWOptionWord(TSWFlowOptions Value) {
  switch (Value) {
    case swfBoth: return 3;
    case swfTransmit: return 1;
    case swfReceive: return 2;
    default: return 0;
  }
}

// Cuts a trace or log file name to its first MaxPassStringLength (255) characters; shorter names
// pass unchanged.
String PassString(const String& Value) {
  return Value.size() > MaxPassStringLength ? Value.substr(0, MaxPassStringLength) : Value;
}

}  // namespace

void TApdCustomComPort::DeviceLayerChanged() {}

void TApdCustomComPort::SetDeviceLayer(TDeviceLayer Value) {
  if (Value == DeviceLayer_) return;
  // A layer change is ignored unless the port is fully closed and the layer's bit is set in
  // SupportedLayers_. Only a change that is kept reaches DeviceLayerChanged, which does nothing
  // here.
  if (OpenState != osClosed || (SupportedLayers_ & DeviceLayerBit(Value)) == 0) return;
  DeviceLayer_ = Value;
  DeviceLayerChanged();
}

// ---- Line settings and queue sizes ----

void TApdCustomComPort::ApplyLineSettings() {
  if (OpenState != osOpen) return;
  // Taken before SetLine, so the flag it holds outlives the port if the port is destroyed during
  // the call.
  const DestroyedGuard guard(*this);
  const int result = Dispatcher->SetLine(Baud_, static_cast<BYTE>(Parity_), static_cast<BYTE>(DataBits_),
                                         static_cast<BYTE>(StopBits_));
  // The drain serves sends: an event among them may have destroyed the port.
  if (!guard.Destroyed()) CheckResult(this, result);
}

void TApdCustomComPort::SetBaud(int32_t Value) {
  // These four writers and the queue-size writers skip an equal value even when ForceApply is set.
  // Each change re-sends all four line settings together, and only to an open port.
  if (Value == Baud_) return;
  Baud_ = Value;
  ApplyLineSettings();
}

void TApdCustomComPort::SetParity(TParity Value) {
  if (Value == Parity_) return;
  Parity_ = Value;
  ApplyLineSettings();
}

void TApdCustomComPort::SetDataBits(WORD Value) {
  if (Value == DataBits_) return;
  DataBits_ = Value;
  ApplyLineSettings();
}

void TApdCustomComPort::SetStopBits(WORD Value) {
  if (Value == StopBits_) return;
  StopBits_ = Value;
  ApplyLineSettings();
}

void TApdCustomComPort::SetInSize(WORD Value) {
  if (Value == InSize_) return;
  InSize_ = Value;
  // Only the driver's queues change; the output ring keeps its size until the next open.
  if (OpenState == osOpen) Dispatcher->SetBufferSizes(InSize_, OutSize_);
}

void TApdCustomComPort::SetOutSize(WORD Value) {
  if (Value == OutSize_) return;
  OutSize_ = Value;
  if (OpenState == osOpen) Dispatcher->SetBufferSizes(InSize_, OutSize_);
}

// ---- Flow control ----

void TApdCustomComPort::SetHWFlowOptions(THWFlowOptionSet Value) {
  if (Value == HWFlowOptions_ && !ForceApply) return;
  // Only the four known option bits reach the dispatcher; HWFlowOptions_ still stores Value
  // unmasked.
  const DWORD options = Value & (hwfUseDTR | hwfUseRTS | hwfRequireDSR | hwfRequireCTS);
  if (options != 0) {
    // Thresholds are filled in only when some hardware option is set and a threshold is zero or
    // out of range. With InSize 4096 and BufferFull 0, BufferFull becomes 3686; BufferResume then
    // becomes 409 if it is 0 or above that.
    if (BufferFull_ == 0 || BufferFull_ > InSize_) BufferFull_ = Fraction(InSize_, 9, 10);
    if (BufferResume_ == 0 || BufferResume_ > BufferFull_) BufferResume_ = Fraction(InSize_, 1, 10);
  }
  // The dispatcher gets the masked options together with the possibly adjusted thresholds, and
  // this happens before the new set is stored.
  if (OpenState == osOpen) CheckResult(this, Dispatcher->SetHWFlowOptions(BufferFull_, BufferResume_, options));
  HWFlowOptions_ = Value;
  // Using RTS or requiring CTS turns RS-485 off. SetRS485Mode(true) in turn strips these two bits,
  // so neither call leads back into the other.
  if (Value & (hwfUseRTS | hwfRequireCTS)) SetRS485Mode(false);
}

void TApdCustomComPort::SetSWFlowOptions(TSWFlowOptions Value) {
  if (Value == SWFlowOptions_ && !ForceApply) return;
  const DWORD options = SWOptionWord(Value);
  if (options != 0) {
    // Software flow uses wider margins: with InSize 4096 they are 3072 and 1024.
    if (BufferFull_ == 0 || BufferFull_ > InSize_) BufferFull_ = Fraction(InSize_, 3, 4);
    if (BufferResume_ == 0 || BufferResume_ > BufferFull_) BufferResume_ = Fraction(InSize_, 1, 4);
  }
  if (OpenState == osOpen) {
    // A zero option word (swfNone) clears software flow on the device instead of setting it with
    // thresholds.
    if (options != 0)
      CheckResult(this, Dispatcher->SetSWFlowOptions(BufferFull_, BufferResume_, options));
    else
      CheckResult(this, Dispatcher->ClearSWFlowOptions());
  }
  SWFlowOptions_ = Value;
}

void TApdCustomComPort::SetXOnChar(char Value) {
  if (Value == XOnChar_ && !ForceApply) return;
  XOnChar_ = Value;
  if (OpenState == osOpen)
    CheckResult(this, Dispatcher->SetFlowChars(static_cast<BYTE>(XOnChar_), static_cast<BYTE>(XOffChar_)));
}

void TApdCustomComPort::SetXOffChar(char Value) {
  if (Value == XOffChar_ && !ForceApply) return;
  XOffChar_ = Value;
  if (OpenState == osOpen)
    CheckResult(this, Dispatcher->SetFlowChars(static_cast<BYTE>(XOnChar_), static_cast<BYTE>(XOffChar_)));
}

void TApdCustomComPort::SetBufferFull(WORD Value) {
  if (Value == BufferFull_ && !ForceApply) return;
  // A value above InSize is taken as 9/10 of itself, not of InSize. For example, 5000 with InSize
  // 4096 becomes 4500. SetHWFlowOptions then replaces that with 3686 if any hardware option is
  // set, since 4500 still exceeds InSize.
  BufferFull_ = Value > InSize_ ? Fraction(Value, 9, 10) : Value;
  const bool saved = ForceApply;
  // ForceApply makes both flow writers re-send their unchanged options with the new threshold. The
  // saved value is restored on success and before rethrowing, so a failure never leaves it set.
  ForceApply = true;
  try {
    SetHWFlowOptions(HWFlowOptions_);
    SetSWFlowOptions(SWFlowOptions_);
  } catch (...) {
    ForceApply = saved;
    throw;
  }
  ForceApply = saved;
}

void TApdCustomComPort::SetBufferResume(WORD Value) {
  if (Value == BufferResume_ && !ForceApply) return;
  // A resume level above BufferFull becomes a tenth of BufferFull: with BufferFull 3686, a value
  // of 4000 becomes 368.
  BufferResume_ = Value > BufferFull_ ? Fraction(BufferFull_, 1, 10) : Value;
  const bool saved = ForceApply;
  ForceApply = true;
  try {
    SetHWFlowOptions(HWFlowOptions_);
    SetSWFlowOptions(SWFlowOptions_);
  } catch (...) {
    ForceApply = saved;
    throw;
  }
  ForceApply = saved;
}

// ---- Lines, RS-485, threads, triggers, event word ----

void TApdCustomComPort::SetDTR(bool Value) {
  if (Value == DTR_ && !ForceApply) return;
  // While the port is not open, the value is only stored.
  if (OpenState != osOpen) {
    DTR_ = Value;
    return;
  }
  // 1: the line belongs to the handshake and was left alone.
  if (CheckResult(this, Dispatcher->SetDTR(Value ? 1 : 0)) == 0) DTR_ = Value;
}

void TApdCustomComPort::SetRTS(bool Value) {
  if (Value == RTS_ && !ForceApply) return;
  if (OpenState != osOpen) {
    RTS_ = Value;
    return;
  }
  // As with DTR, RTS_ changes only when the dispatcher reports 0.
  if (CheckResult(this, Dispatcher->SetRTS(Value ? 1 : 0)) == 0) RTS_ = Value;
}

void TApdCustomComPort::SetRS485Mode(bool Value) {
  if (Value == RS485Mode_ && !ForceApply) return;
  // The value is stored and sent first. Turning RS-485 on then removes the RTS flow options and
  // lowers RTS; turning it off leaves both as they are.
  RS485Mode_ = Value;
  if (OpenState == osOpen) Dispatcher->SetRS485Mode(Value);
  if (Value) {
    // RS-485 drives RTS itself.
    SetHWFlowOptions(HWFlowOptions_ & ~(hwfUseRTS | hwfRequireCTS));
    SetRTS(false);
  }
}

void TApdCustomComPort::SetThreadBoost(BYTE Value) {
  if (Value == ThreadBoost_ && !ForceApply) return;
  ThreadBoost_ = Value;
  if (OpenState == osOpen) Dispatcher->SetThreadBoost(Value);
}

void TApdCustomComPort::SetTriggerLength(WORD Value) {
  if (Value == TriggerLength_ && !ForceApply) return;
  TriggerLength_ = Value;
  if (OpenState == osOpen) Dispatcher->SetAvailTriggerLength(Value);
}

void TApdCustomComPort::SetUseEventWord(bool Value) {
  if (Value == UseEventWord_ && !ForceApply) return;
  UseEventWord_ = Value;
  if (OpenState == osOpen) {
    // Sets or clears the same flag bit on the dispatcher; while the port is not open, only the
    // field changes.
    if (Value)
      Dispatcher->SetEventFlagBits(4);
    else
      Dispatcher->ClearEventFlagBits(4);
  }
}

// Does nothing here, and UseMSRShadow_ stays as it is; the writer is virtual so derived ports can
// override it.
void TApdCustomComPort::SetUseMSRShadow(bool) {}

void TApdCustomComPort::SetCommNotificationLevel(WORD Value) {
  if (Value == CommNotificationLevel_ && !ForceApply) return;
  // The value is only stored; no dispatcher call is made here, even on an open port.
  CommNotificationLevel_ = Value;
}

void TApdCustomComPort::SetTraceName(const String& Value) { TraceName_ = PassString(Value); }

void TApdCustomComPort::SetLogName(const String& Value) { LogName_ = PassString(Value); }

// ---- Trace and log commands ----

TApdBaseDispatcher* TApdCustomComPort::CommandDispatcher() {
  // Trace and log commands do nothing while the port is closing. Otherwise ActiveDispatcher may,
  // per its declaration, open a closed port when AutoOpen allows.
  if (OpenState == osClosing) return nullptr;
  return ActiveDispatcher();
}

void TApdCustomComPort::BeginTraceBuffer(DWORD Size) {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  // A size of 0 keeps TraceSize_; the stored size changes only for a non-zero request.
  if (Size != 0) TraceSize_ = Size;
  CheckResult(this, d->InitTracing(Size));
  Tracing_ = tlOn;
}

void TApdCustomComPort::WriteTraceFile(const String& Name, bool Hex) {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  CheckResult(this, d->DumpTrace(Name, Hex, TraceAllHex_));
  // A dump ends the trace, so the state becomes tlOff. The append below instead sets whichever
  // state the request chose.
  Tracing_ = tlOff;
}

void TApdCustomComPort::AppendTraceFile(const String& Name, bool Hex, TTraceLogState NewState) {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  CheckResult(this, d->AppendTrace(Name, Hex, TraceAllHex_));
  Tracing_ = NewState;
}

void TApdCustomComPort::EmptyTraceBuffer() {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  CheckResult(this, d->ClearTracing());
}

void TApdCustomComPort::EndTraceBuffer() {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  d->AbortTracing();
  Tracing_ = tlOff;
}

void TApdCustomComPort::ResumeTraceBuffer() {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  d->StartTracing();
  Tracing_ = tlOn;
}

void TApdCustomComPort::PauseTraceBuffer() {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  d->StopTracing();
  Tracing_ = tlPause;
}

void TApdCustomComPort::BeginLogBuffer(DWORD Size) {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  if (Size != 0) LogSize_ = Size;
  // The log always starts with LogSize_, which Size has just replaced if it is non-zero.
  d->InitDispatchLog(LogSize_);
  Logging_ = tlOn;
}

void TApdCustomComPort::WriteLogFile(const String& Name, bool Hex) {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  CheckResult(this, d->DumpDispatchLog(Name, Hex, LogAllHex_));
  Logging_ = tlOff;
}

void TApdCustomComPort::AppendLogFile(const String& Name, bool Hex, TTraceLogState NewState) {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  CheckResult(this, d->AppendDispatchLog(Name, Hex, LogAllHex_));
  Logging_ = NewState;
}

void TApdCustomComPort::EmptyLogBuffer() {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  d->ClearDispatchLog();
}

void TApdCustomComPort::EndLogBuffer() {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  d->AbortDispatchLog();
  Logging_ = tlOff;
}

void TApdCustomComPort::ResumeLogBuffer() {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  d->StartDispatchLog();
  Logging_ = tlOn;
}

void TApdCustomComPort::PauseLogBuffer() {
  TApdBaseDispatcher* d = CommandDispatcher();
  if (d == nullptr) return;
  d->StopDispatchLog();
  Logging_ = tlPause;
}

// ---- The state machines ----

namespace {

// A closed or closing port keeps only tlOn and tlOff.
TTraceLogState StoredWhileClosed(TTraceLogState Value) { return Value == tlOn ? tlOn : tlOff; }

// What a request does to a trace or log in the state Current; Current other than
// tlOn or tlPause counts as tlOff.
template <class Commands>
void RunTraceLogRequest(TTraceLogState Request, TTraceLogState Current, DWORD Size, Commands& c) {
  // tlPause and tlOn count as active; tlOff and any request value left in Current count as off.
  const bool active = Current == tlOn || Current == tlPause;
  switch (Request) {
    case tlOff:
      if (active) c.End();
      break;
    case tlOn:
      // From tlPause, tlOn resumes the paused buffer; from any other state it begins a new buffer
      // of Size.
      if (Current == tlPause)
        c.Resume();
      else
        c.Begin(Size);
      break;
    case tlDump:
      // Dump and both appends resume a paused buffer before writing. For example, a paused trace
      // given tlAppendAndContinue runs Resume and then Append(tlOn), ending in tlOn, while
      // tlAppend ends in tlOff.
      if (active) {
        c.Resume();
        c.Write();
      }
      break;
    case tlAppend:
      if (active) {
        c.Resume();
        c.Append(tlOff);
      }
      break;
    case tlClear:
      if (active) c.Empty();
      break;
    case tlPause:
      // Pause applies only to a running buffer; on a paused or off one it does nothing.
      if (Current == tlOn) c.Pause();
      break;
    case tlAppendAndContinue:
      if (active) {
        c.Resume();
        c.Append(tlOn);
      }
      break;
  }
}

}  // namespace

void TApdCustomComPort::SetTracing(TTraceLogState Value) {
  // ForceApply lets an equal request run again; for example, tlOn on a running trace begins a
  // fresh buffer.
  if (Value == Tracing_ && !ForceApply) return;
  if (OpenState != osOpen) {
    // While the port is not open, only tlOn survives. Any other request, tlPause and tlDump
    // included, stores tlOff and sends nothing.
    Tracing_ = StoredWhileClosed(Value);
    return;
  }
  struct Commands {
    TApdCustomComPort& p;
    void End() { p.EndTraceBuffer(); }
    void Begin(DWORD Size) { p.BeginTraceBuffer(Size); }
    void Resume() { p.ResumeTraceBuffer(); }
    void Write() { p.WriteTraceFile(p.TraceName_, p.TraceHex_); }
    void Append(TTraceLogState NewState) { p.AppendTraceFile(p.TraceName_, p.TraceHex_, NewState); }
    void Empty() { p.EmptyTraceBuffer(); }
    void Pause() { p.PauseTraceBuffer(); }
  } commands{*this};
  // The Commands struct binds the shared state machine to the trace methods and to TraceName_ and
  // TraceHex_; SetLogging does the same for the log.
  RunTraceLogRequest(Value, Tracing_, TraceSize_, commands);
}

void TApdCustomComPort::SetLogging(TTraceLogState Value) {
  if (Value == Logging_ && !ForceApply) return;
  if (OpenState != osOpen) {
    Logging_ = StoredWhileClosed(Value);
    return;
  }
  struct Commands {
    TApdCustomComPort& p;
    void End() { p.EndLogBuffer(); }
    void Begin(DWORD Size) { p.BeginLogBuffer(Size); }
    void Resume() { p.ResumeLogBuffer(); }
    void Write() { p.WriteLogFile(p.LogName_, p.LogHex_); }
    void Append(TTraceLogState NewState) { p.AppendLogFile(p.LogName_, p.LogHex_, NewState); }
    void Empty() { p.EmptyLogBuffer(); }
    void Pause() { p.PauseLogBuffer(); }
  } commands{*this};
  RunTraceLogRequest(Value, Logging_, LogSize_, commands);
}

void TApdCustomComPort::SetTraceSize(DWORD Value) {
  if (Value == TraceSize_) return;
  // The size is clamped to MaxTraceSize, so 5000000 is stored as 4000000. An equal value is
  // skipped even under ForceApply, as with the log size.
  TraceSize_ = Value > MaxTraceSize ? MaxTraceSize : Value;
  if (OpenState == osOpen && (Tracing_ == tlOn || Tracing_ == tlPause)) {
    const TTraceLogState was = Tracing_;
    // An active trace is ended and its former state requested again, so a running trace begins a
    // new buffer of the new size.
    EndTraceBuffer();
    SetTracing(was);
  }
}

void TApdCustomComPort::SetLogSize(DWORD Value) {
  if (Value == LogSize_) return;
  LogSize_ = Value > MaxLogSize ? MaxLogSize : Value;
  if (OpenState == osOpen && (Logging_ == tlOn || Logging_ == tlPause)) {
    const TTraceLogState was = Logging_;
    EndLogBuffer();
    SetLogging(was);
  }
}
