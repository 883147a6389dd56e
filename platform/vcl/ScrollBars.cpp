// Scroll bars: the two bars of a painted widget, which report their actions
// as WM_VSCROLL and WM_HSCROLL and come and go with their range, and the
// scroll-bar window calls.
#include <QPointer>
#include <QScrollBar>
#include <algorithm>

#include "platform/vcl/WidgetPeer.h"

using namespace platform::vcl::detail;

// Creates one toolkit scroll bar for each axis; the loop index is used as SB_VERT or SB_HORZ. The
// bars take no focus, so keyboard focus stays on the widget. A user action never moves a bar by
// itself: it becomes a WM_VSCROLL or WM_HSCROLL for the control, and the bar then shows the
// position the control stored.
void TWidgetPeer::MakeBars() {
  for (int bar = 0; bar < 2; ++bar) {
    auto* sb = new QScrollBar(bar == SB_VERT ? Qt::Vertical : Qt::Horizontal, widget);
    sb->setFocusPolicy(Qt::NoFocus);
    bars[bar].widget = sb;
    // Only the listed slider actions become SB_ codes; any other action returns before a message
    // is built.
    QObject::connect(sb, &QAbstractSlider::actionTriggered, sb, [this, bar, sb](int action) {
      WORD code;
      switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
        case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
        case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
        case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
        case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
        case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
        case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
        default: return;
      }
      // Only thumb tracking reports the slider's live position. Line and page steps report the
      // stored position and leave the new one to the control. The value is kept in track, so
      // SIF_TRACKPOS reads it while the handler runs.
      int pos = code == SB_THUMBTRACK ? sb->sliderPosition() : bars[bar].pos;
      bars[bar].track = pos;
      TWinControl* c = control;
      UINT msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
      // The QPointer turns null if the bar is deleted while the message is handled, so the reset
      // below is skipped then.
      QPointer<QScrollBar> guard(sb);
      // The position goes through a WORD, so only its low 16 bits arrive: 70000 arrives as 4464.
      Deliver(c, [&] { c->Perform(msg, MAKELPARAM(code, static_cast<WORD>(pos)), 0); });
      // The control decides the position; the bar shows what it decided.
      if (guard) guard->setSliderPosition(bars[bar].pos);
    });
    // Releasing the thumb sends the final slider position as SB_THUMBPOSITION, then SB_ENDSCROLL,
    // both inside one Deliver call.
    QObject::connect(sb, &QAbstractSlider::sliderReleased, sb, [this, bar, sb]() {
      int pos = sb->sliderPosition();
      TWinControl* c = control;
      UINT msg = bar == SB_VERT ? WM_VSCROLL : WM_HSCROLL;
      Deliver(c, [&] {
        c->Perform(msg, MAKELPARAM(SB_THUMBPOSITION, static_cast<WORD>(pos)), 0);
        c->Perform(msg, MAKELPARAM(SB_ENDSCROLL, 0), 0);
      });
    });
  }
}

// Hides the bars that HasBar rejects and puts the others along the right and bottom edges inside
// the border. The vertical bar is ClientH() tall and the horizontal one is ClientW() wide.
void TWidgetPeer::LayoutBars() {
  for (int bar = 0; bar < 2; ++bar) {
    QScrollBar* sb = bars[bar].widget;
    if (!sb) continue;
    if (!HasBar(bar)) {
      sb->hide();
      continue;
    }
    if (bar == SB_VERT)
      sb->setGeometry(width - border - kScrollBarSize, border, kScrollBarSize, ClientH());
    else
      sb->setGeometry(border, height - border - kScrollBarSize, ClientW(), kScrollBarSize);
    // The range is synced before show, so a bar never appears with stale values.
    SyncBar(bar);
    sb->show();
  }
}

// Returns false when the bar is already in the requested state. Otherwise it flips the bar's bit
// and lays out again. It also resizes the backing image, because the client area changed.
bool TWidgetPeer::ShowBar(int bar, bool show) {
  if (HasBar(bar) == show) return false;
  barStyle ^= BarBit(bar);
  style = show ? (style | BarBit(bar)) : (style & ~BarBit(bar));
  LayoutBars();
  ResizeBacking();
  return true;
}

// Converts the stored range into the toolkit's, where the top value is max minus (page - 1). For
// example, min 0, max 99 and page 10 give range 0..90 with page step 10. Signals stay blocked, so
// syncing raises none. The bar is disabled when there is nothing to scroll.
void TWidgetPeer::SyncBar(int bar) {
  QScrollBar* sb = bars[bar].widget;
  if (!sb) return;
  const Bar& b = bars[bar];
  int hi = b.max - std::max(static_cast<int>(b.page) - 1, 0);
  sb->blockSignals(true);
  sb->setRange(b.min, std::max(b.min, hi));
  sb->setPageStep(std::max<int>(1, static_cast<int>(b.page)));
  sb->setSingleStep(1);
  sb->setValue(b.pos);
  sb->setEnabled(hi > b.min);
  sb->blockSignals(false);
}

