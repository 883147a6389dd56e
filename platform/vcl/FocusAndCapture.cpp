// The focus window, the mouse capture and the cursor position.
#include <QCursor>
#include <QWidget>

#include "platform/vcl/Keyboard.h"
#include "platform/vcl/WidgetPeer.h"

using namespace platform::vcl::detail;

namespace platform::vcl::detail {

void CancelModes() {
  if (TWinControl* c = TWinControl::FindControl(Gui().focus)) c->Perform(WM_CANCELMODE, 0, 0);
  ReleaseCapture();  // whatever the window did with the message, the box gets the mouse
}

}  // namespace platform::vcl::detail

HWND SetFocus(HWND hwnd) {
  GuiState& g = Gui();
  HWND old = g.focus;
  if (hwnd && !TWinControl::FindControl(hwnd)) return 0;
  if (old == hwnd) return old;
  FlushHeldRelease();  // a key released before the move is the old window's
  g.focus = hwnd;
  if (TWinControl* o = TWinControl::FindControl(old)) o->Perform(WM_KILLFOCUS, static_cast<WPARAM>(hwnd), 0);
  if (g.focus != hwnd) return old;  // the handler moved it elsewhere
  if (TWinControl* n = TWinControl::FindControl(hwnd)) {
    if (n->Peer() && n->Peer()->widget) {
      g.settingFocus = true;
      n->Peer()->widget->setFocus(Qt::OtherFocusReason);
      g.settingFocus = false;
    }
    n->Perform(WM_SETFOCUS, static_cast<WPARAM>(old), 0);
  }
  return old;
}

HWND GetFocus() { return Gui().focus; }

BOOL GetCursorPos(TPoint* point) {
  if (!point) return FALSE;
  *point = Gui().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  Gui().cursor = TPoint{x, y};
  if (WidgetsAvailable()) QCursor::setPos(x, y);
  return TRUE;
}

HWND SetCapture(HWND hwnd) {
  GuiState& g = Gui();
  HWND old = g.capture;
  if (hwnd && !TWinControl::FindControl(hwnd)) return old;
  g.captureByPress = false;
  if (old == hwnd) return old;
  g.capture = hwnd;
  if (TWinControl* o = TWinControl::FindControl(old)) o->Perform(WM_CAPTURECHANGED, 0, static_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  SetCapture(0);
  return TRUE;
}

HWND GetCapture() { return Gui().capture; }
