/*
 * Counts every beep with a relaxed atomic before any sound, so the count rises without a GUI too,
 * and reads it back for tests.
 */
#include "platform/vcl/Beep.h"

#include <QApplication>
#include <atomic>

#include "platform/vcl/GuiPrivate.h"

namespace {
std::atomic<long> beeps{0};
}

BOOL MessageBeep(UINT) {
  beeps.fetch_add(1, std::memory_order_relaxed);
  if (platform::vcl::detail::GuiAvailable()) QApplication::beep();
  return TRUE;
}

long platform::vcl::MessageBeepCount() { return beeps.load(std::memory_order_relaxed); }
