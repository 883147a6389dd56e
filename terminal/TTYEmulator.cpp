/*
 * Turns incoming bytes into buffer writes or control commands, and paints the buffer onto the
 * terminal's canvas. Both paint paths first bring the buffer's colours in line with the
 * terminal's. They then hand each row span to PaintRow, which splits it into runs of cells that
 * share fore colour, back colour and attributes. DrawRuns draws each run with one opaque text call
 * at fixed cell widths. It returns each run record to a per-emulator free list, and AcquireRun
 * allocates a new record only when that list is empty.
 */
#include "terminal/TTYEmulator.h"

#include <algorithm>

#include "terminal/AdTerminal.h"

TAdTTYEmulator::TAdTTYEmulator(TComponent* owner)
    : TAdTerminalEmulator(owner, std::make_unique<TAdTerminalBuffer>(false)), textBuf_(256, 0), charWidths_(255, 0) {
  // Routes the buffer's cursor-move notices to the base class's handler.
  Buffer()->OnCursorMoved = TAdTerminalCursorMovedEvent(static_cast<TAdTerminalEmulator*>(this), &TAdTerminalEmulator::BufferCursorMoved);
  // A terminal beside it adopts it: a plain new is seen whole too.
  AfterConstruction();
}

TAdTTYEmulator::~TAdTTYEmulator() {
  ReleaseTerminal();
  FreeRunPool();
}

TAdEmuCommand TAdTTYEmulator::ControlToCommand(uint8_t ch) {
  switch (ch) {
    case 7: return ecBell;
    case 8: return ecBackspace;
    case 9: return ecTabHorz;
    case 10: return ecLF;
    case 13: return ecCR;
    default: return ecNone;
  }
}

// The cursor flag is read last because GetCursorMoved clears it. While a rectangle or a full
// refresh is pending, the flag is left set for the paint to see.
bool TAdTTYEmulator::NeedsUpdate() {
  if (Buffer()->HasInvalidRect()) return true;
  if (RefreshAll) return true;
  return Buffer()->GetCursorMoved();
}

void TAdTTYEmulator::Clear() { Buffer()->EraseScreen(); }
void TAdTTYEmulator::ClearAll() { Buffer()->EraseAll(); }

void TAdTTYEmulator::KeyPress(WideChar& key) {
  if (key == 8) key = 127;
  SendChar(KeyToAnsi(key), true, csKeyboard);
}

void TAdTTYEmulator::Interpret(uint8_t ch) {
  if (ch >= 32)
    Buffer()->WriteChar(static_cast<char>(ch));
  else
    ExecuteTerminalCommand(ControlToCommand(ch), nullptr);
}

void TAdTTYEmulator::ProcessBlock(const void* data, int len, TAdCharSource source) {
  ForEachReplacedChar(data, len, source, [this](char c) { Interpret(static_cast<uint8_t>(c)); });
}

// ---------------------------------------------------------------- painting

void TAdTTYEmulator::SyncColors() {
  TAdCustomTerminal* t = Terminal();
  TAdTerminalBuffer* b = Buffer();
  // Compared with the buffer's current colours. On a change, the SetDef calls recolour every cell
  // still in the old default colour, and RefreshAll makes the next lazy paint redraw everything.
  if (t->Color() == b->BackColor() && t->Font()->Color() == b->ForeColor()) return;
  b->SetDefBackColor(t->Color());
  b->SetDefForeColor(t->Font()->Color());
  b->SetBackColor(t->Color());
  b->SetForeColor(t->Font()->Color());
  RefreshAll = true;
}

void TAdTTYEmulator::LazyPaint() {
  if (!Terminal()) return;
  SyncColors();
  // The callback's fourth argument is ignored, so both paint paths draw rows the same way.
  PaintInvalidRows(RefreshAll, [this](int row, int fromCol, int toCol, bool) { PaintRow(row, fromCol, toCol); });
}

void TAdTTYEmulator::Paint() {
  if (!Terminal()) return;
  SyncColors();
  PaintClipRows([this](int row, int fromCol, int toCol, bool) { PaintRow(row, fromCol, toCol); });
}

void TAdTTYEmulator::PaintRow(int row, int firstCol, int lastCol) {
  TAdCustomTerminal* t = Terminal();
  TAdTerminalBuffer* b = Buffer();
  // Rows and columns are 1-based here. The span is cut to the visible window and, through
  // ColCount, to the buffer's row width; e.g. OriginCol 1, VisibleCols 80, 80 columns and a span
  // of 70..120 become 70..80.
  if (row < t->OriginRow || row > t->OriginRow + t->VisibleRows - 1) return;
  if (lastCol < t->OriginCol || firstCol >= t->OriginCol + t->VisibleCols) return;
  firstCol = std::max(firstCol, t->OriginCol);
  lastCol = std::min({lastCol, t->OriginCol + t->VisibleCols - 1, b->ColCount()});
  if (firstCol > lastCol) return;
  const TColor* fore = b->GetLineForeColorPtr(row);
  const TColor* back = b->GetLineBackColorPtr(row);
  const uint8_t* attrs = b->GetLineAttrPtr(row);
  TAdPaintRun* runs = nullptr;
  int start = firstCol;
  for (int col = firstCol; col <= lastCol; ++col) {
    // i and s are the 0-based indexes of col and of the run start, so i + 1 is the next cell. A
    // run ends at lastCol, whose next cell is never read, or where the next cell differs from the
    // run's first; e.g. colours A A B B B over columns 1..5 give runs 1..2 and 3..5.
    const int i = col - 1, s = start - 1;
    const bool ends = col == lastCol || fore[i + 1] != fore[s] || back[i + 1] != back[s] || attrs[i + 1] != attrs[s];
    if (!ends) continue;
    TAdPaintRun* run = AcquireRun();
    run->FirstCol = start;
    run->LastCol = col;
    run->ForeColor = fore[s];
    run->BackColor = back[s];
    run->Attrs = attrs[s];
    // Prepended, so DrawRuns receives the runs from right to left.
    run->Next = runs;
    runs = run;
    start = col + 1;
  }
  DrawRuns(row, runs);
}

