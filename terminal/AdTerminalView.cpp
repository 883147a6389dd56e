// The terminal's view: cell size, view metrics and bar wants, painting, the
// repaint step and the 100 ms timer.
#include <algorithm>

#include "terminal/AdTerminal.h"

void TAdCustomTerminal::MeasureCell() {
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

bool TAdCustomTerminal::HorzScrollBarNeeded() const { return HorzBarWanted && (!HideScrollbars || CursorPastCols); }

bool TAdCustomTerminal::VertScrollBarNeeded() const {
  return (VertBarWanted && (!HideScrollbars || CursorPastRows)) || (Scrollback && ScrollbackRows() > Rows());
}

void TAdCustomTerminal::RecalcView() {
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
    if (c > FullCols) {
      if (!HorzBarWanted && !HideScrollbars) {
        HorzBarWanted = true;
        PostMessage(Handle(), TM_RECREATEWND, 0, 0);
        return;
      }
    } else if (HorzScrollBarNeeded()) {
      HorzBarWanted = false;
      PostMessage(Handle(), TM_RECREATEWND, 0, 0);
      return;
    }
    if (r > FullRows) {
      if (!VertBarWanted && !HideScrollbars) {
        VertBarWanted = true;
        if (ScrollbackRows() <= r) {
          PostMessage(Handle(), TM_RECREATEWND, 0, 0);
          return;
        }
      }
    } else if (VertBarWanted) {
      VertBarWanted = false;
      PostMessage(Handle(), TM_RECREATEWND, 0, 0);
      return;
    }
  }
  TextRect = TRect{0, 0, std::min(w * VisibleCols, cw), std::min(h * VisibleRows, ch)};
  RightMargin = TRect{TextRect.Right, 0, cw, TextRect.Bottom};
  BottomMargin = TRect{0, TextRect.Bottom, cw, ch};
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
  VertScrollInfo.nMin = VertBarWanted && !Scrollback ? 0 : Rows() - ScrollbackRows();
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
  if (VertScrollBarNeeded())
    UpdateVertScrollInfo();
  else
    RemoveVertScrollBar();
  if (HorzScrollBarNeeded())
    UpdateHorzScrollInfo();
  else
    RemoveHorzScrollBar();
}

// ---------------------------------------------------------------- painting

void TAdCustomTerminal::PaintWindow() { PaintView(); }

void TAdCustomTerminal::PaintView() {
  HideCaretIfShown();
  struct Show {
    TAdCustomTerminal* self;
    ~Show() { self->ShowCaretIfAllowed(); }
  } show{this};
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
  HideCaretIfShown();
  struct Show {
    TAdCustomTerminal* self;
    ~Show() { self->ShowCaretIfAllowed(); }
  } show{this};
  canvas_->SetClipRect(TRect{0, 0, CharWidth() * VisibleCols, CharHeight() * VisibleRows});
  if (emulator_) emulator_->LazyPaint();
}

// ---------------------------------------------------------------- caret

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
  TAdTerminalBuffer* b = emulator_ ? emulator_->Buffer() : nullptr;
  if (!b) return;
  int x, y;
  if (b->UseAbsAddress) {
    x = (b->GetCursorCol() - OriginCol) * CharWidth();
    y = (b->GetCursorRow() - OriginRow) * CharHeight();
  } else {
    x = (b->GetCursorCol() + b->GetOriginCol() - 1 - OriginCol) * CharWidth();
    y = (b->GetCursorRow() + b->GetOriginRow() - 1 - OriginRow) * CharHeight();
  }
  if (CursorType == ctUnderline) y += CharHeight() - 2;
  if (x < 0 || x >= ClientWidth() || y < 0 || y >= ClientHeight()) return;
  ShowCaret(Handle());
  SetCaretPos(x, y);
  CaretShown = true;
}

// ---------------------------------------------------------------- timer

void TAdCustomTerminal::TimerTick(TObject*) {
  if (!UseLazyDisplay || !emulator_) return;
  LazyElapsed += 100;
  // The thresholds come first: asking NeedsUpdate takes the buffer's cursor-moved
  // flag, and a move asked about on a tick that paints nothing would never be shown.
  if (LazyElapsed <= lazyTimeDelay_ && LazyBytes <= lazyByteDelay_) return;
  if (!emulator_->NeedsUpdate()) return;
  RepaintStep();
  LazyElapsed = 0;
  LazyBytes = 0;
}
