// The window calls of painting: invalidating and validating, painting at once,
// the update region, and scrolling the pixels of a window.
#include <QPainter>
#include <vector>

#include "platform/vcl/WidgetPeer.h"

using namespace platform::vcl::detail;

BOOL InvalidateRect(HWND hwnd, const TRect* rect, BOOL erase) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  peer->Invalidate(rect ? QRegion(QR(*rect)) : QRegion(peer->ClientQRect()), erase != FALSE);
  return TRUE;
}

// A null rectangle clears the whole invalid region; otherwise only the given rectangle is removed
// from it.
BOOL ValidateRect(HWND hwnd, const TRect* rect) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  if (rect) peer->invalid -= QRegion(QR(*rect));
  else peer->invalid = QRegion();
  // The pending erase is dropped only once nothing is left invalid, so a partial validation keeps
  // it.
  if (peer->invalid.isEmpty()) peer->erase = false;
  return TRUE;
}

BOOL UpdateWindow(HWND hwnd) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  peer->PaintNow();
  return TRUE;
}

// The erase argument is ignored. The rectangle is written even when nothing is invalid.
BOOL GetUpdateRect(HWND hwnd, TRect* rect, BOOL) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  if (rect) *rect = FromQRect(peer->invalid.boundingRect());
  return peer->invalid.isEmpty() ? FALSE : TRUE;
}

// The client rectangle always starts at 0,0.
BOOL GetClientRect(HWND hwnd, TRect* rect) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer || !rect) return FALSE;
  *rect = TRect{0, 0, peer->ClientW(), peer->ClientH()};
  return TRUE;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const TRect* scroll, const TRect* clip) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer) return FALSE;
  QRect client = peer->ClientQRect();
  QRect area = scroll ? QR(*scroll) & client : client;
  QRect limit = clip ? QR(*clip) & client : client;
  // An empty area or a zero move returns TRUE at once: no caret hiding, no invalidation.
  if (area.isEmpty() || (dx == 0 && dy == 0)) return TRUE;
  // A caret in the area is hidden while the pixels move and then moves with them.
  auto& caret = Gui().caret;
  const bool caretHere =
      caret.owner == hwnd && area.intersects(QRect(caret.pos.X, caret.pos.Y, caret.width, caret.height));
  if (caretHere) HideCaret(hwnd);
  if (peer->painted && !peer->backing.isNull()) {
    // The area is copied before it is drawn back, because the painter writes to the same image it
    // would read from. The clip keeps moved pixels inside both the area and the clip rectangle.
    QImage moved = peer->backing.copy(area);
    QPainter p(&peer->backing);
    p.setClipRect(area & limit);
    p.drawImage(area.topLeft() + QPoint(dx, dy), moved);
  }
  // What was invalid inside the area moves with the pixels.
  QRegion inside = peer->invalid & area;
  peer->invalid -= inside;
  // Example: invalid 0,0..10,10 with dy 5 in a 100 by 100 client becomes 0,5..10,15.
  peer->invalid += inside.translated(dx, dy) & area & limit;
  // Example: area 0,0..100,100 with dy 10 leaves the strip y 0..10 uncovered, and that strip is
  // invalidated with erase.
  QRegion uncovered = (QRegion(area) - QRegion(area.translated(dx, dy))) & limit;
  peer->Show(area);
  peer->Invalidate(uncovered, true);
  // The caret moves and shows again only if this window still owns it.
  if (caretHere && caret.owner == hwnd) {
    caret.pos = TPoint{caret.pos.X + dx, caret.pos.Y + dy};
    ShowCaret(hwnd);
  }
  return TRUE;
}

namespace platform::vcl {
// A handle with no peer gives an empty list, the same as a window with nothing invalid.
std::vector<TRect> GetUpdateRegion(HWND hwnd) {
  TWidgetPeer* peer = PeerOf(hwnd);
  return peer ? FromQRegion(peer->invalid) : std::vector<TRect>{};
}
}  // namespace platform::vcl
