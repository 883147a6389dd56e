// The terminal's view: cell size, view metrics and bar wants, the view origin
// and the scroll messages, painting, the repaint step, the caret and the 100 ms
// timer.
#include <algorithm>

#include "terminal/AdTerminal.h"

namespace {
// The caret is hidden while the view paints and shown again at the cursor,
// also when painting raises.
struct CaretHidden {
  explicit CaretHidden(TAdCustomTerminal* t) : self(t) { self->HideCaretIfShown(); }
  ~CaretHidden() { self->ShowCaretIfAllowed(); }
  CaretHidden(const CaretHidden&) = delete;
  CaretHidden& operator=(const CaretHidden&) = delete;
  TAdCustomTerminal* self;
};
}  // namespace

void TAdCustomTerminal::MeasureCell() {
  // A new window or font.
  ForgetSettledBars();
  charWidth_ = 0;
  charHeight_ = 0;
  TTextMetric tm;
  GetFontTextMetrics(Font(), tm);
  charHeight_ = tm.tmHeight + tm.tmExternalLeading;
  charWidth_ = tm.tmMaxCharWidth;
  if (HandleAllocated() && (charWidth_ != 0 || charHeight_ != 0)) {
    RecalcView();
    Invalidate();
  }
}

bool TAdCustomTerminal::HorzScrollBarNeeded() const { return HorzBarWanted && (!hideScrollbars_ || CursorPastCols); }

bool TAdCustomTerminal::VertScrollBarNeeded(bool wanted) const {
  return (wanted && (!hideScrollbars_ || CursorPastRows)) || (scrollback_ && ScrollbackRows() > Rows());
}

namespace {
struct Fit {
  int cols, rows;
};

// The columns and rows wholly shown once the bars have settled. A bar that comes
// or goes changes the other's room, and the vertical bar also goes when its page
// covers its range; deciding each in the room the other leaves keeps a
// re-creation from asking for one that undoes it. From the window's vertical bar:
// the horizontal bar, then the vertical one in the room it leaves, and so on. A
// bar only ever makes the other more likely, so this settles at once.
Fit SettledFit(TAdCustomTerminal& t, LONG style) {
  const int c = t.Columns(), r = t.Rows(), sv = t.ScrollbackRows();
  const bool hide = t.HideScrollbars();
  const int freeW = t.ClientWidth() + ((style & WS_VSCROLL) ? kScrollBarSize : 0);
  const int freeH = t.ClientHeight() + ((style & WS_HSCROLL) ? kScrollBarSize : 0);
  auto colsBeside = [&](bool vert) {
    return std::min(std::max(freeW - (vert ? kScrollBarSize : 0), 0) / t.CharWidth(), c - t.OriginCol + 1);
  };
  auto rowsAbove = [&](bool horz) {
    return std::min(std::max(freeH - (horz ? kScrollBarSize : 0), 0) / t.CharHeight(), r - t.OriginRow + 1);
  };
  auto horzShown = [&](int cols) { return c > cols && (!hide || (t.HorzBarWanted && t.CursorPastCols)); };
  auto vertShown = [&](int rows) {
    const bool wanted = r > rows && (t.VertBarWanted || !hide);
    const bool needed = t.VertScrollBarNeeded(wanted);
    const int range = wanted && !t.Scrollback() ? r : sv;
    return needed && range > rows;
  };
  bool vert = (style & WS_VSCROLL) != 0;
  bool horz = horzShown(colsBeside(vert));
  for (int i = 0; i < 3; ++i) {
    vert = vertShown(rowsAbove(horz));
    const bool next = horzShown(colsBeside(vert));
    if (next == horz) break;
    horz = next;
  }
  return Fit{colsBeside(vert), rowsAbove(horz)};
}
}  // namespace

