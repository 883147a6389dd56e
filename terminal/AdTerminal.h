#pragma once
// The terminal control: a windowed control that shows a terminal screen for one
// serial port. It binds to a port through ComPort, takes the port's received
// blocks on the dispatcher thread through a data-available handler into its byte
// queue, and feeds them on the window thread to its emulator (its own TTY
// emulator unless another is assigned), writing them to the capture file when
// capturing. Window thread only, except the handler (TerminalInput).
//
// Its operations are spread over two files:
//   AdTerminal.cpp      members, binding, activation, emulator, window, received data, capture
//   AdTerminalView.cpp  cell size, view metrics, scrolling, painting, the caret and the timer
//   AdTerminalSelection.cpp  keys, mouse selection and the clipboard
#include <climits>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/vcl/ControlCanvas.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FileStream.h"
#include "platform/vcl/WindowCalls.h"
#include "port/AdPort.h"
#include "port/OoMisc.h"
#include "terminal/TTYEmulator.h"
#include "terminal/TerminalInput.h"

constexpr UINT TM_RECREATEWND = 0x7E4D;
constexpr UINT TM_ACTIVATE = 0x7E89;

enum TAdCaptureMode { cmOff, cmOn, cmAppend };
enum TAdCursorType { ctNone, ctUnderline, ctBlock };

inline constexpr const char* DefaultCaptureFile = "VUDURUDE.CAP";

class TAdCustomTerminal : public TApdBaseWinControl {
 public:
  explicit TAdCustomTerminal(TComponent* owner);
  ~TAdCustomTerminal() override;
  TAdCustomTerminal(const TAdCustomTerminal&) = delete;
  TAdCustomTerminal& operator=(const TAdCustomTerminal&) = delete;

  // ---- Received data and written text ----
  void Clear();
  void WriteChar(char ch);
  void WriteString(const AnsiString& s);
  // The handler and queue the dispatcher thread uses.
  TAdTerminalInput& Input() { return *input_; }
  TTriggerEvent DataAvailHandler() const;
  // An emulator's reply to the port. One the port refuses costs no received byte:
  // inside a drain its failure is shown after the block, outside one it raises;
  // only the first failure is told until a reply goes out again.
  void SendReply(const AnsiString& text);

