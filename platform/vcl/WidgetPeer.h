#pragma once
// The toolkit side of our windows, shared by the control code's own .cpp files
// only: the widget peer of a window and what its users need of it.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QRegion>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/vcl/Controls.h"
#include "platform/vcl/GuiPrivate.h"

class QScrollBar;
class PeerWidget;

struct ControlAccess {
  static void SetHandle(TWinControl* c, HWND h) { c->handle_ = h; }
  static HWND RawHandle(TWinControl* c) { return c->handle_; }
  static void Paint(TWinControl* c) { c->HandlePaint(); }
  static void Key(TWinControl* c, TMessage& m) { c->HandleKeyMessage(m); }
  static void ClientResized(TWinControl* c) { c->AlignControls(); }
};

// The toolkit side of one window: its widget (none without a widget
// application), its backing image, invalid region, style and scroll bars.
class TWidgetPeer {
 public:
  struct Bar {
    int min = 0, max = 100;
    UINT page = 0;
    int pos = 0, track = 0;
    QScrollBar* widget = nullptr;
  };

  TWidgetPeer(TWinControl* control, const TCreateParams& params)
      : control(control), style(params.Style), exStyle(params.ExStyle),
        barStyle(params.Style & (WS_VSCROLL | WS_HSCROLL)), border(FrameWidth(params)) {
    // A bar the window is made with starts with the range 0 to 100; any other
    // starts empty (hidden).
    for (int bar = 0; bar < 2; ++bar)
      if (!HasBar(bar)) bars[bar].max = 0;
  }
  // Top-level windows get their frame from the desktop, outside the client area.
  static int FrameWidth(const TCreateParams& p) {
    if (!(p.Style & WS_CHILD)) return 0;
    if (p.ExStyle & WS_EX_CLIENTEDGE) return 2;
    return (p.Style & WS_BORDER) ? 1 : 0;
  }
  ~TWidgetPeer();

  TWinControl* control;
  HWND hwnd = 0;
  DWORD style, exStyle;
  DWORD barStyle;  // the bars shown now (WS_VSCROLL, WS_HSCROLL)
  int border;
  bool painted = false;
  QWidget* widget = nullptr;  // null when headless
  PeerWidget* surface = nullptr;  // the widget when it is a painted one
  QImage backing;
  QRegion invalid;
  bool erase = false;
  bool inPaint = false;
  unsigned paintSerial = 0;  // counts paints, so canvases can tell a new one
  std::vector<TRect> paintClip;
  Bar bars[2];
  std::map<uintptr_t, std::unique_ptr<QTimer>> timers;
  int width = 0, height = 0;
  TControl* mouseTarget = nullptr;  // the control that got the button press
  bool settingGeometry = false;

  static DWORD BarBit(int bar) { return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL; }
  bool HasBar(int bar) const { return (barStyle & BarBit(bar)) != 0; }
  int ClientW() const { return std::max(0, width - 2 * border - (HasBar(SB_VERT) ? kScrollBarSize : 0)); }
  int ClientH() const { return std::max(0, height - 2 * border - (HasBar(SB_HORZ) ? kScrollBarSize : 0)); }
  QRect ClientQRect() const { return QRect(0, 0, ClientW(), ClientH()); }
  QPoint Offset() const { return QPoint(border, border); }

  void MakePainted();
  // Makes the two scroll bars of a painted widget.
  void MakeBars();
  void MakeNative(QWidget* w);
  void Place(int left, int top, int w, int h);
  void LayoutBars();
  void SyncBar(int bar);
  // Shows or hides a bar; true when that changed the client area.
  bool ShowBar(int bar, bool show);
  void ResizeBacking();
  void Invalidate(const QRegion& r, bool eraseToo) {
    QRegion add = r & ClientQRect();
    if (add.isEmpty()) return;
    invalid += add;
    erase = erase || eraseToo;
    Show(add.boundingRect());
  }
  void Show(const QRect& clientRect) {
    if (widget) widget->update(clientRect.translated(Offset()));
  }
  void PaintNow() {
    if (!invalid.isEmpty() && painted) ControlAccess::Paint(control);
  }
};

namespace platform::vcl::detail {

// Guards event delivery: exceptions go to the application's handler, and a
// peer destroyed by the handler is noticed.
template <class F>
void Deliver(TObject* sender, F&& f) {
  try {
    f();
  } catch (...) {
    HandleControlException(sender);
  }
}

inline QRect QR(const TRect& r) { return ToQRect(r); }

// The peer of one of our windows, or null.
TWidgetPeer* PeerOf(HWND hwnd);

}  // namespace platform::vcl::detail
