#pragma once
// Helpers of the GUI tests.
#include <functional>

#include "platform/vcl/Dialogs.h"

// Serves toolkit events and the main thread's message queue once.
void PumpEvents();
// Serves events until done() holds or the rounds (each at most 10 ms of
// waiting for an event) run out; returns done().
bool PumpUntil(const std::function<bool()>& done, int maxRounds = 500);

// Gives SIGHUP, SIGINT and SIGTERM their default action, as a shell does for what it
// starts in the foreground, however this test was started (a background job ignores
// SIGINT, nohup SIGHUP): the platform keeps an ignored one ignored. For a run in a
// death test's process of its own.
void DefaultEndSignals();

// Answers dialogs and boxes for the lifetime of the scope.
class ResponderScope {
 public:
  explicit ResponderScope(platform::vcl::TModalResponder responder);
  ~ResponderScope();
  ResponderScope(const ResponderScope&) = delete;
  ResponderScope& operator=(const ResponderScope&) = delete;
};
