/*
 * Supplies timeGetTime, timeGetDevCaps, timeBeginPeriod/timeEndPeriod and Sleep on std::chrono,
 * with hooks that tests can set in place of the clock and of Sleep. The hooks and the period
 * counts live in one process-wide struct guarded by a mutex. Two atomic flags let calls with no
 * hook set skip the lock. A hook is held by shared_ptr, so each call copies it under the lock and
 * runs it after releasing the lock.
 */
#include "platform/win32/Clock.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/win32/Sync.h"

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;

struct Hooks {
  std::mutex lock;
  std::shared_ptr<std::function<DWORD()>> clock;
  std::shared_ptr<std::function<void(DWORD)>> sleep;
  std::map<UINT, unsigned> periods;  // period -> begin count
};

// The struct is never deleted, so calls made during static destruction still reach a live object.
Hooks& hooks() {
  static Hooks* h = new Hooks;
  return *h;
}

// Lets the common case (no test hook) skip the lock.
std::atomic<bool> clockHooked{false};
std::atomic<bool> sleepHooked{false};

DWORD realClock() {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // Milliseconds since the steady clock's epoch, kept in 32 bits so the value wraps: 4294967301 ms
  // reads as 5.
  return static_cast<DWORD>(static_cast<uint64_t>(ms));
}

}  // namespace

DWORD timeGetTime() {
  // The acquire load pairs with the release store in the setters. The hook runs outside the lock,
  // so it may call a setter without deadlocking on the non-recursive mutex.
  if (clockHooked.load(std::memory_order_acquire)) {
    std::shared_ptr<std::function<DWORD()>> clock;
    {
      std::lock_guard lock(hooks().lock);
      clock = hooks().clock;
    }
    // If the hook was cleared between the flag check and the lock, the real clock answers.
    if (clock) return (*clock)();
  }
  return realClock();
}

UINT timeGetDevCaps(TIMECAPS* caps, UINT size) {
  // A null pointer or a buffer smaller than TIMECAPS is refused.
  if (!caps || size < sizeof(TIMECAPS)) return TIMERR_NOCANDO;
  caps->wPeriodMin = kPeriodMin;
  caps->wPeriodMax = kPeriodMax;
  return TIMERR_NOERROR;
}

// Linux timers are already fine-grained: begin and end only keep the count, so
// an unmatched end is still refused as it would be where the period matters.
UINT timeBeginPeriod(UINT period) {
  if (period < kPeriodMin || period > kPeriodMax) return TIMERR_NOCANDO;
  std::lock_guard lock(hooks().lock);
  // Example: begin(1) twice and then end(1) leaves a count of 1. end(5) with no begin(5) returns
  // TIMERR_NOCANDO.
  ++hooks().periods[period];
  return TIMERR_NOERROR;
}

UINT timeEndPeriod(UINT period) {
  std::lock_guard lock(hooks().lock);
  auto& periods = hooks().periods;
  auto it = periods.find(period);
  if (it == periods.end()) return TIMERR_NOCANDO;
  if (--it->second == 0) periods.erase(it);
  return TIMERR_NOERROR;
}

void Sleep(DWORD milliseconds) {
  if (sleepHooked.load(std::memory_order_acquire)) {
    std::shared_ptr<std::function<void(DWORD)>> sleep;
    {
      std::lock_guard lock(hooks().lock);
      sleep = hooks().sleep;
    }
    if (sleep) {
      (*sleep)(milliseconds);
      return;
    }
  }
  // A zero wait yields the thread instead of sleeping.
  if (milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace platform {

void SetClockForTesting(std::function<DWORD()> clock) {
  std::lock_guard lock(hooks().lock);
  // Passing an empty function clears the hook. The flag is stored under the lock, right after the
  // pointer.
  hooks().clock = clock ? std::make_shared<std::function<DWORD()>>(std::move(clock)) : nullptr;
  clockHooked.store(hooks().clock != nullptr, std::memory_order_release);
}

// Reports only the clock hook, not the Sleep hook.
bool ClockSetForTesting() { return clockHooked.load(std::memory_order_acquire); }

void SetSleepForTesting(std::function<void(DWORD)> sleep) {
  std::lock_guard lock(hooks().lock);
  hooks().sleep = sleep ? std::make_shared<std::function<void(DWORD)>>(std::move(sleep)) : nullptr;
  sleepHooked.store(hooks().sleep != nullptr, std::memory_order_release);
}

}  // namespace platform
