// Modem status, line errors, flow control and RS-485 mode.
#include "port/ApdBaseDispatcher.h"

#include "platform/win32/PlatformFamily.h"

namespace {

constexpr int BadArgument = -1002;

constexpr DWORD HWFlowUseDTR = 1;
constexpr DWORD HWFlowUseRTS = 2;
constexpr DWORD HWFlowRequireDSR = 4;
constexpr DWORD HWFlowRequireCTS = 8;
constexpr DWORD SWFlowTransmit = 1;
constexpr DWORD SWFlowReceive = 2;

constexpr DWORD DtrEnable = 0x0010;
constexpr DWORD DtrHandshake = 0x0020;
constexpr DWORD RtsEnable = 0x1000;
constexpr DWORD RtsHandshake = 0x2000;
constexpr DWORD RtsToggle = 0x3000;

constexpr char DefaultXOn = 17;
constexpr char DefaultXOff = 19;

// The line-error bits that the device reports and the shadow collects.
constexpr DWORD LineErrorBits = 0x1F;
constexpr DWORD BreakBit = 16;

TThreadPriority BoostedPriority(BYTE boost, int steps) {
  const int p = int(tpNormal) + int(boost) + steps;
  return static_cast<TThreadPriority>(p > int(tpTimeCritical) ? int(tpTimeCritical) : p);
}

}  // namespace

BYTE TApdBaseDispatcher::GetModemStatus(BYTE Mask) {
  // A failed read leaves the lines off.
  DWORD reg = 0;
  if (!::GetCommModemStatus(ComHandle, &reg)) reg = 0;
  TSectionLock lock(DispSection);
  ModemShadow = (reg & 0xF0) | (ModemShadow & 0x0F);
  if (RingSeen.exchange(false)) ModemShadow |= ModemRingBit;
  const BYTE result = static_cast<BYTE>(ModemShadow & 0xFF);
  ModemShadow &= Mask;
  return result;
}

BYTE TApdBaseDispatcher::UpdateModemDeltas() {
  DWORD old;
  {
    TSectionLock lock(DispSection);
    old = ModemShadow & 0xFF;
  }
  GetModemStatus(0xFF);
  TSectionLock lock(DispSection);
  // A line that changed sets its change bit: CTS 1, DSR 2, RI 4, DCD 8.
  ModemShadow |= (((ModemShadow & 0xFF) ^ old) & 0xF0) >> 4;
  return static_cast<BYTE>(ModemShadow & 0xFF);
}

BYTE TApdBaseDispatcher::RefreshModemStatus() { return GetModemStatus(0xF0); }

bool TApdBaseDispatcher::CheckCTS() { return (GetModemStatus(0xFE) & ModemCtsBit) != 0; }
bool TApdBaseDispatcher::CheckDSR() { return (GetModemStatus(0xFD) & ModemDsrBit) != 0; }
bool TApdBaseDispatcher::CheckDCD() { return (GetModemStatus(0xF7) & ModemDcdBit) != 0; }
bool TApdBaseDispatcher::CheckRingEvent() { return (GetModemStatus(0xFB) & ModemRingBit) != 0; }

void TApdBaseDispatcher::RefreshLineErrors() {
  // LastComStat is shared with the output counts, which fill it under OutSection.
  TSectionLock lock(OutSection);
  LineErrors.fetch_or(static_cast<DWORD>(GetComError(LastComStat)) & LineErrorBits);
}

WORD TApdBaseDispatcher::GetLineError() {
  TSectionLock lock(DispSection);
  // Bits may be or-ed in by another thread meanwhile: clear only what was looked at.
  DWORD current = LineErrors.load();
  for (;;) {
    WORD code;
    if (current & 1)
      code = 1;  // receive-queue overflow
    else if (current & 2)
      code = 2;  // overrun
    else if (current & 4)
      code = 3;  // parity
    else if (current & 8)
      code = 4;  // framing
    else if (current & BreakBit)
      code = 9;
    else
      return 0;
    // A break stays until CheckLineBreak takes it.
    if (LineErrors.compare_exchange_weak(current, current & ~DWORD(0x0F))) return code;
  }
}

bool TApdBaseDispatcher::CheckLineBreak() {
  TSectionLock lock(DispSection);
  return (LineErrors.fetch_and(~BreakBit) & BreakBit) != 0;
}