void TAdCustomTerminal::RecalcView(bool originMoved) {
  if (!emulator_) {
    VisibleCols = 0;
    VisibleRows = 0;
    return;
  }
  const int c = Columns(), r = Rows(), w = CharWidth(), h = CharHeight();
  const int cw = ClientWidth(), ch = ClientHeight();
  VisibleCols = std::min((cw + w - 1) / w, c - OriginCol + 1);
  FullCols = std::min(cw / w, c - OriginCol + 1);
  VisibleRows = std::min((ch + h - 1) / h, r - OriginRow + 1);
  FullRows = std::min(ch / h, r - OriginRow + 1);
  if (HandleAllocated()) {
    // Anything but a move of the origin may have changed what the records leave out.
    if (!originMoved) ForgetSettledBars();
    const BarsKey key{
        .cols = c, .rows = r, .clientW = cw, .clientH = ch, .charW = w, .charH = h, .originRow = OriginRow};
    std::optional<BarsKey>& settled = settledBars_[OriginCol > 1 ? 1 : 0];
    if (!(originMoved && settled == key)) {
      const bool horz = HorzBarWanted, vert = VertBarWanted;
      const bool shown = DecideBars(c, r);
      if (HorzBarWanted != horz || VertBarWanted != vert)
        ForgetSettledBars();
      else
        settled = key;
      if (!shown) return;
    }
  }
  TextRect = TRect{0, 0, std::min(w * VisibleCols, cw), std::min(h * VisibleRows, ch)};
  RightMargin = TRect{TextRect.Right, 0, cw, TextRect.Bottom};
  BottomMargin = TRect{0, TextRect.Bottom, cw, ch};
  if (viewBatch_.depth > 0) {
    viewBatch_.bars = true;
    return;
  }
  UpdateBarsForView();
}

// Following the cursor along a wide line moves the origin once a character, and
// the decision would meet the same inputs each time. Besides the sizes and the first
// row it reads the window's bars, which change only with a new window (measured
// anew) or with a bar's range (whose WM_SIZE recalculates the view at once), and the
// wanted, needed and scrollback states, which change here or forget the records.
bool TAdCustomTerminal::DecideBars(int c, int r) {
  const LONG style = GetWindowLong(Handle(), GWL_STYLE) & static_cast<LONG>(WS_HSCROLL | WS_VSCROLL);
  if (style != settledStyle_) {
    ForgetSettledBars();
    settledStyle_ = style;
  }
  const Fit fit = SettledFit(*this, style);
  if (c > fit.cols) {
    if (!HorzBarWanted && !hideScrollbars_) {
      HorzBarWanted = true;
      PostMessage(Handle(), TM_RECREATEWND, 0, 0);
      return false;
    }
  } else if (HorzScrollBarNeeded()) {
    HorzBarWanted = false;
    PostMessage(Handle(), TM_RECREATEWND, 0, 0);
    return false;
  }
  if (r > fit.rows) {
    if (!VertBarWanted && !hideScrollbars_) {
      VertBarWanted = true;
      if (ScrollbackRows() <= r) {
        PostMessage(Handle(), TM_RECREATEWND, 0, 0);
        return false;
      }
    }
  } else if (VertBarWanted) {
    VertBarWanted = false;
    PostMessage(Handle(), TM_RECREATEWND, 0, 0);
    return false;
  }
  return true;
}

void TAdCustomTerminal::UpdateBarsForView() {
  if (HorzScrollBarNeeded()) UpdateHorzScrollInfo();
  if (VertScrollBarNeeded()) UpdateVertScrollInfo();
}

void TAdCustomTerminal::UpdateHorzScrollInfo() {
  HorzScrollInfo.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  HorzScrollInfo.nMin = 0;
  HorzScrollInfo.nMax = Columns() - 1;
  HorzScrollInfo.nPage = static_cast<UINT>(std::max(FullCols, 0));
  HorzScrollInfo.nPos = OriginCol - 1;
  if (HandleAllocated()) SetScrollInfo(Handle(), SB_HORZ, &HorzScrollInfo, TRUE);
}

void TAdCustomTerminal::UpdateVertScrollInfo() {
  VertScrollInfo.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  VertScrollInfo.nMin = VertBarWanted && !scrollback_ ? 0 : Rows() - ScrollbackRows();
  VertScrollInfo.nMax = Rows() - 1;
  VertScrollInfo.nPage = static_cast<UINT>(std::max(FullRows, 0));
  VertScrollInfo.nPos = OriginRow - 1;
  if (HandleAllocated()) SetScrollInfo(Handle(), SB_VERT, &VertScrollInfo, TRUE);
}

