// The dispatch log and the log file.
#include "port/ApdBaseDispatcher.h"

DWORD TApdBaseDispatcher::LogTime() {
  // Filled in with the trace and log work.
  return MillisecondClock() - LogTimeBase;
}

void TApdBaseDispatcher::AddDispatchEntry(BYTE Kind, WORD SubKind, DWORD OtherData,
                                          const void* Data, DWORD Len) {
  // Filled in with the trace and log work.
  if (!LoggingOn || !LogQueue) return;
  const DWORD limit = LogLimit;
  while (limit != 0 && limit < LogQueue->BytesQueued) {
    TIOBuffer* oldest = LogQueue->PopFirst();
    if (oldest == nullptr) break;
    delete oldest;
  }
  LogQueue->Push(new TLogBuffer(Kind, SubKind, LogTime(), OtherData, Data, Len));
}
