// Triggers, trigger handlers and the dispatch of one trigger message.
#include "port/ApdBaseDispatcher.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/win32/Clock.h"
#include "platform/win32/Messages.h"

namespace {

constexpr int BadArgument = -1002;
constexpr int NoMoreTriggers = -5001;
constexpr int BadTriggerHandle = -5003;

constexpr DWORD AvailTriggerHandle = 1;
constexpr DWORD HandleCounterLimit = 4096;
// Once the counter is used up, handles are searched again from 8 up to this value.
constexpr DWORD LastReusedHandle = 4096;

// A window handler that does not answer within this time is given up for this message.
constexpr UINT WindowSendTimeout = 3000;
// How often the dispatcher thread looks at its timers while a test clock is set.
constexpr DWORD TestClockSliceMs = 50;
// The pass's own wait: an output-count trigger re-armed during a dispatch is looked at
// again this much later.
constexpr DWORD OutputRecheckMs = 50;

// Milliseconds from Now to At on the platform's 32-bit clock, 0 once At has come.
DWORD MillisecondsUntil(DWORD At, DWORD Now) {
  const int32_t left = static_cast<int32_t>(At - Now);
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

constexpr BYTE ListTimer = 2;
constexpr BYTE ListData = 3;
constexpr BYTE ListStatus = 4;

// Dispatch log kinds and sub-kinds written here.
constexpr BYTE LogTrigAlloc = 5;
constexpr BYTE LogTrigDispose = 6;
constexpr BYTE LogHandlerAlloc = 7;
constexpr BYTE LogHandlerDispose = 8;
constexpr BYTE LogTrigChange = 9;
constexpr WORD LogSubTimerDisposed = 6;
constexpr WORD LogSubDataDisposed = 7;
constexpr WORD LogSubTimer = 14;
constexpr WORD LogSubStatus = 15;
constexpr WORD LogSubAvail = 16;
constexpr WORD LogSubWindow = 17;
constexpr WORD LogSubMethod = 19;

constexpr char DeactivatedText[] = "Deactivated";

template <class Record>
void RemoveDeleted(std::vector<std::unique_ptr<Record>>& list) {
  for (size_t i = list.size(); i-- > 0;)
    if (list[i]->Deleted) list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
}

template <class Record>
std::vector<Record> CopyRecords(const std::vector<std::unique_ptr<Record>>& list) {
  std::vector<Record> out;
  out.reserve(list.size());
  for (const auto& r : list) out.push_back(*r);
  return out;
}

template <class Record>
void AppendCopies(std::vector<std::unique_ptr<Record>>& list, const std::vector<Record>& copies) {
  for (const auto& r : copies) list.push_back(std::make_unique<Record>(r));
}

}  // namespace

DWORD LineMaskToErrors(DWORD Mask) {
  DWORD errors = 0;
  if (Mask & 1) errors |= 2;   // overrun
  if (Mask & 2) errors |= 4;   // parity
  if (Mask & 4) errors |= 8;   // framing
  if (Mask & 8) errors |= 16;  // break
  return errors;
}

void FreeTriggerSnapshot(TTriggerSnapshot& Snapshot) {
  Snapshot.TimerList.reset();
  Snapshot.DataList.reset();
  Snapshot.StatusList.reset();
}

DWORD TApdBaseDispatcher::StatusTriggerKind(DWORD Handle) const { return Handle & 7; }

void TApdBaseDispatcher::SetAvailTriggerLength(DWORD Length) {
  TSectionLock lock(DispSection);
  AvailThreshold = Length;
  if (LoggingOn) AddDispatchEntry(LogTrigChange, LogSubAvail, Length, nullptr, 0);
  // Bytes in the ring may reach the new threshold with no more coming.
  WakeDispatcher();
}

DWORD TApdBaseDispatcher::AllocTriggerHandle() {
  TSectionLock lock(DispSection);
  auto inUse = [this](DWORD h) {
    for (const auto& t : TimerTriggerList)
      if (t->Handle == h) return true;
    for (const auto& t : StatusTriggerList)
      if ((t->Handle & ~DWORD(7)) == h) return true;
    for (const auto& t : DataTriggerList)
      if (t->Handle == h) return true;
    return false;
  };
  while (TriggerCounter < HandleCounterLimit) {
    const DWORD candidate = TriggerCounter * 8;
    ++TriggerCounter;
    // A restored snapshot may already hold this handle.
    if (!inUse(candidate)) return candidate;
  }
  for (DWORD candidate = 8; candidate <= LastReusedHandle; candidate += 8)
    if (!inUse(candidate)) return candidate;
  return 0;
}

int TApdBaseDispatcher::AddTimerTrigger() {
  TSectionLock lock(DispSection);
  const DWORD handle = AllocTriggerHandle();
  if (handle == 0) return NoMoreTriggers;
  auto t = std::make_unique<TimerTrigger>();
  t->Handle = handle;
  TimerTriggerList.push_back(std::move(t));
  if (LoggingOn) AddDispatchEntry(LogTrigAlloc, LogSubTimer, handle, nullptr, 0);
  return static_cast<int>(handle);
}

int TApdBaseDispatcher::AddStatusTrigger(DWORD Kind) {
  if (Kind > 5) return BadArgument;
  TSectionLock lock(DispSection);
  const DWORD base = AllocTriggerHandle();
  if (base == 0) return NoMoreTriggers;
  auto t = std::make_unique<StatusTrigger>();
  t->Handle = base | Kind;
  t->Kind = Kind;
  const DWORD handle = t->Handle;
  StatusTriggerList.push_back(std::move(t));
  if (LoggingOn) {
    const BYTE kind = static_cast<BYTE>(Kind);
    AddDispatchEntry(LogTrigAlloc, LogSubStatus, handle, &kind, 1);
  }
  return static_cast<int>(handle);
}

int TApdBaseDispatcher::FindTrigger(DWORD Handle, bool Delete, void*& Record, BYTE& ListKind) {
  TSectionLock lock(DispSection);
  ListKind = 0;
  Record = nullptr;
  if (Handle == 0 || Handle == AvailTriggerHandle) return BadTriggerHandle;

  for (auto it = TimerTriggerList.begin(); it != TimerTriggerList.end(); ++it) {
    if ((*it)->Handle != Handle) continue;
    ListKind = ListTimer;
    if (!Delete) {
      Record = it->get();
      return 0;
    }
    TimerTriggerList.erase(it);
    if (LoggingOn) AddDispatchEntry(LogTrigDispose, LogSubTimerDisposed, Handle, nullptr, 0);
    return 0;
  }
  for (auto it = StatusTriggerList.begin(); it != StatusTriggerList.end(); ++it) {
    if ((*it)->Handle != Handle) continue;
    ListKind = ListStatus;
    if (!Delete) {
      Record = it->get();
      return 0;
    }
    StatusTriggerList.erase(it);
    if (LoggingOn) {
      const BYTE kind = static_cast<BYTE>(Handle & 7);
      AddDispatchEntry(LogTrigDispose, LogSubStatus, Handle, &kind, 1);
    }
    return 0;
  }
  for (auto it = DataTriggerList.begin(); it != DataTriggerList.end(); ++it) {
    if (((*it)->Handle & ~DWORD(7)) != Handle) continue;
    ListKind = ListData;
    if (!Delete) {
      Record = it->get();
      return 0;
    }
    DataTriggerList.erase(it);
    if (LoggingOn) AddDispatchEntry(LogTrigDispose, LogSubDataDisposed, Handle, nullptr, 0);
    return 0;
  }
  return BadTriggerHandle;
}

int TApdBaseDispatcher::RemoveTrigger(DWORD Handle) {
  TSectionLock lock(DispSection);
  if (Handle == AvailTriggerHandle) {
    AvailThreshold = 0;
    return 0;
  }
  void* record = nullptr;
  BYTE listKind = 0;
  return FindTrigger(Handle, true, record, listKind);
}

int TApdBaseDispatcher::SetTimerTrigger(DWORD Handle, DWORD Ticks, bool Activate) {
  TSectionLock lock(DispSection);
  void* record = nullptr;
  BYTE listKind = 0;
  if (FindTrigger(Handle, false, record, listKind) != 0 || listKind != ListTimer)
    return BadTriggerHandle;
  auto* t = static_cast<TimerTrigger*>(record);
  if (Activate) {
    if (Ticks != 0) t->Ticks = Ticks;
    StartTickTimer(t->Timer, static_cast<int32_t>(t->Ticks));
    if (LoggingOn) {
      const BYTE bytes[4] = {BYTE(Ticks), BYTE(Ticks >> 8), BYTE(Ticks >> 16), BYTE(Ticks >> 24)};
      AddDispatchEntry(LogTrigChange, LogSubTimer, Handle, bytes, 4);
    }
  } else if (LoggingOn) {
    AddDispatchEntry(LogTrigChange, LogSubTimer, Handle, DeactivatedText,
                     sizeof(DeactivatedText) - 1);
  }
  t->Active = Activate;
  // The dispatcher thread may be waiting for a later deadline, or for none.
  if (Activate) WakeDispatcher();
  return 0;
}

DWORD TApdBaseDispatcher::DispatcherWaitTime() {
  DWORD wait = INFINITE;
  {
    TSectionLock lock(DispSection);
    for (const auto& t : TimerTriggerList)
      if (t->Active) wait = std::min(wait, TickTimerRemaining(t->Timer));
    if (OutputRecheckPending) wait = std::min(wait, MillisecondsUntil(OutputRecheckAt, timeGetTime()));
  }
  return platform::ClockSetForTesting() ? std::min(wait, TestClockSliceMs) : wait;
}

bool TApdBaseDispatcher::PassDue() {
  TSectionLock lock(DispSection);
  if (OutputRecheckPending && MillisecondsUntil(OutputRecheckAt, timeGetTime()) == 0) return true;
  for (const auto& t : TimerTriggerList)
    if (t->Active && TickTimerExpired(t->Timer)) return true;
  return false;
}

void TApdBaseDispatcher::BeginPass() {
  // Most passes have nothing asked for: they take no lock.
  if (!OutputRecheckPending) return;
  TSectionLock lock(DispSection);
  OutputRecheckPending = false;
}

int TApdBaseDispatcher::SetStatusTrigger(DWORD Handle, DWORD Value, bool Activate) {
  TSectionLock lock(DispSection);
  void* record = nullptr;
  BYTE listKind = 0;
  if (FindTrigger(Handle, false, record, listKind) != 0 || listKind != ListStatus)
    return BadTriggerHandle;
  auto* t = static_cast<StatusTrigger*>(record);
  if (Activate) {
    switch (t->Kind) {
      case 1: {
        const DWORD mask = Value & 0xFF;
        const DWORD snapshot = mask & (ModemShadow & 0xFF);
        t->Data = static_cast<WORD>((mask << 8) + snapshot);
        break;
      }
      case 2:
        t->Data = static_cast<WORD>(LineMaskToErrors(Value));
        break;
      case 3:
      case 4:
        t->Data = static_cast<WORD>(Value);
        break;
      default:
        break;
    }
    if (LoggingOn) {
      const BYTE bytes[4] = {BYTE(t->Data), BYTE(t->Data >> 8), BYTE(t->Active), BYTE(t->Hit)};
      AddDispatchEntry(LogTrigChange, LogSubStatus, Handle, bytes, 4);
    }
  }
  t->Active = Activate;
  if (!Activate) return 0;
  if ((t->Kind == 3 || t->Kind == 4) && Dispatching) {
    // A handler of the pass under way re-arms it, and its count may well hold still:
    // the pass looks again after its wait, not at once.
    if (!OutputRecheckPending) {
      OutputRecheckPending = true;
      OutputRecheckAt = timeGetTime() + OutputRecheckMs;
    }
    return 0;
  }
  // Its condition may hold already; the next pass looks.
  WakeDispatcher();
  return 0;
}

void TApdBaseDispatcher::ClearTriggers() {
  TSectionLock lock(DispSection);
  AvailThreshold = 0;
  AvailWrapped = false;
  TimerTriggerList.clear();
  DataTriggerList.clear();
  StatusTriggerList.clear();
  TriggerCounter = 1;
}

void TApdBaseDispatcher::ResetStatusHits() {
  TSectionLock lock(DispSection);
  for (auto& t : StatusTriggerList) t->Hit = false;
  StatusHit = false;
}

void TApdBaseDispatcher::ResetDataTriggers() {
  TSectionLock lock(DispSection);
  for (auto& t : DataTriggerList) std::fill(t->MatchState.begin(), t->MatchState.end(), 0);
}

void TApdBaseDispatcher::SaveTriggerSnapshot(TTriggerSnapshot& Snapshot) {
  FreeTriggerSnapshot(Snapshot);
  TSectionLock lock(DispSection);
  Snapshot.AvailThreshold = AvailThreshold;
  Snapshot.TimerList = CopyRecords(TimerTriggerList);
  Snapshot.DataList = CopyRecords(DataTriggerList);
  Snapshot.StatusList = CopyRecords(StatusTriggerList);
}

void TApdBaseDispatcher::RestoreTriggerSnapshot(const TTriggerSnapshot& Snapshot) {
  TSectionLock lock(DispSection);
  AvailThreshold = Snapshot.AvailThreshold;
  TimerTriggerList.clear();
  DataTriggerList.clear();
  StatusTriggerList.clear();
  if (Snapshot.TimerList) AppendCopies(TimerTriggerList, *Snapshot.TimerList);
  if (Snapshot.DataList) AppendCopies(DataTriggerList, *Snapshot.DataList);
  if (Snapshot.StatusList) AppendCopies(StatusTriggerList, *Snapshot.StatusList);
}

void TApdBaseDispatcher::RegisterWndTriggerHandler(HWND Window) {
  {
    TSectionLock lock(DispSection);
    auto h = std::make_unique<WindowHandler>();
    h->Window = Window;
    WindowHandlerList.push_back(std::move(h));
    ServiceNeeded = true;
    if (LoggingOn)
      AddDispatchEntry(LogHandlerAlloc, LogSubWindow, static_cast<DWORD>(Window), nullptr, 0);
  }
  AnnounceToNewHandler();
}

void TApdBaseDispatcher::RegisterEventTriggerHandler(TTriggerEvent Handler) {
  {
    TSectionLock lock(DispSection);
    auto h = std::make_unique<EventHandler>();
    h->Handler = Handler;
    EventHandlerList.push_back(std::move(h));
    ServiceNeeded = true;
    if (LoggingOn) AddDispatchEntry(LogHandlerAlloc, LogSubMethod, 0, nullptr, 0);
  }
  AnnounceToNewHandler();
}

void TApdBaseDispatcher::AnnounceToNewHandler() {
  // Bytes announced before the handler came stay unread; with the ring full no more
  // arrive to announce them again, and the line would stall.
  AvailForNewHandler = true;
  WakeDispatcher();
}

void TApdBaseDispatcher::DeregisterWndTriggerHandler(HWND Window) {
  TSectionLock lock(DispSection);
  // A record already marked during this dispatch is gone for the caller: the next
  // one with the same window is taken, so a window registered twice can leave twice.
  auto it = std::find_if(WindowHandlerList.begin(), WindowHandlerList.end(),
                         [Window](const auto& h) { return !h->Deleted && h->Window == Window; });
  if (it == WindowHandlerList.end()) {
    UpdateHandlerFlags(0);
    return;
  }
  if (LoggingOn)
    AddDispatchEntry(LogHandlerDispose, LogSubWindow, static_cast<DWORD>(Window), nullptr, 0);
  if (Dispatching) {
    (*it)->Deleted = true;
    RemovalPending = true;
  } else {
    WindowHandlerList.erase(it);
    UpdateHandlerFlags(0);
  }
}

void TApdBaseDispatcher::DeregisterEventTriggerHandler(TTriggerEvent Handler) {
  TSectionLock lock(DispSection);
  // The object counts as much as the method: two terminals share the method, and
  // one of them leaving must not take the other's handler with it.
  auto it = std::find_if(EventHandlerList.begin(), EventHandlerList.end(),
                         [&Handler](const auto& h) { return !h->Deleted && h->Handler == Handler; });
  if (it == EventHandlerList.end()) {
    UpdateHandlerFlags(0);
    return;
  }
  if (LoggingOn) AddDispatchEntry(LogHandlerDispose, LogSubMethod, 0, nullptr, 0);
  if (Dispatching) {
    (*it)->Deleted = true;
    RemovalPending = true;
  } else {
    EventHandlerList.erase(it);
    UpdateHandlerFlags(0);
  }
}

void TApdBaseDispatcher::UpdateHandlerFlags(BYTE Kind) {
  TSectionLock lock(DispSection);
  // The first window is the port's own, which needs messages only while the port
  // has trigger event handlers.
  const bool any =
      WindowHandlerList.size() > 1 || !ProcHandlerList.empty() || !EventHandlerList.empty();
  switch (Kind) {
    case 0:
      ServiceNeeded = any || PortHandlerPresent;
      break;
    case 1:
      PortHandlerPresent = true;
      ServiceNeeded = true;
      break;
    case 2:
      PortHandlerPresent = false;
      ServiceNeeded = any;
      break;
    default:
      break;
  }
}

bool TApdBaseDispatcher::DispatchTrigger(DWORD Msg, DWORD Trigger, LONG Data) {
  if (!ServiceNeeded) return true;
  {
    TSectionLock lock(DispSection);
    Dispatching = true;
  }
  // Ends the dispatch however the handlers leave it, an exception included.
  struct DispatchEnd {
    TApdBaseDispatcher& d;
    ~DispatchEnd() {
      TSectionLock lock(d.DispSection);
      d.Dispatching = false;
      if (d.RemovalPending) {
        RemoveDeleted(d.WindowHandlerList);
        RemoveDeleted(d.ProcHandlerList);
        RemoveDeleted(d.EventHandlerList);
        d.RemovalPending = false;
        d.UpdateHandlerFlags(0);
      }
    }
  } end{*this};

  {
    TSectionLock lock(InSection);
    MaxTaken = 0;
    InAvailDispatch = Msg == TriggerAvailMessage || Msg == TriggerDataMessage;
  }
  // Gives up what the handlers read and ends the reading ahead, also when a handler
  // raises: later reads consume again. Runs before the end above, which takes
  // DispSection.
  auto endReading = [this] {
    TSectionLock lock(InSection);
    const bool was = InAvailDispatch;
    DWORD given = 0;
    if (was) {
      InAvailDispatch = false;
      given = std::max(MaxTaken, Taken);
      RingTail = (RingTail + given) % DispatchBufferSize;
      if (given > 0) RingFull = false;
    }
    Taken = 0;
    return std::make_pair(was, given);
  };
  struct ReadingEnd {
    decltype(endReading)& run;
    bool done = false;
    ~ReadingEnd() {
      if (!done) run();
    }
  } readingEnd{endReading};
  const LONG lParam =
      static_cast<LONG>(static_cast<DWORD>(Data) + (static_cast<DWORD>(DispatcherHandle) << 16));

  // Before a handler: Taken starts from 0. After it: false when a close came
  // meanwhile, else the largest count any handler took is kept.
  auto beforeHandler = [this] {
    TSectionLock lock(InSection);
    Taken = 0;
  };
  auto afterHandler = [this] {
    if (ClosePending) {
      // The ring is left as it is for the close; only the reading ahead ends.
      TSectionLock lock(InSection);
      InAvailDispatch = false;
      return false;
    }
    TSectionLock lock(InSection);
    MaxTaken = std::max(MaxTaken, Taken);
    return true;
  };

  // Records are looked up under the lock one at a time: a registration during the
  // dispatch may grow a list (not called this time), a deregistration only marks.
  size_t count;
  {
    TSectionLock lock(DispSection);
    count = EventHandlerList.size();
  }
  for (size_t i = 0; i < count; ++i) {
    TTriggerEvent handler;
    bool deleted;
    {
      TSectionLock lock(DispSection);
      handler = EventHandlerList[i]->Handler;
      deleted = EventHandlerList[i]->Deleted;
    }
    beforeHandler();
    // Registration never asks for a synchronized call, so every handler runs here.
    if (!deleted && handler) handler(Msg, Trigger, lParam);
    if (!afterHandler()) return false;
  }

  {
    TSectionLock lock(DispSection);
    count = ProcHandlerList.size();
  }
  for (size_t i = 0; i < count; ++i) {
    TTriggerProc proc;
    bool deleted;
    {
      TSectionLock lock(DispSection);
      proc = ProcHandlerList[i]->Proc;
      deleted = ProcHandlerList[i]->Deleted;
    }
    if (proc == nullptr) continue;
    beforeHandler();
    if (!deleted) proc(Msg, Trigger, lParam);
    if (!afterHandler()) return false;
  }

  bool serveWindows;
  {
    TSectionLock lock(DispSection);
    count = WindowHandlerList.size();
    serveWindows = count > 1 || PortHandlerPresent;
  }
  if (serveWindows) {
    for (size_t i = 0; i < count; ++i) {
      HWND window;
      bool deleted;
      {
        TSectionLock lock(DispSection);
        window = WindowHandlerList[i]->Window;
        deleted = WindowHandlerList[i]->Deleted;
      }
      beforeHandler();
      if (!deleted) {
        DWORD_PTR ignored = 0;
        SendMessageTimeout(window, Msg, Trigger, lParam, SMTO_BLOCK, WindowSendTimeout, &ignored);
      }
      if (!afterHandler()) return false;
    }
  }

  readingEnd.done = true;
  const auto [wasReading, given] = endReading();
  return !(wasReading && Msg == TriggerAvailMessage && given != Trigger);
}