  // ---- Properties ----
  bool Active() const { return active_; }
  void SetActive(bool value);
  bool AutoCopy = true;
  bool AutoScrollback() const { return autoScrollback_; }
  void SetAutoScrollback(bool value);
  int BlinkTime() const { return blinkTime_; }
  void SetBlinkTime(int value);
  TBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TBorderStyle value);
  TAdCaptureMode Capture() const { return capture_; }
  void SetCapture(TAdCaptureMode value);
  const String& CaptureFile() const { return captureFile_; }
  void SetCaptureFile(const String& value);
  int Columns() const;
  void SetColumns(int value);
  TApdCustomComPort* ComPort() const { return comPort_; }
  void SetComPort(TApdCustomComPort* value);
  TAdCursorType CursorType() const { return cursorType_; }
  void SetCursorType(TAdCursorType value);
  bool FollowCursor() const { return followCursor_; }
  void SetFollowCursor(bool value);
  bool HalfDuplex = false;
  bool HideScrollbars() const { return hideScrollbars_; }
  void SetHideScrollbars(bool value);
  int LazyByteDelay() const { return lazyByteDelay_; }
  void SetLazyByteDelay(int value);
  int LazyTimeDelay() const { return lazyTimeDelay_; }
  void SetLazyTimeDelay(int value);
  bool MouseSelect() const { return mouseSelect_; }
  void SetMouseSelect(bool value);
  bool PasteToPort = false;
  bool PasteToScreen = false;
  int Rows() const;
  void SetRows(int value);
  int ScrollbackRows() const;
  void SetScrollbackRows(int value);
  bool Scrollback() const { return scrollback_; }
  void SetScrollback(bool value);
  bool UseLazyDisplay = true;
  bool WantAllKeys = true;
  bool FreezeScrollBack = true;
  TAdTerminalCursorMovedEvent OnCursorMoved;
  // The assigned emulator, or null while the built-in one is in use.
  TAdTerminalEmulator* Emulator() const;
  void SetEmulator(TAdTerminalEmulator* value);
  // The emulator in use (the built-in one unless another is assigned).
  TAdTerminalEmulator* CurrentEmulator() const { return emulator_; }
  TAdTTYEmulator* BuiltinEmulator() const { return builtin_.get(); }
  TCanvas* Canvas() const { return canvas_.get(); }
  TTimer* Timer() const { return timer_.get(); }

  // ---- State the emulator and the view read ----
  int CharWidth() const { return charWidth_ > 0 ? charWidth_ : 1; }
  int CharHeight() const { return charHeight_ > 0 ? charHeight_ : 1; }
  int VisibleCols = 0, FullCols = 0, VisibleRows = 0, FullRows = 0;
  int OriginCol = 1, OriginRow = 1;
  TRect TextRect, RightMargin, BottomMargin;
  bool HorzBarWanted = false, VertBarWanted = false;
  bool CursorPastCols = false, CursorPastRows = false;
  SCROLLINFO HorzScrollInfo, VertScrollInfo;
  bool CaretCreated = false, CaretShown = false;
  int BlinkElapsed = 0;
  bool BlinkPhase = false;
  int LazyElapsed = 0, LazyBytes = 0;
  bool ActivatePending = false;
  bool HandlerRegistered() const { return handlerRegistered_; }
  // The selection in buffer cells (all zeros when empty) and its anchor cell.
  bool Selecting = false, HasSelection = false;
  int AnchorCol = 0, AnchorRow = 0;
  TRect Selection{0, 0, 0, 0};

  // ---- View ----
  void MeasureCell();
  void RecalcView() { RecalcView(false); }
  bool HorzScrollBarNeeded() const;
  bool VertScrollBarNeeded() const { return VertScrollBarNeeded(VertBarWanted); }
  // The same rule for a bar that is `wanted` or not.
  bool VertScrollBarNeeded(bool wanted) const;
  void UpdateHorzScrollInfo();
  void UpdateVertScrollInfo();
  void RemoveHorzScrollBar();
  void RemoveVertScrollBar();
  void UpdateScrollBars();
  void SetOriginCol(int col);
  void SetOriginRow(int row);
  void ScrollToCursor();
  void InvalidateRow(int row);
  void RepaintStep();
  void MakeCaret();
  void FreeCaret();
  void HideCaretIfShown();
  void ShowCaretIfAllowed();
  void TimerTick(TObject* sender);

  // ---- Selection and clipboard ----
  void CopyToClipboard();
  void PasteFromClipboard();
  void StartSelection(int x, int y);
  void ExtendSelection(int x, int y);
  void ClearSelection();
  void MarkCells(int row, int fromCol, int toCol);
  void UnmarkCells(int row, int fromCol, int toCol);

  void WndProc(TMessage& message) override;

 protected:
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  void CreateParams(TCreateParams& params) override;
  void CreateWnd() override;
  void DestroyWnd() override;
  void PaintWindow() override;
  void KeyDown(WORD& key, TShiftState shift) override;
  void KeyPress(WideChar& key) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;
  void MouseMove(TShiftState shift, int x, int y) override;
  void MouseUp(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  bool Designing() const { return (ComponentState() & csDesigning) != 0; }
  void RequestActivation();
  void Deactivate();
  void ActivateMsg();
  void RegisterHandler(TApdBaseDispatcher* d);
  // Port users: the window and the state callback (which serves while no window exists).
  void AttachToPort();
  void DetachFromPort();
  void PortStateChanged(TObject* port, TPortUserState state);
  void ProcessInputMsg(WPARAM source);
  // A failure met inside a drain (call in a catch block) is shown once the
  // drain's block has been interpreted, through the application's exception handler.
  void DeferReport();
  void ShowDeferredReports();
  void CaptureBlock(const std::vector<uint8_t>& block);
  void CloseCapture();
  void OpenCapture(TAdCaptureMode mode);
  void PaintView();
  void WaitForHandlerCalls(TApdBaseDispatcher* d);
  void ShowDesignText();
  // View.
  // `originMoved`: for a move of the origin alone, which decides the bars only
  // when the view's size or the first row shown changed since they settled.
  void RecalcView(bool originMoved);
  // The sizes and the first row shown that the bar decision reads.
  struct BarsKey {
    int cols, rows, clientW, clientH, charW, charH, originRow;
    bool operator==(const BarsKey&) const = default;
  };
  // The key with which the bar decision last changed nothing. It reads the column
  // origin only as at (0) or past (1) the first column: one record for each, both
  // under the bar styles the window had when last asked.
  std::optional<BarsKey> settledBars_[2];
  LONG settledStyle_ = 0;
  // The bars are decided anew on the next recalculation.
  void ForgetSettledBars() {
    settledBars_[0].reset();
    settledBars_[1].reset();
  }
  // Sets the bars' wants; false when it asked for a re-creation.
  bool DecideBars(int cols, int rows);
  void MoveOrigin(int& origin, int next, bool horizontal);
  void UpdateBarsForView();
  // Holds the window's scrolling and the bars' updates back while it lives.
  class ViewBatch {
   public:
    explicit ViewBatch(TAdCustomTerminal& t);
    ~ViewBatch();
    ViewBatch(const ViewBatch&) = delete;
    ViewBatch& operator=(const ViewBatch&) = delete;

   private:
    TAdCustomTerminal& t_;
  };
  struct ViewMoves {
    int depth = 0;
    int dx = 0, dy = 0;  // pixels the window still has to scroll
    bool bars = false;   // the bars' range, page and position are due
  };
  ViewMoves viewBatch_;
  // The window's pixels and the bars follow the origin's moves held back so far.
  void CatchUpView();
  void HScroll(WORD code, int pos);
  void VScroll(WORD code, int pos);
  void SizeChanged();
  void SetFocusMsg();
  void KillFocusMsg();
  void UpdateVertBar();
  void ClampOriginToBuffer();
  // Runs resize on the buffer; true when its size changed, which ends the selection.
  bool ResizeBuffer(TAdTerminalBuffer& b, const std::function<void()>& resize);
  void DropMovedSelection();
  int OldestRow() const { return Rows() - ScrollbackRows() + 1; }
  // The cursor's cell, the buffer's origin added; false while there is no buffer.
  bool CursorCell(int& col, int& row) const;
  // Keys and selection.
  void KeyDownMsg(TMessage& m);
  bool HandleCopyKey(WORD key, TShiftState shift);
  void SetCells(int row, int fromCol, int toCol, bool mark);
  void SetSpan(int top, int left, int bottom, int right, bool mark);
  void ClampToView(int& x, int& y) const;
  void WatchBuffer(TAdTerminalBuffer* b, bool watch);
  void BufferScrollingRows(TObject* sender, int count, int fromRow, int toRow);

  std::shared_ptr<TAdTerminalInput> input_;
  std::unique_ptr<TAdTTYEmulator> builtin_;
  TAdTerminalEmulator* emulator_ = nullptr;
  std::unique_ptr<TControlCanvas> canvas_;
  std::unique_ptr<TTimer> timer_;
  std::unique_ptr<TFileStream> captureStream_;
  TApdCustomComPort* comPort_ = nullptr;
  bool stateUser_ = false;  // the state callback is attached at comPort_
  bool active_ = false;
  bool activating_ = false;
  bool handlerRegistered_ = false;
  bool recreating_ = false;  // the window went for a re-creation; Loaded runs again
  int blinkTime_ = 500;
  TBorderStyle borderStyle_ = bsSingle;
  TAdCaptureMode capture_ = cmOff;
  String captureFile_ = DefaultCaptureFile;
  int lazyByteDelay_ = 200;
  int lazyTimeDelay_ = 100;
  int charWidth_ = 0, charHeight_ = 0;
  bool autoScrollback_ = true;
  bool scrollback_ = false;
  bool hideScrollbars_ = false;
  bool followCursor_ = true;
  bool mouseSelect_ = true;
  TAdCursorType cursorType_ = ctBlock;
  std::vector<uint8_t> block_;
  std::vector<std::exception_ptr> deferredReports_;
  bool replyFailing_ = false;  // the last reply could not be sent, and that was told
  // The rows that got a Selected mark since the selection was last cleared (none
  // while top > bottom): the host's ICH and DCH move marks sideways out of the
  // selection's outline, but never off their rows.
  int markedTop_ = INT_MAX, markedBottom_ = INT_MIN;
};

// Asked on every cursor move.
inline bool TAdCustomTerminal::CursorCell(int& col, int& row) const {
  TAdTerminalBuffer* b = emulator_ ? emulator_->Buffer() : nullptr;
  if (!b) return false;
  if (b->UseAbsAddress) {
    col = b->GetCursorCol();
    row = b->GetCursorRow();
  } else {
    col = b->GetCursorCol() + b->GetOriginCol() - 1;
    row = b->GetCursorRow() + b->GetOriginRow() - 1;
  }
  return true;
}

class TAdTerminal : public TAdCustomTerminal {
 public:
  // Announced to its owner's components here, so a plain new is seen whole too.
  explicit TAdTerminal(TComponent* owner) : TAdCustomTerminal(owner) { AfterConstruction(); }
};
