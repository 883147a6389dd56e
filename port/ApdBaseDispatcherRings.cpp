// The dispatch ring of received bytes, the output ring and the block reads and writes.
#include "port/ApdBaseDispatcher.h"

#include <cstring>

#include "platform/win32/PlatformFamily.h"

namespace {

constexpr int FailedToPutBlock = -3004;
constexpr int OutputBufferTooSmall = -3006;
constexpr int BufferIsEmpty = -3007;
constexpr int BaseAddressNotSet = -3010;

constexpr BYTE LogDispatch = 1;
constexpr WORD LogReadCom = 1;
constexpr WORD LogWriteCom = 2;
constexpr WORD LogStatus = 8;

constexpr char DispatchBufferFullText[] = "Dispatch buffer full.";

}  // namespace

DWORD RingCount(DWORD Head, DWORD Tail, bool Full) {
  if (Head == Tail) return Full ? DispatchBufferSize : 0;
  if (Tail < Head) return Head - Tail;
  return Head + DispatchBufferSize - Tail;
}

bool TApdBaseDispatcher::ReadIntoDispatchBuffer() {
  TSectionLock lock(InSection);
  if (!DispatchRing) return false;  // released by the close
  if (RingFull) {
    // The bytes wait in InputQueue until handlers make room.
    if (LoggingOn)
      AddDispatchEntry(LogDispatch, LogStatus, 0, DispatchBufferFullText,
                       sizeof(DispatchBufferFullText) - 1);
    return true;
  }
  const DWORD avail = InQueueUsed();
  {
    // The output counts refresh LastComStat under OutSection.
    TSectionLock outLock(OutSection);
    LastComStat.cbInQue = avail;
  }
  if (avail == 0) return false;

  DWORD freeSpace, room;
  if (RingTail == RingHead) {
    freeSpace = DispatchBufferSize;
    room = DispatchBufferSize - RingHead;
  } else if (RingTail > RingHead) {
    freeSpace = room = RingTail - RingHead;
  } else {
    freeSpace = DispatchBufferSize - RingHead + RingTail;
    room = DispatchBufferSize - RingHead;
  }
  const DWORD take = freeSpace < avail ? freeSpace : avail;
  DWORD second = room < take ? take - room : 0;

  if (room > 0) {
    // Asks for the whole contiguous room: ReadCom returns only what is there.
    int n = ReadCom(DispatchRing.get() + RingHead, static_cast<int>(room));
    if (n < 0) {
      ComReadFailed(-1);
      n = 0;
    }
    if (LoggingOn)
      AddDispatchEntry(LogDispatch, LogReadCom, static_cast<DWORD>(n),
                       DispatchRing.get() + RingHead, static_cast<DWORD>(n));
    RingHead += static_cast<DWORD>(n);
    if (static_cast<DWORD>(n) < room) second = 0;
    if (RingHead == DispatchBufferSize) RingHead = 0;
    if (n != 0) RingFull = RingHead == RingTail;
  }

  if (second > 0) {
    int m = ReadCom(DispatchRing.get() + RingHead, static_cast<int>(second));
    if (m < 0) {
      // Nothing was stored, so the ring does not advance.
      ComReadFailed(-1);
      m = 0;
    }
    if (LoggingOn)
      AddDispatchEntry(LogDispatch, LogReadCom, static_cast<DWORD>(m),
                       DispatchRing.get() + RingHead, static_cast<DWORD>(m));
    RingHead += static_cast<DWORD>(m);
    RingFull = RingHead == RingTail;
  }
  return true;
}

int TApdBaseDispatcher::CopyFromRing(BYTE* Dest, DWORD Offset, DWORD& Pos, DWORD Len) {
  TSectionLock lock(InSection);
  Pos = RingTail + Offset;
  if (Pos >= DispatchBufferSize) Pos -= DispatchBufferSize;
  if (Len == 0) return 0;
  // After the close released the ring nothing is left to read.
  if (!DispatchRing) return BufferIsEmpty;
  const DWORD count = RingCount(RingHead, RingTail, RingFull);
  const DWORD available = count > Offset ? count - Offset : 0;
  if (Len > available) return BufferIsEmpty;
  const DWORD first = Len < DispatchBufferSize - Pos ? Len : DispatchBufferSize - Pos;
  std::memcpy(Dest, DispatchRing.get() + Pos, first);
  if (Len > first) std::memcpy(Dest + first, DispatchRing.get(), Len - first);
  Pos += Len;
  if (Pos >= DispatchBufferSize) Pos -= DispatchBufferSize;
  return static_cast<int>(Len);
}

