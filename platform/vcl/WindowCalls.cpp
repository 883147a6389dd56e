// Window calls on styles, coordinates and timers; painting, scroll bars, the
// caret, focus and capture have files of their own.
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "platform/vcl/WidgetPeer.h"

using namespace platform::vcl::detail;

// Style and extended style come from the peer's own fields; any other index goes through
// GetWindowLongPtr, cut to LONG. With no peer it returns 0, which reads the same as an empty
// style.
LONG GetWindowLong(HWND hwnd, int index) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return 0;
  if (index == GWL_STYLE) return static_cast<LONG>(peer->style);
  if (index == GWL_EXSTYLE) return static_cast<LONG>(peer->exStyle);
  return static_cast<LONG>(GetWindowLongPtr(hwnd, index));
}

// With no peer nothing is stored and 0 comes back. Otherwise the old value is read before the new
// one is written, so the caller gets the previous value.
LONG SetWindowLong(HWND hwnd, int index, LONG value) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return 0;
  LONG old = 0;
  if (index == GWL_STYLE) {
    old = static_cast<LONG>(peer->style);
    peer->style = static_cast<DWORD>(value);
  } else if (index == GWL_EXSTYLE) {
    old = static_cast<LONG>(peer->exStyle);
    peer->exStyle = static_cast<DWORD>(value);
  } else {
    old = static_cast<LONG>(SetWindowLongPtr(hwnd, index, value));
  }
  return old;
}

// Both conversions go through the control found for the handle. With no control or a null point
// they return FALSE and leave the point as it was.
BOOL ScreenToClient(HWND hwnd, TPoint* point) {
  TWinControl* c = TWinControl::FindControl(hwnd);
  if (!c || !point) return FALSE;
  *point = c->ScreenToClient(*point);
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, TPoint* point) {
  TWinControl* c = TWinControl::FindControl(hwnd);
  if (!c || !point) return FALSE;
  *point = c->ClientToScreen(*point);
  return TRUE;
}

// Each peer keeps one QTimer per id. A second call with the same id restarts that timer with the
// new interval and adds no second connection. The callback looks the control up again on every
// tick, so a tick whose window has gone does nothing.
uintptr_t SetTimer(HWND hwnd, uintptr_t id, UINT ms, void*) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer || !QCoreApplication::instance()) return 0;
  auto& t = peer->timers[id];
  if (!t) {
    t = std::make_unique<QTimer>();
    QObject::connect(t.get(), &QTimer::timeout, [hwnd, id] {
      if (TWinControl* c = TWinControl::FindControl(hwnd)) {
        TMessage m{WM_TIMER, id, 0, 0};
        Deliver(c, [&] { c->WndProc(m); });
      }
    });
  }
  // A zero interval becomes 1 ms.
  t->start(static_cast<int>(std::max<UINT>(ms, 1)));
  // When the id is 0 the result is 1, so the call still reads as a success.
  return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, uintptr_t id) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  auto it = peer->timers.find(id);
  if (it == peer->timers.end()) return FALSE;
  // Erasing the entry destroys the QTimer, because the map holds it by unique_ptr.
  it->second->stop();
  peer->timers.erase(it);
  return TRUE;
}
