// The trace buffer and the trace file.
#include "port/ApdBaseDispatcher.h"

#include <new>

#include "port/DispatchLogFormat.h"

namespace {

constexpr DWORD MaxTraceEntries = 4000000;
constexpr int BadArgument = -1002;
// Column counting of a trace data line: an item that would end past it starts a new line.
constexpr DWORD LastTraceColumn = 78;

// Heading for a block of entries from one source; sources other than R and T are named Special-
// followed by the character.
std::string TraceHeading(char Source) {
  if (Source == 'R') return "Receive: ";
  if (Source == 'T') return "Transmit: ";
  return std::string("Special-") + Source + ": ";
}

// Writes the trace oldest first and then empties it, all under DispSection: a wrapped buffer
// starts at TraceIndex, where the oldest entry sits, otherwise at 0. Returns 0 with nothing to
// write or on success, else the negated file error; a failed open also ends tracing and frees the
// buffer.
int WriteTraceFile(TApdBaseDispatcher& d, const String& FileName, bool InHex, bool AllHex,
                   bool Append) {
  TSectionLock lock(d.DispSection);
  if (!d.TraceBuffer) return 0;
  const DWORD end = d.TraceIndex;
  DWORD pos;
  if (d.TraceWrapped)
    pos = d.TraceIndex;
  else if (d.TraceIndex == 0)
    return 0;
  else
    pos = 0;

  TLogFileWriter file;
  if (const int r = file.Open(FileName, Append); r != 0) {
    d.AbortTracing();
    return -r;
  }

  char last = '\0';
  bool first = true;
  DWORD column = 0;
  // A do-while, because a wrapped buffer starts where it ends and must still be written in full.
  do {
    const TraceEntry& entry = d.TraceBuffer[pos];
    if (entry.Source != last) {
      if (!first) {
        // End the data line and leave one empty line before the next block.
        file.Put("\r\n");
        file.Line();
        column = 0;
      }
      file.Line(TraceHeading(entry.Source));
      last = entry.Source;
    }
    const std::string item = RenderTraceByte(entry.Value, InHex, AllHex);
    column += static_cast<DWORD>(item.size());
    // Example: at column 76 a four-character item would reach 80, so it opens a new line and the
    // column becomes 4.
    if (column > LastTraceColumn) {
      file.Line();
      column = static_cast<DWORD>(item.size());
    }
    file.Put(item);
    if (++pos == d.TraceCapacity) pos = 0;
    first = false;
  } while (pos != end);

  // The file ends with the last item, without a line end.
  const int r = file.Close();
  // The buffer exists here, so this only empties it and turns tracing on again.
  d.InitTracing(d.TraceCapacity);
  return r != 0 ? -r : 0;
}

}  // namespace

int TApdBaseDispatcher::InitTracing(DWORD Entries) {
  TSectionLock lock(DispSection);
  if (TraceBuffer) {
    // The capacity stays; Entries applies only to a new buffer.
    ClearTracing();
    TracingOn = true;
    return 0;
  }
  // Entries of 0 allocates nothing: tracing is on but AddTraceEntry records nothing until a later
  // call gives a size.
  if (Entries > MaxTraceEntries) return BadArgument;
  if (Entries > 0) {
    try {
      TraceBuffer.reset(new TraceEntry[Entries]());
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }
  TraceCapacity = Entries;
  TraceIndex = 0;
  TraceWrapped = false;
  TracingOn = true;
  return 0;
}

int TApdBaseDispatcher::ClearTracing() {
  TSectionLock lock(DispSection);
  TraceIndex = 0;
  TraceWrapped = false;
  return 0;
}

void TApdBaseDispatcher::AbortTracing() {
  TSectionLock lock(DispSection);
  TracingOn = false;
  TraceBuffer.reset();
  TraceCapacity = 0;
  TraceIndex = 0;
  TraceWrapped = false;
}

void TApdBaseDispatcher::StartTracing() {
  TSectionLock lock(DispSection);
  if (TraceBuffer) TracingOn = true;
}

void TApdBaseDispatcher::StopTracing() {
  TSectionLock lock(DispSection);
  TracingOn = false;
}

void TApdBaseDispatcher::AddTraceEntry(char Source, BYTE Value) {
  TSectionLock lock(DispSection);
  if (!TraceBuffer || TraceCapacity == 0) return;
  TraceBuffer[TraceIndex] = TraceEntry{Source, Value};
  // Overwrites the oldest entry once full; TraceWrapped tells the dump the oldest is at
  // TraceIndex.
  if (++TraceIndex >= TraceCapacity) {
    TraceIndex = 0;
    TraceWrapped = true;
  }
}

int TApdBaseDispatcher::DumpTrace(const String& FileName, bool InHex, bool AllHex) {
  return WriteTraceFile(*this, FileName, InHex, AllHex, false);
}

int TApdBaseDispatcher::AppendTrace(const String& FileName, bool InHex, bool AllHex) {
  return WriteTraceFile(*this, FileName, InHex, AllHex, true);
}