namespace {
// Returns null when hwnd has no peer or bar is neither SB_HORZ nor SB_VERT. peerOut is written
// only on success.
TWidgetPeer::Bar* BarOf(HWND hwnd, int bar, TWidgetPeer** peerOut) {
  TWidgetPeer* peer = PeerOf(hwnd);
  if (!peer || (bar != SB_HORZ && bar != SB_VERT)) return nullptr;
  if (peerOut) *peerOut = peer;
  return &peer->bars[bar];
}

// Raises max to at least min, caps page at the range size, then clamps pos into min..max-page+1.
// For example, min 0, max 9 and page 20 give page 10 and pos 0.
void Clamp(TWidgetPeer::Bar& b) {
  if (b.max < b.min) b.max = b.min;
  UINT size = static_cast<UINT>(b.max - b.min + 1);
  if (b.page > size) b.page = size;
  int hi = b.max - std::max(static_cast<int>(b.page) - 1, 0);
  b.pos = std::clamp(b.pos, b.min, std::max(b.min, hi));
}
}  // namespace

// Applies only the fields named in fMask, then clamps them. When the range or page changes, the
// bar is shown or hidden. With SIF_DISABLENOSCROLL, a bar that stops scrolling stays visible but
// SyncBar disables it. The redraw flag is ignored. Returns the clamped position.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL) {
  TWidgetPeer* peer = nullptr;
  TWidgetPeer::Bar* b = BarOf(hwnd, bar, &peer);
  if (!b || !info) return 0;
  if (info->fMask & SIF_RANGE) {
    b->min = info->nMin;
    b->max = info->nMax;
  }
  if (info->fMask & SIF_PAGE) b->page = info->nPage;
  if (info->fMask & SIF_POS) b->pos = info->nPos;
  Clamp(*b);
  // The position is saved here because the WM_SIZE handler below may change it.
  const int pos = b->pos;
  bool resized = false;
  if (info->fMask & (SIF_RANGE | SIF_PAGE)) {
    bool scrolls = b->max - std::max(static_cast<int>(b->page) - 1, 0) > b->min;
    if (scrolls || !(info->fMask & SIF_DISABLENOSCROLL)) resized = peer->ShowBar(bar, scrolls);
  }
  peer->SyncBar(bar);
  if (resized) {
    // The handler may set the bars again or even recreate the window.
    TWinControl* c = peer->control;
    // A bar appearing or vanishing changes the client size, so the control is told with WM_SIZE.
    c->Perform(WM_SIZE, 0, MAKELPARAM(static_cast<WORD>(c->ClientWidth()), static_cast<WORD>(c->ClientHeight())));
    // ClientResized runs only when hwnd still belongs to the same control.
    if (TWinControl::FindControl(hwnd) == c) ControlAccess::ClientResized(c);
    // The bar is looked up again. If it is gone, the position saved earlier is returned.
    if (TWidgetPeer::Bar* now = BarOf(hwnd, bar, nullptr)) return now->pos;
  }
  return pos;
}

// Copies only the requested fields. SIF_TRACKPOS yields the position of the last scroll action.
BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  TWidgetPeer::Bar* b = BarOf(hwnd, bar, nullptr);
  if (!b || !info) return FALSE;
  if (info->fMask & SIF_RANGE) {
    info->nMin = b->min;
    info->nMax = b->max;
  }
  if (info->fMask & SIF_PAGE) info->nPage = b->page;
  if (info->fMask & SIF_POS) info->nPos = b->pos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = b->track;
  return TRUE;
}

// Returns the position from before the call; the new one may be clamped.
int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
  TWidgetPeer::Bar* b = BarOf(hwnd, bar, nullptr);
  if (!b) return 0;
  int old = b->pos;
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = pos;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return old;
}

int GetScrollPos(HWND hwnd, int bar) {
  TWidgetPeer::Bar* b = BarOf(hwnd, bar, nullptr);
  return b ? b->pos : 0;
}

// The validity check here exists only to return FALSE. An inverted range is still accepted, and
// Clamp raises max to min.
BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  si.nMin = minPos;
  si.nMax = maxPos;
  if (!BarOf(hwnd, bar, nullptr)) return FALSE;
  SetScrollInfo(hwnd, bar, &si, redraw);
  return TRUE;
}
