#pragma once
// The emulator base: between the terminal control and the screen buffer. The
// terminal hands it bytes, keys and paint requests through the virtual
// operations; a concrete emulator interprets them on its buffer. The base runs
// the emulator commands, sends typed bytes with their local echo, reacts to
// cursor moves and keeps the process-wide links between terminals and the
// external emulators bound to them (TermEmuLinks). Window thread only.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/vcl/Controls.h"
#include "port/OoMisc.h"
#include "terminal/EmuCommands.h"
#include "terminal/TerminalBuffer.h"

class TAdCustomTerminal;

enum TAdCharSource { csUnknown, csKeyboard, csPort, csWriteChar };

class TAdTerminalEmulator;
// (Sender, Character, ReplaceWith, Commands, CharSource).
using TAdOnProcessChar = TMethodPtr<TObject*, char, AnsiString&, TAdEmuCommandList*, TAdCharSource>;

struct TAdSavedCursor {
  uint8_t Attr = 0;
  TColor BackColor = 0;
  uint8_t CharSet = 0;
  int Col = 0;
  TColor ForeColor = 0;
  int Row = 0;
};

class TAdTerminalEmulator : public TApdBaseComponent {
 public:
  ~TAdTerminalEmulator() override;
  TAdTerminalEmulator(const TAdTerminalEmulator&) = delete;
  TAdTerminalEmulator& operator=(const TAdTerminalEmulator&) = delete;

  virtual bool NeedsUpdate();
  virtual void SetTerminal(TAdCustomTerminal* value);
  virtual void Clear() {}
  virtual void ClearAll() {}
  virtual void SendChar(char ch, bool echo, TAdCharSource source);
  virtual void BlinkPaint(bool) {}
  virtual bool HasBlinkingText() { return false; }
  virtual void KeyDown(WORD&, TShiftState) {}
  virtual void KeyPress(WideChar&) {}
  virtual void LazyPaint() {}
  virtual void Paint() {}
  virtual void ProcessBlock(const void*, int, TAdCharSource) {}
  // The display rows first..last painted as one with row: its cells show on all of them.
  virtual void RowsPaintedWith(int row, int& first, int& last) { first = last = row; }

  TAdTerminalBuffer* Buffer() const { return buffer_.get(); }
  TAdCustomTerminal* Terminal() const { return terminal_; }
  bool BuiltIn = false;
  AnsiString Answerback = "VUDUrude";
  TAdSavedCursor SavedCursor;
  TAdOnProcessChar OnProcessChar;
  TAdEmuCommandList* CommandList() const { return commandList_.get(); }

  void ExecuteTerminalCommand(TAdEmuCommand command, const TAdEmuCommandParams* params);
  void ExecuteCommandList(TAdEmuCommandList* list);
  void ClearCommandList() { commandList_->Clear(); }
  // The buffer's OnCursorMoved; Sender is the buffer.
  void BufferCursorMoved(TObject* sender, int row, int col);

 protected:
  // The concrete emulator makes its buffer; the base owns it, so it outlives the
  // unbinding in the destructor.
  TAdTerminalEmulator(TComponent* owner, std::unique_ptr<TAdTerminalBuffer> buffer);
  void Notification(TComponent* component, TOperation operation) override;
  // Lets go of the terminal as SetTerminal(nil) does; concrete destructors call it
  // first, while everything the terminal may still ask for exists.
  void ReleaseTerminal();
  // Sent to the host only from the port's primary terminal.
  void Reply(const AnsiString& text);
  // The rows LazyPaint and Paint draw, each handed to paintRow(row, fromCol, toCol,
  // inCells): columns are cells when inCells, else screen columns. Rows are display
  // rows, moved by the view's scroll position unless the scrollback is frozen.
  using TPaintRowFn = std::function<void(int row, int fromCol, int toCol, bool inCells)>;
  // With refreshAll (cleared then) every row in view whole and the invalid
  // rectangles dropped; else each row in view of every invalid rectangle. Needs a terminal.
  void PaintInvalidRows(bool& refreshAll, const TPaintRowFn& paintRow);
  // The rows and columns under the terminal canvas's clip rectangle. Needs a terminal.
  void PaintClipRows(const TPaintRowFn& paintRow);
  // A typed character in the system code page, '?' for one it cannot hold.
  static char KeyToAnsi(WideChar key);
  // The OnProcessChar contract for each byte of a block: the handler may replace
  // the byte and queue commands, which run first; then interpret(c) for each
  // character of the replacement.
  template <class F>
  void ForEachReplacedChar(const void* data, int len, TAdCharSource source, F interpret) {
    const auto* p = static_cast<const char*>(data);
    if (!OnProcessChar) {
      // No handler: the command list stays empty and every byte stands for itself.
      for (int i = 0; i < len; ++i) interpret(p[i]);
      return;
    }
    AnsiString replaceWith;
    for (int i = 0; i < len; ++i) {
      replaceWith.assign(1, p[i]);
      ClearCommandList();
      OnProcessChar(this, p[i], replaceWith, CommandList(), source);
      ExecuteCommandList(CommandList());
      for (char c : replaceWith) interpret(c);
    }
  }

 private:
  void SetAttrs(uint8_t attrs);
  std::unique_ptr<TAdTerminalBuffer> buffer_;
  TAdCustomTerminal* terminal_ = nullptr;
  std::unique_ptr<TAdEmuCommandList> commandList_;
};

// The links between terminals and their external emulators: at most one per terminal.
void RegisterTermEmuLink(TAdCustomTerminal* terminal, TAdTerminalEmulator* emulator);
void UnregisterTermEmuLink(TAdCustomTerminal* terminal, bool unbind);
// The emulator linked to the terminal, or null; the number of links (for tests).
TAdTerminalEmulator* TermEmuLinkOf(TAdCustomTerminal* terminal);
int TermEmuLinkCount();

// Makes the properties every emulator shares loadable from stored forms; the
// concrete emulators' registrations call it.
void RegisterTerminalEmulatorClass();