namespace {
TColor Brighten(TColor c) {
  auto up = [](int v) { return std::min(v + 128, 255); };
  // Each channel rises by 128, capped at 255: RGB(0,128,200) becomes RGB(128,255,255).
  return RGB(up(GetRValue(c)), up(GetGValue(c)), up(GetBValue(c)));
}
}  // namespace

void TAdTTYEmulator::DrawRuns(int row, TAdPaintRun* runs) {
  TAdCustomTerminal* t = Terminal();
  TAdTerminalBuffer* b = Buffer();
  TCanvas* canvas = t->Canvas();
  const auto* chars = static_cast<const char*>(b->GetLineCharPtr(row));
  const int w = t->CharWidth(), h = t->CharHeight();
  const int top = (row - t->OriginRow) * h, bottom = top + h;
  const size_t cols = static_cast<size_t>(b->ColCount());
  // One byte per column plus the terminator. Every width is set to the cell width, so ExtTextOut
  // places each character in its own cell.
  if (textBuf_.size() < cols + 1) textBuf_.resize(cols + 1);
  if (charWidths_.size() < cols) charWidths_.resize(cols);
  std::fill(charWidths_.begin(), charWidths_.begin() + static_cast<std::ptrdiff_t>(cols), w);
  // Every record goes back to the pool whatever the drawing does.
  struct Release {
    TAdTTYEmulator* self;
    // Holds a reference to runs, so it follows the loop's progress; if drawing throws, it releases
    // only the records not yet drawn.
    TAdPaintRun*& runs;
    ~Release() {
      while (runs) {
        TAdPaintRun* next = runs->Next;
        self->ReleaseRun(runs);
        runs = next;
      }
    }
  } release{this, runs};
  while (runs) {
    TAdPaintRun* run = runs;
    // Reverse and Selected each swap the two colours, so having both set cancels the swap.
    const bool inverted = ((run->Attrs & Reverse) != 0) != ((run->Attrs & Selected) != 0);
    TColor text = inverted ? run->BackColor : run->ForeColor;
    TColor background = inverted ? run->ForeColor : run->BackColor;
    if (run->Attrs & Invisible)
      text = background;
    else if (run->Attrs & Bold)
      (inverted ? background : text) = Brighten(run->ForeColor);
    const int n = run->LastCol - run->FirstCol + 1;
    std::copy(chars + run->FirstCol - 1, chars + run->LastCol, textBuf_.begin());
    textBuf_[static_cast<size_t>(n)] = 0;
    canvas->Brush()->SetColor(background);
    // E.g. OriginCol 1, a cell width of 8 and a run over columns 3..5 give left 16 and right 40.
    const int left = (run->FirstCol - t->OriginCol) * w, right = left + n * w;
    canvas->SetFont(t->Font());
    canvas->Font()->SetColor(text);
    const TRect cell{left, top, right, bottom};
    canvas->ExtTextOut(left, top, ETO_OPAQUE, &cell, AnsiToUtf8(AnsiString(textBuf_.data(), static_cast<size_t>(n))),
                       charWidths_.data());
    canvas->Pen()->SetColor(text);
    if (run->Attrs & Underline) {
      // Both lines use the pen set to the text colour. The underline sits two pixels above the
      // cell's bottom.
      canvas->MoveTo(left, bottom - 2);
      canvas->LineTo(right, bottom - 2);
    }
    if (run->Attrs & Strikethrough) {
      const int y = top + (bottom - top) / 2;
      canvas->MoveTo(left, y);
      canvas->LineTo(right, y);
    }
    // The list advances before the record is released, so the guard never releases the same record
    // twice.
    runs = run->Next;
    ReleaseRun(run);
  }
}

TAdPaintRun* TAdTTYEmulator::AcquireRun() {
  // A reused record keeps its old fields, and PaintRow overwrites every one of them.
  if (!runPool_) return new TAdPaintRun;
  TAdPaintRun* run = runPool_;
  runPool_ = run->Next;
  return run;
}

void TAdTTYEmulator::ReleaseRun(TAdPaintRun* run) {
  run->Next = runPool_;
  runPool_ = run;
}

// Called from the destructor; this is the only place where run records are deleted.
void TAdTTYEmulator::FreeRunPool() {
  while (runPool_) {
    TAdPaintRun* next = runPool_->Next;
    delete runPool_;
    runPool_ = next;
  }
}

namespace {
// At start-up, so that a form can name the class before any emulator exists.
[[maybe_unused]] const bool registeredAtStart = (RegisterTTYEmulatorClass(), true);
}  // namespace
