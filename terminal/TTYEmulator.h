#pragma once
// The plain teletype emulator: every byte from 32 up is written as a character,
// BEL, BS, HT, LF and CR are carried out and other control bytes dropped; typed
// keys go to the port (backspace as DEL); the buffer is painted in runs of
// cells of equal rendition.
#include <memory>
#include <vector>
#include "terminal/TerminalEmulator.h"

struct TAdPaintRun {
  TAdPaintRun* Next = nullptr;
  int FirstCol = 0;
  int LastCol = 0;
  TColor ForeColor = 0;
  TColor BackColor = 0;
  uint8_t Attrs = 0;
};

class TAdTTYEmulator : public TAdTerminalEmulator {
 public:
  explicit TAdTTYEmulator(TComponent* owner);
  ~TAdTTYEmulator() override;

  bool NeedsUpdate() override;
  void Clear() override;
  void ClearAll() override;
  void KeyPress(WideChar& key) override;
  void LazyPaint() override;
  void Paint() override;
  void ProcessBlock(const void* data, int len, TAdCharSource source) override;

  static TAdEmuCommand ControlToCommand(uint8_t ch);
  bool RefreshAll = false;

 private:
  void SyncColors();
  void PaintRow(int row, int firstCol, int lastCol);
  void DrawRuns(int row, TAdPaintRun* runs);
  TAdPaintRun* AcquireRun();
  void ReleaseRun(TAdPaintRun* run);
  void FreeRunPool();
  void Interpret(uint8_t ch);
  void WriteRun(const uint8_t* p, int n);

  std::vector<char> textBuf_;
  std::vector<int> charWidths_;
  TAdPaintRun* runPool_ = nullptr;
};

// Makes TAdTTYEmulator loadable from stored forms (done at start-up too).
void RegisterTTYEmulatorClass();
