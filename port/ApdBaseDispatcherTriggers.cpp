// Triggers, trigger handlers and the dispatch of one trigger message.
#include "port/ApdBaseDispatcher.h"

#include <algorithm>

void TApdBaseDispatcher::ClearTriggers() {
  // Filled in with the trigger work.
  TSectionLock lock(DispSection);
  AvailThreshold = 0;
  TimerTriggerList.clear();
  DataTriggerList.clear();
  StatusTriggerList.clear();
  TriggerCounter = 1;
}

void TApdBaseDispatcher::ResetStatusHits() {
  // Filled in with the trigger work.
  TSectionLock lock(DispSection);
  for (auto& t : StatusTriggerList) t->Hit = false;
  StatusHit = false;
}

void TApdBaseDispatcher::ResetDataTriggers() {
  // Filled in with the trigger work.
  TSectionLock lock(DispSection);
  for (auto& t : DataTriggerList) std::fill(t->MatchState.begin(), t->MatchState.end(), 0);
}

void TApdBaseDispatcher::UpdateHandlerFlags(BYTE Kind) {
  // Filled in with the trigger work.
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
