// The dispatcher pass: comm events and received bytes from the input queue, then the
// checks that fire the status, data-available, data and timer triggers.
#include "port/ApdBaseDispatcher.h"

#include <cctype>

namespace {

// Comm-event mask bits the pass acts on.
constexpr DWORD MaskCTS = 0x0008;
constexpr DWORD MaskDSR = 0x0010;
constexpr DWORD MaskRLSD = 0x0020;
constexpr DWORD MaskBreak = 0x0040;
constexpr DWORD MaskError = 0x0080;
constexpr DWORD MaskRing = 0x0100;
constexpr DWORD MaskRingTrailing = 0x2000;

constexpr BYTE LogTrigger = 2;
constexpr WORD LogSubAvail = 5;
constexpr WORD LogSubTimer = 6;
constexpr WORD LogSubData = 7;
constexpr WORD LogSubStatus = 8;

// Wraps the last slot, DispatchBufferSize - 1, round to 0.
DWORD NextPosition(DWORD pos) { return pos + 1 == DispatchBufferSize ? 0 : pos + 1; }

}  // namespace

// Feeds one byte to a data trigger; each State slot holds the length of one partial match, so
// overlapping occurrences are tracked at once. Only the byte is upper-cased, so a case-blind match
// needs Pattern in upper case. Example, pattern AAB and bytes A A A B: the third A sets slot 0
// back to 1 while slot 1 reaches 2, and B completes slot 1.
bool MatchDataTrigger(std::vector<DWORD>& State, BYTE Byte, DWORD Length, bool IgnoreCase,
                      const std::string& Pattern) {
  if (Length == 0 || Pattern.size() < Length || State.size() < Length) return false;
  if (IgnoreCase) Byte = static_cast<BYTE>(std::toupper(Byte));
  const BYTE first = static_cast<BYTE>(Pattern[0]);
  // Only one slot may begin a match at a given byte, so overlapping occurrences each
  // have a slot of their own.
  bool started = false;
  for (DWORD i = 0; i < Length; ++i) {
    DWORD& slot = State[i];
    // A later idle slot starts only on the first pattern byte, and only if no slot has started on
    // this byte.
    if (i != 0 && slot == 0 && (Byte != first || started)) continue;
    if (static_cast<BYTE>(Pattern[slot]) == Byte) {
      ++slot;
      if (slot == Length) {
        // A full match clears every slot, so its bytes never count toward another occurrence.
        std::fill(State.begin(), State.end(), 0);
        return true;
      }
      if (slot == 1) started = true;
    } else if (Byte == first) {
      slot = 1;
      started = true;
    } else {
      slot = 0;
    }
  }
  return false;
}

// Takes one input-queue item: a status buffer's mask is kept and the buffer freed, while a data
// buffer stays queued for ReadIntoDispatchBuffer. Triggers are checked only outside a dispatch,
// status first.
void TApdBaseDispatcher::ProcessInput() {
  // The status loop: every status trigger whose condition holds, each once. False
  // when a close came after a dispatch that went through: the pass ends then.
  auto statusLoop = [this](bool reset) {
    // Each fired trigger is marked Hit, so this ends once no unfired trigger holds or a dispatch
    // reports false.
    while (CheckStatusTriggers())
      if (ClosePending) return false;
    if (reset && StatusHit) ResetStatusHits();
    return true;
  };

  LastCommMask = 0;
  if (TIOBuffer* head = InputQueue->PeekFirst()) {
    if (auto* status = dynamic_cast<TStatusBuffer*>(head)) {
      LastCommMask = status->Status;
      delete InputQueue->PopFirst();
    } else {
      head->InUse = false;  // data: moved into the ring below
    }
  }

  if (LastCommMask & (MaskRing | MaskRingTrailing)) RingSeen = true;
  if (LastCommMask & (MaskCTS | MaskDSR | MaskRLSD | MaskRing | MaskRingTrailing)) {
    UpdateModemDeltas();
    if (!Dispatching && !statusLoop(true)) return;
  }
  if (LastCommMask & (MaskBreak | MaskError)) {
    RefreshLineErrors();
    if (!Dispatching && !statusLoop(true)) return;
  }

  DWORD headBefore;
  bool fullBefore;
  {
    TSectionLock lock(InSection);
    headBefore = RingHead;
    fullBefore = RingFull;
  }
  ReadIntoDispatchBuffer();
  {
    TSectionLock lock(InSection);
    // Bytes that bring the head round to where the last announcement left it would
    // otherwise look like no arrival at all, and a full ring would never be announced.
    const bool moved = RingHead != headBefore || (RingFull && !fullBefore);
    // Example: with AvailNotifyPos at 100, a burst carrying RingHead round to 100 sets
    // AvailWrapped, so the data-available check still sees an arrival.
    if (moved && RingHead == AvailNotifyPos) AvailWrapped = true;
  }

  if (!Dispatching) {
    const BYTE shadow = RefreshModemStatus();
    {
      TSectionLock lock(DispSection);
      ModemShadow = shadow;
    }
    if (!statusLoop(false)) return;
    // Repeats while dispatches report true; a data-available dispatch reports false when the
    // handlers took a count other than the one announced.
    while (CheckAvailAndDataTriggers())
      if (ClosePending) return;
  }
  if (StatusHit) ResetStatusHits();
}