namespace {
// Takes the bar's style off the window and makes it anew without the bar.
void RemoveBarStyle(TAdCustomTerminal& t, DWORD bar) {
  if (!t.HandleAllocated()) return;
  const LONG style = GetWindowLong(t.Handle(), GWL_STYLE);
  if (!(style & bar)) return;
  SetWindowLong(t.Handle(), GWL_STYLE, style & ~static_cast<LONG>(bar));
  t.RecreateWnd();
}
}  // namespace

void TAdCustomTerminal::RemoveHorzScrollBar() { RemoveBarStyle(*this, WS_HSCROLL); }
void TAdCustomTerminal::RemoveVertScrollBar() { RemoveBarStyle(*this, WS_VSCROLL); }

void TAdCustomTerminal::UpdateScrollBars() {
  ForgetSettledBars();  // the cursor's past the view, or HideScrollbars, changed
  if (VertScrollBarNeeded())
    UpdateVertScrollInfo();
  else
    RemoveVertScrollBar();
  if (HorzScrollBarNeeded())
    UpdateHorzScrollInfo();
  else
    RemoveHorzScrollBar();
}

void TAdCustomTerminal::UpdateVertBar() {
  ForgetSettledBars();  // Scrollback changed
  if (VertScrollBarNeeded())
    UpdateVertScrollInfo();
  else
    RemoveVertScrollBar();
}

void TAdCustomTerminal::SetAutoScrollback(bool value) {
  if (value == autoScrollback_) return;
  autoScrollback_ = value;
  UpdateVertBar();
}

void TAdCustomTerminal::SetScrollback(bool value) {
  if (value == scrollback_) return;
  scrollback_ = value;
  UpdateVertBar();
}

void TAdCustomTerminal::SetHideScrollbars(bool value) {
  if (value == hideScrollbars_) return;
  hideScrollbars_ = value;
  UpdateScrollBars();
}

void TAdCustomTerminal::SetFollowCursor(bool value) {
  if (value == followCursor_) return;
  followCursor_ = value;
  ScrollToCursor();
}

// ---------------------------------------------------------------- view origin

void TAdCustomTerminal::MoveOrigin(int& origin, int next, bool horizontal) {
  if (next == origin) return;
  const int by = origin - next;
  origin = next;
  const int dx = horizontal ? by * CharWidth() : 0, dy = horizontal ? 0 : by * CharHeight();
  if (viewBatch_.depth > 0) {
    viewBatch_.dx += dx;
    viewBatch_.dy += dy;
  } else if (HandleAllocated()) {
    ScrollWindow(Handle(), dx, dy, nullptr, nullptr);
  }
  RecalcView(true);
  SCROLLINFO& info = horizontal ? HorzScrollInfo : VertScrollInfo;
  info.nPos = origin - 1;
  if (viewBatch_.depth == 0 && HandleAllocated() && (horizontal ? HorzScrollBarNeeded() : VertScrollBarNeeded()))
    SetScrollPos(Handle(), horizontal ? SB_HORZ : SB_VERT, origin - 1, TRUE);
}

// A block of received text moves the cursor once per character, and following it
// may move the origin as often (a line wider than the view, then its carriage
// return): the origin follows every move, the pixels and the bars once at the end.
TAdCustomTerminal::ViewBatch::ViewBatch(TAdCustomTerminal& t) : t_(t) { ++t_.viewBatch_.depth; }

TAdCustomTerminal::ViewBatch::~ViewBatch() {
  if (--t_.viewBatch_.depth == 0) t_.CatchUpView();
}

// Before anything paints, also inside a batch: a message loop run from a handler in
// the middle of a block paints at the origin as it is by then.
void TAdCustomTerminal::CatchUpView() {
  ViewMoves& b = viewBatch_;
  const ViewMoves due = b;
  b.dx = b.dy = 0;
  b.bars = false;
  if (HandleAllocated() && (due.dx != 0 || due.dy != 0)) ScrollWindow(Handle(), due.dx, due.dy, nullptr, nullptr);
  if (due.bars) UpdateBarsForView();
}