int TApdBaseDispatcher::SetHWFlowOptions(DWORD BufferFull, DWORD BufferResume, DWORD Options) {
  if (BufferFull < BufferResume || BufferFull > InSize) return BadArgument;
  TSectionLock lock(DispSection);
  GetComState(ComDCB);
  ComDCB.Flags &=
      ~(DCB_fOutxCtsFlow | DCB_fOutxDsrFlow | DCB_fDtrControlMask | DCB_fRtsControlMask);
  DTRHandshake = false;
  RTSHandshake = false;
  if (Options & HWFlowUseDTR) {
    ComDCB.Flags |= DtrHandshake;
    DTRHandshake = true;
  } else if (DTRLevel != 0) {
    ComDCB.Flags |= DtrEnable;
  }
  if (Options & HWFlowUseRTS) {
    ComDCB.Flags |= RtsHandshake;
    RTSHandshake = true;
  } else if (RTSLevel != 0) {
    ComDCB.Flags |= RtsEnable;
  }
  if (RS485Active && platform::IsNtFamily()) {
    // The driver raises RTS while it sends.
    ComDCB.Flags = (ComDCB.Flags & ~DCB_fRtsControlMask) | RtsToggle;
    RTSHandshake = true;
  }
  ComDCB.XoffLim = static_cast<WORD>(InSize - BufferFull);
  ComDCB.XonLim = static_cast<WORD>(BufferResume);
  if (Options & HWFlowRequireDSR) ComDCB.Flags |= DCB_fOutxDsrFlow;
  if (Options & HWFlowRequireCTS) ComDCB.Flags |= DCB_fOutxCtsFlow;
  return SetComStateWithLines(ComDCB);
}

int TApdBaseDispatcher::SetSWFlowOptions(DWORD BufferFull, DWORD BufferResume, DWORD Options) {
  if (BufferFull < BufferResume || BufferFull > InSize) return BadArgument;
  TSectionLock lock(DispSection);
  GetComState(ComDCB);
  ComDCB.Flags &= ~(DCB_fOutX | DCB_fInX);
  if (Options & SWFlowReceive) {
    ComDCB.Flags |= DCB_fInX;
    ComDCB.XoffLim = static_cast<WORD>(InSize - BufferFull);
    ComDCB.XonLim = static_cast<WORD>(BufferResume);
    ComDCB.XonChar = DefaultXOn;
    ComDCB.XoffChar = DefaultXOff;
  }
  if (Options & SWFlowTransmit) {
    ComDCB.Flags |= DCB_fOutX;
    ComDCB.XonChar = DefaultXOn;
    ComDCB.XoffChar = DefaultXOff;
  }
  return SetComStateWithLines(ComDCB);
}

int TApdBaseDispatcher::ClearSWFlowOptions() {
  TSectionLock lock(DispSection);
  GetComState(ComDCB);
  ComDCB.Flags &= ~(DCB_fOutX | DCB_fInX);
  return SetComStateWithLines(ComDCB);
}

int TApdBaseDispatcher::SetFlowChars(BYTE XOnChar, BYTE XOffChar) {
  TSectionLock lock(DispSection);
  GetComState(ComDCB);
  ComDCB.XonChar = static_cast<char>(XOnChar);
  ComDCB.XoffChar = static_cast<char>(XOffChar);
  return SetComStateWithLines(ComDCB);
}

int TApdBaseDispatcher::GetFlowOptions(DWORD& HWOptions, DWORD& SWOptions, BYTE& XOnChar,
                                       BYTE& XOffChar) {
  HWOptions = 0;
  SWOptions = 0;
  TSectionLock lock(DispSection);
  const int r = GetComState(ComDCB);
  const DWORD flags = ComDCB.Flags;
  if ((flags & DCB_fDtrControlMask) == DtrHandshake) HWOptions |= HWFlowUseDTR;
  // Toggle mode has the handshake bit too: RTS still belongs to the driver.
  if (flags & RtsHandshake) HWOptions |= HWFlowUseRTS;
  if (flags & DCB_fOutxDsrFlow) HWOptions |= HWFlowRequireDSR;
  if (flags & DCB_fOutxCtsFlow) HWOptions |= HWFlowRequireCTS;
  if (flags & DCB_fInX) SWOptions |= SWFlowReceive;
  if (flags & DCB_fOutX) SWOptions |= SWFlowTransmit;
  XOnChar = static_cast<BYTE>(ComDCB.XonChar);
  XOffChar = static_cast<BYTE>(ComDCB.XoffChar);
  return r;
}

void TApdBaseDispatcher::SetEventFlagBits(DWORD Bits) {
  TSectionLock lock(DispSection);
  EventFlags |= Bits;
}

void TApdBaseDispatcher::ClearEventFlagBits(DWORD Bits) {
  TSectionLock lock(DispSection);
  EventFlags &= ~Bits;
}

void TApdBaseDispatcher::SetRS485Mode(bool On) {
  TSectionLock lock(DispSection);
  RS485Active = On;
  TThread* writer = WriteWorker.load();
  if (On) {
    if (writer) writer->SetPriority(BoostedPriority(ThreadBoost, 1));
    if (!platform::IsNtFamily()) {
      // The escape call answers with the base address itself, 0 when there is none.
      UartBase = static_cast<WORD>(::EscapeCommFunction(ComHandle, platform::kEscapeGetUartBase));
    }
  } else if (writer) {
    writer->SetPriority(BoostedPriority(ThreadBoost, 0));
  }
}

BYTE ReadPortByte(WORD Address) {
  BYTE value = 0;
  // A port that cannot be read reads as a floating bus, all bits set, so a writer
  // waiting for the transmitter-empty bit is not held forever.
  if (!platform::ReadHardwarePort(Address, &value)) return 0xFF;
  return value;
}
