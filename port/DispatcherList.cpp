/*
 * Keeps the dispatchers in a vector of slots behind one critical section. Count, lookup, add and
 * remove do not take that section themselves.
 */
#include "port/DispatcherList.h"

#include <vector>
#include "platform/win32/Sync.h"

namespace {

struct DispatcherListState {
  DispatcherListState() { InitializeCriticalSection(&lock); }
  ~DispatcherListState() { DeleteCriticalSection(&lock); }
  CRITICAL_SECTION lock{};
  std::vector<TApdBaseDispatcher*> items;
};

// Made on first use, so a dispatcher created while other units start finds it.
DispatcherListState& List() {
  static DispatcherListState state;
  return state;
}

}  // namespace

void LockDispatcherList() { EnterCriticalSection(&List().lock); }
void UnlockDispatcherList() { LeaveCriticalSection(&List().lock); }

int DispatcherListCount() { return static_cast<int>(List().items.size()); }

TApdBaseDispatcher* DispatcherListItem(int Index) {
  auto& items = List().items;
  if (Index < 0 || Index >= static_cast<int>(items.size())) return nullptr;
  return items[Index];
}

int AddToDispatcherList(TApdBaseDispatcher* Dispatcher) {
  auto& items = List().items;
  for (size_t i = 0; i < items.size(); ++i) {
    // A freed slot is reused before the vector grows: with slots A, empty, C, a new dispatcher
    // gets index 1.
    if (items[i] == nullptr) {
      items[i] = Dispatcher;
      return static_cast<int>(i);
    }
  }
  items.push_back(Dispatcher);
  return static_cast<int>(items.size()) - 1;
}

void RemoveFromDispatcherList(int Index) {
  auto& items = List().items;
  if (Index < 0 || Index >= static_cast<int>(items.size())) return;
  // The slot is emptied, not erased, so the other dispatchers' indexes, which are their handles,
  // do not shift. Removing C from A, empty, C then trims the list down to A alone.
  items[Index] = nullptr;
  while (!items.empty() && items.back() == nullptr) items.pop_back();
}