// Status checks run before timer checks in every round; nothing runs during a dispatch.
void TApdBaseDispatcher::ProcessTimers() {
  if (ClosePending || Dispatching) return;
  StatusHit = false;
  for (;;) {
    bool fired = CheckStatusTriggers();
    if (!fired) fired = CheckTimerTriggers();
    if (!fired || ClosePending) break;
  }
  if (StatusHit) ResetStatusHits();
}

// Fires at most one trigger, the first active, not Hit one whose condition holds; it is
// deactivated and marked Hit under the lock and dispatched after it.
bool TApdBaseDispatcher::CheckStatusTriggers() {
  DWORD handle = 0;
  DWORD value = 0;
  {
    TSectionLock lock(DispSection);
    StatusTrigger* fired = nullptr;
    for (auto& t : StatusTriggerList) {
      if (!t->Active || t->Hit) continue;
      bool holds = false;
      switch (t->Kind) {
        case 1:
          // Data keeps the watched mask in its high byte and the watched bits at arming in its low
          // byte. Example: mask 0x10 armed while set gives 0x1010; ModemShadow dropping it gives
          // (0x10 ^ 0x00) & 0x10, so it fires.
          holds = (((t->Data & 0xFF) ^ (ModemShadow & 0xFF)) & (t->Data >> 8)) != 0;
          break;
        case 2: {
          const DWORD errors = LineErrors;
          holds = (t->Data & errors) != 0;
          if (holds) t->Data = static_cast<WORD>(errors);
          break;
        }
        case 3:
          value = OutBuffFree();
          holds = value >= t->Data;
          break;
        case 4:
          value = OutBuffUsed();
          holds = value <= t->Data;
          break;
        case 5:
          // The exchange consumes the sent mark, so one mark fires one kind-5 trigger.
          holds = OutputSent.exchange(false);
          break;
        default:
          break;
      }
      if (holds) {
        fired = t.get();
        break;
      }
    }
    if (fired == nullptr) return false;
    fired->Active = false;
    fired->Hit = true;
    StatusHit = true;
    handle = fired->Handle;
    // value may still hold the count of an earlier kind-3 or kind-4 trigger that did not hold.
    if (fired->Kind != 3 && fired->Kind != 4) value = 0;
    if (LoggingOn) AddDispatchEntry(LogTrigger, LogSubStatus, handle, nullptr, 0);
  }
  return DispatchTrigger(TriggerStatusMessage, handle, static_cast<LONG>(value));
}

bool TApdBaseDispatcher::CheckTimerTriggers() {
  DWORD handle = 0;
  {
    TSectionLock lock(DispSection);
    TimerTrigger* fired = nullptr;
    for (auto& t : TimerTriggerList) {
      if (t->Active && TickTimerExpired(t->Timer)) {
        fired = t.get();
        break;
      }
    }
    if (fired == nullptr) return false;
    fired->Active = false;
    handle = fired->Handle;
    if (LoggingOn) AddDispatchEntry(LogTrigger, LogSubTimer, handle, nullptr, 0);
  }
  return DispatchTrigger(TriggerTimerMessage, handle, 0);
}