int TApdBaseDispatcher::GetBlock(BYTE* Dest, DWORD Len) {
  int n;
  {
    TSectionLock lock(InSection);
    DWORD pos = 0;
    if (InAvailDispatch) {
      n = CopyFromRing(Dest, Taken, pos, Len);
      if (n > 0) Taken += static_cast<DWORD>(n);
    } else {
      n = CopyFromRing(Dest, 0, pos, Len);
      if (n > 0) {
        RingTail = pos;
        RingFull = false;
      }
    }
  }
  // Input that found the ring full waits for this room.
  if (n > 0 && !InAvailDispatch && InputQueue && InputQueue->Count() > 0) WakeDispatcher();
  if (TracingOn && n > 0) {
    TSectionLock lock(DispSection);
    for (int i = 0; i < n; ++i) AddTraceEntry('R', Dest[i]);
  }
  return n;
}

DWORD TApdBaseDispatcher::InBuffUsed() {
  TSectionLock lock(InSection);
  const DWORD count = RingCount(RingHead, RingTail, RingFull);
  if (!InAvailDispatch) return count;
  return count > Taken ? count - Taken : 0;
}

int TApdBaseDispatcher::FlushInBuffer() {
  int r;
  {
    TSectionLock lock(InSection);
    r = FlushCom(1);
    if (InAvailDispatch) {
      // The following handlers still look ahead from RingTail; all of it goes when the
      // dispatch ends.
      MaxTaken = RingCount(RingHead, RingTail, RingFull);
      // RingFull stays: the handlers that follow still see a full ring, and the end
      // of the dispatch clears it with the whole content.
    } else {
      RingTail = RingHead;
      Taken = 0;
      RingFull = false;
    }
  }
  // The data triggers belong to DispSection, which must not be taken inside InSection.
  ResetDataTriggers();
  return r;
}

int TApdBaseDispatcher::PutBlock(const void* Data, DWORD Len) {
  if (Len == 0) return 0;
  const BYTE* bytes = static_cast<const BYTE*>(Data);
  int n;
  bool news;
  {
    TSectionLock lock(OutSection);
    if (!OutRing) return FailedToPutBlock;  // released by the close
    const DWORD used = OutRingUsed();
    const DWORD room = OutSize > used ? OutSize - used : 0;
    if (Len > room) return OutputBufferTooSmall;
    if (RS485Active && !platform::IsNtFamily()) {
      if (UartBase == 0) return BaseAddressNotSet;
      SetRTS(1);
    }
    n = WriteCom(bytes, static_cast<int>(Len));
    if (n <= 0) {
      // Nothing went into the ring: it, the trace, the log and the sent mark stay.
      LineErrors = static_cast<DWORD>(GetComError(LastComStat));
      return FailedToPutBlock;
    }
    // The block fills the ring exactly; set with the bytes, under the same lock.
    if (Len == room) OutRingFull = true;
    // Output-sent news for the pass, also while the writer waits on a stalled line.
    news = !OutputSent.exchange(true);
  }
  if (news) WakeDispatcher();
  const DWORD shown = static_cast<DWORD>(n) < Len ? static_cast<DWORD>(n) : Len;
  if (LoggingOn || TracingOn) {
    TSectionLock lock(DispSection);
    if (LoggingOn) AddDispatchEntry(LogDispatch, LogWriteCom, static_cast<DWORD>(n), bytes, shown);
    if (TracingOn)
      for (DWORD i = 0; i < shown; ++i) AddTraceEntry('T', bytes[i]);
  }
  return 0;
}

int TApdBaseDispatcher::PutChar(BYTE C) { return PutBlock(&C, 1); }

DWORD TApdBaseDispatcher::OutRingCount() {
  TSectionLock lock(OutSection);
  if (!OutRing) return 0;
  if (OutRingFull) return OutSize;
  if (OutTail < OutHead) return OutHead - OutTail;
  if (OutTail > OutHead) return OutSize - OutTail + OutHead;
  return 0;
}

void TApdBaseDispatcher::CopyIntoOutRing(const BYTE* Buffer, DWORD Len) {
  const DWORD room = OutSize - OutHead;
  if (Len <= room) {
    std::memcpy(OutRing.get() + OutHead, Buffer, Len);
    OutHead = Len == room ? 0 : OutHead + Len;
  } else {
    std::memcpy(OutRing.get() + OutHead, Buffer, room);
    std::memcpy(OutRing.get(), Buffer + room, Len - room);
    OutHead = Len - room;
  }
}

DWORD TApdBaseDispatcher::OutBuffUsed() {
  TSectionLock lock(OutSection);
  RefreshLineErrors();
  return LastComStat.cbOutQue;
}

DWORD TApdBaseDispatcher::OutBuffFree() {
  TSectionLock lock(OutSection);
  RefreshLineErrors();
  return OutSize > LastComStat.cbOutQue ? OutSize - LastComStat.cbOutQue : 0;
}

int TApdBaseDispatcher::FlushOutBuffer() {
  TWaitScope wait(*this);
  return FlushCom(0);
}
