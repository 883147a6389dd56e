#pragma once
// The process-wide list of dispatchers. A dispatcher's index in it is its handle,
// carried in the high word of every trigger message's lParam. Every call but the
// lock calls themselves expects the lock to be held.
class TApdBaseDispatcher;

void LockDispatcherList();
void UnlockDispatcherList();

// Number of slots, empty ones included.
int DispatcherListCount();
// The dispatcher in slot Index; none for an empty slot or an index outside the list.
TApdBaseDispatcher* DispatcherListItem(int Index);
// Puts Dispatcher into the first empty slot, or appends it; returns its index.
int AddToDispatcherList(TApdBaseDispatcher* Dispatcher);
// Empties slot Index and drops the empty slots at the end of the list.
void RemoveFromDispatcherList(int Index);

// Holds the list's lock for a scope.
class TDispatcherListLock {
 public:
  TDispatcherListLock() { LockDispatcherList(); }
  ~TDispatcherListLock() { UnlockDispatcherList(); }
  TDispatcherListLock(const TDispatcherListLock&) = delete;
  TDispatcherListLock& operator=(const TDispatcherListLock&) = delete;
};