void TAdCustomTerminal::SetOriginCol(int col) {
  if (col == OriginCol) return;
  MoveOrigin(OriginCol, std::clamp(col, 1, std::max(Columns() - FullCols + 1, 1)), true);
}

void TAdCustomTerminal::SetOriginRow(int row) {
  if (row == OriginRow) return;
  const int maxRow = std::max(Rows() - FullRows + 1, 1);
  const int minRow = std::min(VertBarWanted && !scrollback_ ? 1 : OldestRow(), maxRow);
  MoveOrigin(OriginRow, std::clamp(row, minRow, maxRow), false);
}

void TAdCustomTerminal::ScrollToCursor() {
  // The built-in emulator's cursor is followed too, so that new output is in view.
  int col, row;
  if (!followCursor_ || !CursorCell(col, row)) return;
  // The cursor's cell ends wholly shown.
  if (col < OriginCol) SetOriginCol(col);
  if (FullCols > 0 && col > OriginCol + FullCols - 1) SetOriginCol(col - FullCols + 1);
  if (row < OriginRow) SetOriginRow(row);
  if (FullRows > 0 && row > OriginRow + FullRows - 1) SetOriginRow(row - FullRows + 1);
}

void TAdCustomTerminal::HScroll(WORD code, int pos) {
  int col;
  switch (code) {
    case SB_LINELEFT: col = OriginCol - 1; break;
    case SB_LINERIGHT: col = OriginCol + 1; break;
    case SB_PAGELEFT: col = OriginCol - FullCols; break;
    case SB_PAGERIGHT: col = OriginCol + FullCols; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: col = pos + 1; break;
    default: return;
  }
  col = std::min(std::max(col, 1), Columns() - FullCols + 1);
  if (col != OriginCol) SetOriginCol(col);
}

void TAdCustomTerminal::VScroll(WORD code, int pos) {
  if (VertBarWanted && autoScrollback_) {
    if (!scrollback_ && code == SB_LINEUP && OriginRow == 1)
      SetScrollback(true);
    else if (scrollback_ && OriginRow > 1)
      SetScrollback(false);
  }
  int row;
  switch (code) {
    case SB_LINEUP: row = OriginRow - 1; break;
    case SB_LINEDOWN: row = OriginRow + 1; break;
    case SB_PAGEUP: row = OriginRow - FullRows; break;
    case SB_PAGEDOWN: row = OriginRow + FullRows; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: row = pos + 1; break;
    default: return;
  }
  if (row != OriginRow) SetOriginRow(row);
}

void TAdCustomTerminal::SizeChanged() {
  RecalcView();
  const int cw = ClientWidth(), ch = ClientHeight();
  if (OriginCol > 1 && CharWidth() * VisibleCols < cw) SetOriginCol(Columns() - cw / CharWidth() + 1);
  if (OriginRow > 1 && CharHeight() * VisibleRows < ch) SetOriginRow(Rows() - ch / CharHeight() + 1);
}

void TAdCustomTerminal::InvalidateRow(int row) {
  if (!HandleAllocated()) return;
  // Where the pixels show the row now: in a batch they still follow the origin before
  // it, and the batch's scroll carries the area along with them; a row it brings in
  // lies in the strip it uncovers. Rows span the window, so a sideways move loses none.
  const int top = (row - OriginRow) * CharHeight() - viewBatch_.dy;
  const TRect r{0, top, ClientWidth(), top + CharHeight()};
  InvalidateRect(Handle(), &r, FALSE);
}

// ---------------------------------------------------------------- painting

void TAdCustomTerminal::PaintWindow() { PaintView(); }

void TAdCustomTerminal::PaintView() {
  const CaretHidden hidden(this);
  TCanvas* c = canvas_.get();
  const TRect clip = c->ClipRect();
  TRect part;
  c->Brush()->SetColor(Color());
  c->Brush()->SetStyle(bsSolid);
  if (IntersectRect(part, clip, RightMargin)) c->FillRect(part);
  if (IntersectRect(part, clip, BottomMargin)) c->FillRect(part);
  if (IntersectRect(part, clip, TextRect)) {
    c->SetClipRect(part);
    if (emulator_) emulator_->Paint();
  }
}

