// Custom and graphic controls: their canvases draw on a backing image, during
// a paint limited to the area being painted.
#include "platform/vcl/PaintedControls.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/vcl/WidgetPeer.h"

using namespace platform::vcl::detail;

namespace platform::vcl::detail {
// The resolver supplies no surface while the control has no peer, is not painted, or has no
// backing image. seenPaint keeps the peer and paint serial last seen across calls, so the canvas
// clip is cleared once when each paint starts and not on every later resolution within it.
void BindWindowCanvas(TCanvas* canvas, TWinControl* control) {
  auto seenPaint = std::make_shared<std::pair<TWidgetPeer*, unsigned>>(nullptr, 0);
  SetCanvasResolver(canvas, [canvas, control, seenPaint](CanvasTarget& t) {
    TWidgetPeer* peer = control->Peer();
    if (!peer || !peer->painted || peer->backing.isNull()) return false;
    // A paint starts unclipped, as a paint device context does.
    if (peer->inPaint && (seenPaint->first != peer || seenPaint->second != peer->paintSerial)) {
      *seenPaint = {peer, peer->paintSerial};
      canvas->ClearClip();
    }
    // These are client coordinates, so the origin stays at zero. The paint clip applies only
    // during a paint, and changed shows the touched image area on the widget.
    t.image = &peer->backing;
    t.bounds = TRect{0, 0, peer->ClientW(), peer->ClientH()};
    t.paintClip = peer->inPaint ? &peer->paintClip : nullptr;
    t.changed = [peer](const TRect& r) { peer->Show(QR(r)); };
    return true;
  });
}
}  // namespace platform::vcl::detail

TCustomControl::TCustomControl(TComponent* owner) : TWinControl(owner), canvas_(std::make_unique<TCanvas>()) {
  BindWindowCanvas(canvas_.get(), this);
}

// Drops the resolver, which holds a pointer to this control, before the control's members are
// destroyed.
TCustomControl::~TCustomControl() { SetCanvasResolver(canvas_.get(), nullptr); }

// Draws on the parent's backing image with the origin at this control's Left and Top. The parent's
// paint clip is moved into this control's coordinates. For example, a parent rectangle
// (10,10,50,50) with the control at Left 8 and Top 4 becomes (2,6,42,46). The shared vector is
// refilled on each resolution, so the pointer handed out stays valid.
TGraphicControl::TGraphicControl(TComponent* owner) : TControl(owner), canvas_(std::make_unique<TCanvas>()) {
  auto clip = std::make_shared<std::vector<TRect>>();
  SetCanvasResolver(canvas_.get(), [this, clip](CanvasTarget& t) {
    TWinControl* p = Parent();
    TWidgetPeer* peer = p ? p->Peer() : nullptr;
    if (!peer || !peer->painted || peer->backing.isNull()) return false;
    t.image = &peer->backing;
    t.originX = Left();
    t.originY = Top();
    t.bounds = TRect{0, 0, Width(), Height()};
    if (peer->inPaint) {
      clip->clear();
      for (TRect r : peer->paintClip) {
        OffsetRect(r, -Left(), -Top());
        clip->push_back(r);
      }
      t.paintClip = clip.get();
    }
    t.changed = [peer](const TRect& r) { peer->Show(QR(r)); };
    return true;
  });
}

TGraphicControl::~TGraphicControl() { SetCanvasResolver(canvas_.get(), nullptr); }

// WM_PAINT goes straight to Paint, and every other message goes to TControl.
void TGraphicControl::WndProc(TMessage& m) {
  if (m.Msg == WM_PAINT) {
    Paint();
    return;
  }
  TControl::WndProc(m);
}
