#pragma once
// Events, critical sections, waits, sleeps and interlocked counters.
#include <mutex>
#include "platform/win32/Handles.h"  // CloseHandle for the events
#include "platform/win32/WinTypes.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// Attributes and names are accepted and ignored: events are unnamed here.
HANDLE CreateEvent(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE h);
BOOL ResetEvent(HANDLE h);

// Waits on events (and any other waitable object of the handle table).
// An auto-reset event is reset by the wait it satisfies. A handle that is not in
// the table or cannot be waited on: WAIT_FAILED with error 6. Time-outs run on the
// real monotonic clock, not the test clock of Clock.h.
DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Re-entrant lock.
struct CRITICAL_SECTION {
  std::recursive_mutex* mutex = nullptr;
};
void InitializeCriticalSection(CRITICAL_SECTION* cs);
void DeleteCriticalSection(CRITICAL_SECTION* cs);
void EnterCriticalSection(CRITICAL_SECTION* cs);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs);
void LeaveCriticalSection(CRITICAL_SECTION* cs);

LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);

// Goes through the sleep hook of Clock.h when a test has set one.
void Sleep(DWORD milliseconds);
BOOL SwitchToThread();
// Small numbers from 1 upward, one per thread, never reused.
DWORD GetCurrentThreadId();
