// The caret: one for the main thread, owned by a window, drawn by its widget
// and blinking on a timer while shown.
#include <QCoreApplication>
#include <QTimer>

#include "platform/vcl/WidgetPeer.h"

using namespace platform::vcl::detail;

namespace {
// Asks the owner's widget peer to redraw the caret's rectangle. Callers do this before and after a
// change, so both the old and the new area get redrawn.
void ShowCaretArea() {
  auto& c = Gui().caret;
  if (TWidgetPeer* peer = PeerOf(c.owner)) peer->Show(QRect(c.pos.X, c.pos.Y, c.width, c.height));
}

void RestartBlink() {
  auto& c = Gui().caret;
  c.blinkOn = true;
  if (!QCoreApplication::instance()) return;
  // One timer is made on first need and kept; each tick flips blinkOn and redraws the caret area.
  if (!c.timer) {
    c.timer = new QTimer();
    QObject::connect(c.timer, &QTimer::timeout, [] {
      auto& caret = Gui().caret;
      caret.blinkOn = !caret.blinkOn;
      ShowCaretArea();
    });
  }
  // Blinks only while owned, shown (hideCount 0) and with a positive blink time. Otherwise the
  // timer stops with blinkOn left true.
  if (c.owner && c.hideCount == 0 && c.blinkTime > 0) c.timer->start(static_cast<int>(c.blinkTime));
  else c.timer->stop();
}
}  // namespace

BOOL CreateCaret(HWND hwnd, void*, int width, int height) {
  if (!PeerOf(hwnd)) return FALSE;
  auto& c = Gui().caret;
  // There is only one caret: creating one for any window destroys the current one first.
  if (c.owner) DestroyCaret();
  c.owner = hwnd;
  // Sizes of zero or less become 1 pixel.
  c.width = width > 0 ? width : 1;
  c.height = height > 0 ? height : 1;
  c.pos = TPoint{0, 0};
  // A new caret starts hidden, so one ShowCaret is needed to show it.
  c.hideCount = 1;
  RestartBlink();
  return TRUE;
}

BOOL DestroyCaret() {
  auto& c = Gui().caret;
  if (!c.owner) return FALSE;
  // The area is redrawn before the owner is cleared, so the caret is wiped from it.
  ShowCaretArea();
  c.owner = 0;
  c.hideCount = 0;
  if (c.timer) c.timer->stop();
  return TRUE;
}

BOOL ShowCaret(HWND hwnd) {
  auto& c = Gui().caret;
  // A null hwnd matches any owner. With hideCount already 0 the show fails instead of going below
  // zero.
  if (!c.owner || (hwnd && hwnd != c.owner) || c.hideCount == 0) return FALSE;
  if (--c.hideCount == 0) {
    RestartBlink();
    ShowCaretArea();
  }
  return TRUE;
}

BOOL HideCaret(HWND hwnd) {
  auto& c = Gui().caret;
  if (!c.owner || (hwnd && hwnd != c.owner)) return FALSE;
  // Hides nest: after two HideCaret calls it takes two ShowCaret calls to show it again. Only the
  // first hide redraws it and stops the blinking.
  if (c.hideCount++ == 0) {
    ShowCaretArea();
    RestartBlink();
  }
  return TRUE;
}

BOOL SetCaretPos(int x, int y) {
  auto& c = Gui().caret;
  if (!c.owner) return FALSE;
  // The old spot is redrawn before the move and the new one after, and the blink restarts in its
  // on phase.
  ShowCaretArea();
  c.pos = TPoint{x, y};
  RestartBlink();
  ShowCaretArea();
  return TRUE;
}

BOOL GetCaretPos(TPoint* point) {
  auto& c = Gui().caret;
  if (!c.owner || !point) return FALSE;
  *point = c.pos;
  return TRUE;
}

UINT GetCaretBlinkTime() { return Gui().caret.blinkTime; }

BOOL SetCaretBlinkTime(UINT ms) {
  Gui().caret.blinkTime = ms;
  RestartBlink();
  return TRUE;
}

namespace platform::vcl {
// With no caret only owner is filled in.
CaretState GetCaretState() {
  auto& c = Gui().caret;
  CaretState s;
  s.owner = c.owner;
  if (c.owner) {
    s.rect = TRect{c.pos.X, c.pos.Y, c.pos.X + c.width, c.pos.Y + c.height};
    s.hideCount = c.hideCount;
    s.shown = c.hideCount == 0;
  }
  return s;
}
}  // namespace platform::vcl