// Stops the scan at the first byte where any data trigger completes and dispatches those matches,
// with a data-available message first when enough unread bytes precede them; without a match,
// announces arrivals reaching AvailThreshold.
bool TApdBaseDispatcher::CheckAvailAndDataTriggers() {
  DWORD head;
  {
    TSectionLock lock(InSection);
    head = RingHead;
  }

  // Data triggers: scan the bytes that arrived since the last scan.
  struct Match {
    DWORD handle;
    DWORD length;
  };
  std::vector<Match> matched;
  DWORD matchPos = 0;
  DWORD availCount = 0;
  bool announce = false;
  {
    TSectionLock lock(DispSection);
    if (DataTriggerList.empty()) {
      // With no data trigger the bytes are passed over for good.
      DataScanPos = head;
    } else {
      TSectionLock inLock(InSection);
      while (DataScanPos != head && DispatchRing) {
        const DWORD p = DataScanPos;
        const BYTE byte = DispatchRing[p];
        DWORD longest = 0;
        for (auto& t : DataTriggerList) {
          if (t->Length == 0 || t->Matched) continue;
          if (MatchDataTrigger(t->MatchState, byte, t->Length, t->IgnoreCase, t->Pattern))
            t->Matched = true;
        }
        for (auto& t : DataTriggerList)
          if (t->Matched && t->Length > longest) longest = t->Length;
        if (longest == 0) {
          DataScanPos = NextPosition(p);
          continue;
        }
        matchPos = p;
        // The unread bytes in front of the longest pattern.
        const DWORD upTo = (p + DispatchBufferSize - RingTail) % DispatchBufferSize + 1;
        const DWORD before = upTo > longest ? upTo - longest : 0;
        if (AvailThreshold != 0 && AvailNotifyPos != p && before >= AvailThreshold) {
          announce = true;
          availCount = before;
          DataScanPos = p;
          AvailNotifyPos = p;
        }
        // Reverse order: later-added triggers are dispatched first.
        for (size_t i = DataTriggerList.size(); i-- > 0;) {
          DataTrigger& t = *DataTriggerList[i];
          if (!t.Matched) continue;
          t.Matched = false;
          matched.push_back({t.Handle, t.Length});
        }
        break;
      }
    }
  }
  if (!matched.empty()) {
    bool result = true;
    if (announce) {
      if (LoggingOn) {
        TSectionLock lock(DispSection);
        AddDispatchEntry(LogTrigger, LogSubAvail, availCount, nullptr, 0);
      }
      result = DispatchTrigger(TriggerAvailMessage, availCount, 0);
    }
    for (const Match& m : matched) {
      if (LoggingOn) {
        TSectionLock lock(DispSection);
        AddDispatchEntry(LogTrigger, LogSubData, m.handle, nullptr, 0);
      }
      result = DispatchTrigger(TriggerDataMessage, m.handle, static_cast<LONG>(m.length));
    }
    {
      TSectionLock lock(DispSection);
      // Triggers unfinished at matchPos keep their partial states; the scan resumes just past it.
      DataScanPos = NextPosition(matchPos);
    }
    return result;
  }

  // The data-available trigger: once per arrival of new bytes.
  const DWORD count = InBuffUsed();
  DWORD threshold;
  {
    TSectionLock lock(DispSection);
    threshold = AvailThreshold;
  }
  // Silent without a threshold, below it, or when nothing arrived since the last announcement and
  // no handler joined.
  if (threshold == 0 || (AvailNotifyPos == head && !AvailWrapped && !AvailForNewHandler) || count < threshold)
    return false;
  // A handler registered during the dispatch below hears of the bytes again.
  AvailForNewHandler = false;
  if (LoggingOn) {
    TSectionLock lock(DispSection);
    AddDispatchEntry(LogTrigger, LogSubAvail, count, nullptr, 0);
  }
  const bool result = DispatchTrigger(TriggerAvailMessage, count, 0);
  AvailNotifyPos = head;
  AvailWrapped = false;
  return result;
}
