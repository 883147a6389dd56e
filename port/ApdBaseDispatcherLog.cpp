// The dispatch log and the log file.
#include "port/ApdBaseDispatcher.h"

#include <memory>
#include <new>

#include "port/DispatchLogFormat.h"
#include "port/MessageTable.h"

namespace {

constexpr int16_t ColumnTitlesText = 15501;
constexpr int16_t ColumnDashesText = 15502;
constexpr size_t OSVersionWidth = 80;

// Writes nothing and returns 0 when there is no queue or it is empty, so no file is created then.
// DispSection is held for the whole write. A failed open stops logging and empties the queue, and
// the writer's code comes back negated.
int WriteLogFile(TApdBaseDispatcher& d, const String& FileName, bool InHex, bool AllHex,
                 bool Append) {
  if (!d.LogQueue || d.LogQueue->Count() == 0) return 0;
  TSectionLock lock(d.DispSection);

  TLogFileWriter file;
  if (const int r = file.Open(FileName, Append); r != 0) {
    d.AbortDispatchLog();
    return -r;
  }

  file.Line(String("ZIVA ") + ApdVersionText);
  file.Line("Compiler : Unknown");
  // Only the first OSVersionWidth (80) characters of the version text are written.
  file.Line("Operating System : " + d.OSVersionText().substr(0, OSVersionWidth));
  file.Line("Device: " + d.LogDeviceName);
  file.Line("Date/time: " + FormatLogDateTime(CurrentLogDateTime(), LocaleDateSeparator(),
                                              LocaleTimeSeparator()));
  file.Line(ErrorText(ColumnTitlesText));
  file.Line(ErrorText(ColumnDashesText));

  // Entries that other threads add meanwhile go into this file while any are left.
  while (TIOBuffer* b = d.LogQueue->PopFirst()) {
    // The queue gives up each entry as it is popped, so it is freed here even when formatting
    // throws. Buffers that are not log entries are dropped unwritten.
    std::unique_ptr<TIOBuffer> owned(b);
    if (const auto* entry = dynamic_cast<const TLogBuffer*>(b))
      file.Put(FormatLogEntry(*entry, InHex, AllHex));
  }

  const int r = file.Close();
  return r != 0 ? -r : 0;
}

}  // namespace

// Starting anew empties the queue first. A Limit of 0 turns off trimming in AddDispatchEntry.
void TApdBaseDispatcher::InitDispatchLog(DWORD Limit) {
  if (LogQueue) LogQueue->Clear();
  LogLimit = Limit;
  LoggingOn = true;
}

void TApdBaseDispatcher::ClearDispatchLog() {
  if (LogQueue) LogQueue->Clear();
}

void TApdBaseDispatcher::AbortDispatchLog() {
  LoggingOn = false;
  if (LogQueue) LogQueue->Clear();
}

void TApdBaseDispatcher::StartDispatchLog() { LoggingOn = true; }

void TApdBaseDispatcher::StopDispatchLog() { LoggingOn = false; }

void TApdBaseDispatcher::AddDispatchEntry(BYTE Kind, WORD SubKind, DWORD OtherData,
                                          const void* Data, DWORD Len) {
  if (!LoggingOn || !LogQueue) return;
  // The limit is checked before the add, so the new entry may take the total past it.
  const DWORD limit = LogLimit;
  // For example, with a limit of 1000 and four 300-byte entries queued (1200), one entry is
  // dropped (900) and the new one then brings the total back to 1200.
  while (limit != 0 && limit < LogQueue->BytesQueued) {
    TIOBuffer* oldest = LogQueue->PopFirst();
    if (oldest == nullptr) break;
    delete oldest;
  }
  TLogBuffer* entry;
  try {
    // Len counts only when Data is given. A failed allocation surfaces as EOutOfMemory and nothing
    // is queued.
    entry = new TLogBuffer(Kind, SubKind, LogTime(), OtherData, Data, Data != nullptr ? Len : 0);
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  LogQueue->Push(entry);
}

int TApdBaseDispatcher::DumpDispatchLog(const String& FileName, bool InHex, bool AllHex) {
  return WriteLogFile(*this, FileName, InHex, AllHex, false);
}

int TApdBaseDispatcher::AppendDispatchLog(const String& FileName, bool InHex, bool AllHex) {
  return WriteLogFile(*this, FileName, InHex, AllHex, true);
}

// Unsigned subtraction keeps the elapsed time right across a wrap of the millisecond clock.
DWORD TApdBaseDispatcher::LogTime() { return MillisecondClock() - LogTimeBase; }

String TApdBaseDispatcher::LogKindText(BYTE Kind) { return LogKindWord(Kind); }

String TApdBaseDispatcher::LogSubKindText(WORD SubKind) { return LogSubKindWord(SubKind); }

String TApdBaseDispatcher::LogTimeText(DWORD Milliseconds) { return FormatLogTime(Milliseconds); }

String TApdBaseDispatcher::OSVersionText() { return RunningOSVersionText(); }