void TAdCustomTerminal::RepaintStep() {
  CatchUpView();
  const CaretHidden hidden(this);
  canvas_->SetClipRect(TRect{0, 0, CharWidth() * VisibleCols, CharHeight() * VisibleRows});
  if (emulator_) emulator_->LazyPaint();
}

// ---------------------------------------------------------------- caret

void TAdCustomTerminal::MakeCaret() {
  if (!HandleAllocated()) return;
  CaretCreated = true;
  switch (cursorType_) {
    case ctUnderline: CreateCaret(Handle(), nullptr, CharWidth(), 2); break;
    case ctBlock: CreateCaret(Handle(), nullptr, CharWidth(), CharHeight()); break;
    case ctNone: CaretCreated = false; break;
  }
}

void TAdCustomTerminal::SetCursorType(TAdCursorType value) {
  if (value == cursorType_) return;
  HideCaretIfShown();
  FreeCaret();
  cursorType_ = value;
  // The caret is the focused window's: an unfocused terminal makes its own on focus.
  if (HandleAllocated() && Focused()) MakeCaret();
  ShowCaretIfAllowed();
}

void TAdCustomTerminal::SetFocusMsg() {
  HideCaretIfShown();
  FreeCaret();
  MakeCaret();
  ShowCaretIfAllowed();
}

void TAdCustomTerminal::KillFocusMsg() {
  HideCaretIfShown();
  FreeCaret();
}

void TAdCustomTerminal::FreeCaret() {
  if (!CaretCreated) return;
  DestroyCaret();
  CaretCreated = false;
  CaretShown = false;
}

void TAdCustomTerminal::HideCaretIfShown() {
  if (!CaretShown) return;
  HideCaret(Handle());
  CaretShown = false;
}

void TAdCustomTerminal::ShowCaretIfAllowed() {
  if (CaretShown || !CaretCreated || Designing() || !HandleAllocated() || !Focused()) return;
  int col, row;
  if (!CursorCell(col, row)) return;
  const int x = (col - OriginCol) * CharWidth();
  int y = (row - OriginRow) * CharHeight();
  if (cursorType_ == ctUnderline) y += CharHeight() - 2;
  if (x < 0 || x >= ClientWidth() || y < 0 || y >= ClientHeight()) return;
  ShowCaret(Handle());
  SetCaretPos(x, y);
  CaretShown = true;
}

// ---------------------------------------------------------------- timer

void TAdCustomTerminal::TimerTick(TObject*) {
  if (!emulator_) return;
  if (Selecting && HandleAllocated()) {
    // The drag goes on outside the window: the view scrolls toward the pointer.
    TPoint p;
    GetCursorPos(&p);
    ::ScreenToClient(Handle(), &p);
    if (HorzBarWanted) {
      if (p.X < 0)
        HScroll(SB_LINELEFT, 0);
      else if (p.X >= ClientWidth())
        HScroll(SB_LINERIGHT, 0);
    }
    if (p.Y < 0)
      VScroll(SB_LINEUP, 0);
    else if (p.Y >= ClientHeight())
      VScroll(SB_LINEDOWN, 0);
    MouseMove(ssLeft, p.X, p.Y);
  }
  if (blinkTime_ > 0) {
    BlinkElapsed += 100;
    if (BlinkElapsed > blinkTime_) {
      BlinkPhase = !BlinkPhase;
      if (emulator_->HasBlinkingText()) {
        CatchUpView();
        const CaretHidden hidden(this);
        canvas_->SetClipRect(TRect{0, 0, CharWidth() * VisibleCols, CharHeight() * VisibleRows});
        emulator_->BlinkPaint(BlinkPhase);
      }
      BlinkElapsed = 0;
    }
  }
  if (!UseLazyDisplay) return;
  LazyElapsed += 100;
  // The thresholds come first: asking NeedsUpdate takes the buffer's cursor-moved
  // flag, and a move asked about on a tick that paints nothing would never be shown.
  if (LazyElapsed <= lazyTimeDelay_ && LazyBytes <= lazyByteDelay_) return;
  if (!emulator_->NeedsUpdate()) return;
  RepaintStep();
  LazyElapsed = 0;
  LazyBytes = 0;
}
