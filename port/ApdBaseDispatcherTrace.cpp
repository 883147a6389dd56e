// The trace buffer and the trace file.
#include "port/ApdBaseDispatcher.h"

void TApdBaseDispatcher::AddTraceEntry(char Source, BYTE Value) {
  // Filled in with the trace and log work.
  TSectionLock lock(DispSection);
  if (!TraceBuffer || TraceCapacity == 0) return;
  TraceBuffer[TraceIndex] = TraceEntry{Source, Value};
  if (++TraceIndex >= TraceCapacity) {
    TraceIndex = 0;
    TraceWrapped = true;
  }
}
