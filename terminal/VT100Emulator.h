#pragma once
// The VT100 emulator, with the VT52 compatibility mode: every byte goes through
// the VT100 parser, whose commands it carries out on its own screen buffer. It
// keeps the VT100 modes, the G0 and G1 character sets and one line attribute a
// row; it answers the host's status, attribute and parameter requests through
// the terminal's port (only from the port's primary terminal); it turns special
// keys into VT100 or VT52 sequences through the key map. Window thread only.
//
// Character-set numbers in the buffer's CharSet cells: 0 US ASCII, 1 UK,
// 2 line drawing, 3 and 4 the alternate ROM sets.
#include <cstdint>
#include <vector>

#include "pack/AdCharSetMapping.h"
#include "pack/AdKeyboardMapping.h"
#include "pack/AdVT100Parser.h"
#include "terminal/TerminalEmulator.h"

class TAdVT100Emulator;

enum TAdLineAttr : uint8_t {
  laNormal = 0,
  laDblHeightTop = 1,
  laDblHeightBottom = 2,
  laDblWidth = 3,
};

// One attribute byte per buffer row, scrollback included, addressed in display
// rows (1 the top display row, 0 and below the scrollback): the last entry is the
// last display row. Every access first follows the buffer's SVRowCount.
class TAdLineAttrArray : public TObject {
 public:
  explicit TAdLineAttrArray(TAdVT100Emulator* owner);
  int Count() const { return static_cast<int>(attrs_.size()); }
  // 0 for a row outside the array.
  uint8_t GetAttr(int row);
  // Nothing for a row outside the array.
  void SetAttr(int row, uint8_t value);
  // To the buffer's SVRowCount, the last entries kept bottom-aligned.
  void Resize();
  // Follows a scroll of the buffer's rows StartRow..EndRow (display rows): Count > 0
  // moves the entries towards StartRow, Count < 0 towards EndRow; vacated entries are 0.
  void Scroll(int count, int startRow, int endRow);

 private:
  void Sync();
  long Index(int row) const;

  TAdVT100Emulator* owner_;
  std::vector<uint8_t> attrs_;
};

class TAdVT100Emulator : public TAdTerminalEmulator {
 public:
  // The character sets SCS designates and SO/SI choose.
  enum : uint8_t { csUSASCII = 0, csUK = 1, csLineDraw = 2, csROM1 = 3, csROM2 = 4 };

  explicit TAdVT100Emulator(TComponent* owner);
  ~TAdVT100Emulator() override;

  void Clear() override;
  void ClearAll() override;
  void KeyDown(WORD& key, TShiftState shift) override;
  void KeyPress(WideChar& key) override;
  void ProcessBlock(const void* data, int len, TAdCharSource source) override;
  // A double-height pair: the bottom half shows the top half's cells.
  void RowsPaintedWith(int row, int& first, int& last) override;

  // Carries out the parser's last command.
  void ExecuteParserCommand();

  // Published: bytes 0x7F..0xFF are written as they are instead of being
  // translated to line drawing (or dropped).
  bool DisplayUpperASCII = false;

  TAdLineAttrArray* LineAttrs() { return &lineAttrs_; }
  const TAdVT100Parser& Parser() const { return parser_; }
  const TAdKeyboardMapping& KeyMap() const { return keyMap_; }

  // The VT100 state, by the modes' mnemonics.
  bool ANSIMode() const { return ansiMode_; }          // DECANM; off: VT52 mode
  bool CursorKeyMode() const { return cursorKeys_; }    // DECCKM: application cursor keys
  bool KeypadMode() const { return keypad_; }           // DECKPAM: application keypad
  bool AutoRepeat() const { return autoRepeat_; }       // DECARM
  bool ColumnMode() const { return columns132_; }       // DECCOLM: 132 columns
  bool InsertMode() const { return insert_; }           // IRM
  bool Interlace() const { return interlace_; }         // DECINLM
  bool NewLineMode() const { return newLine_; }         // LNM
  bool OriginMode() const { return origin_; }           // DECOM
  bool ScreenMode() const { return reverseScreen_; }    // DECSCNM: reverse screen
  bool SmoothScroll() const { return smoothScroll_; }   // DECSCLM
  bool AutoWrap() const { return autoWrap_; }           // DECAWM
  bool ShiftedOut() const { return shiftedOut_; }       // G1 (SO) rather than G0 in use
  uint8_t G0() const { return g0_; }
  uint8_t G1() const { return g1_; }
  uint8_t LEDs() const { return leds_; }  // bits 1, 2, 4, 8 for LED 1 to 4

  void SetColumnMode(bool value);
  void SetOriginMode(bool value);
  void SetScreenMode(bool value);

  // Every display row is to be repainted (set when the reverse screen changes).
  bool RefreshAll = false;

  // The window area of a display row, when the terminal's window exists and
  // shows it, is to be repainted.
  void InvalidateScreenRow(int row);

 private:
  void InitialState();
  void Interpret(char ch);
  void WriteHighChar(uint8_t ch);
  void SetMode(bool value);
  void SetAnsiMode(int mode, bool value);
  void SetPrivateMode(int mode, bool value);
  void SelectGraphics();
  void Designate();
  void SetLineAttr(uint8_t value);
  void Reset();
  void ParameterReport();
  void SendKeySequence(const String& seq);
  void RestoreNumLock();
  void LineAttrsScrolled(TObject* sender, int count, int startRow, int endRow);
  // InvalidateScreenRow for the row below when it is a double-height bottom half:
  // paired or alone, what it shows depends on this row's line attribute.
  void InvalidateBottomHalfBelow(int row);

  TAdVT100Parser parser_;
  TAdKeyboardMapping keyMap_;
  TAdLineAttrArray lineAttrs_;

  bool ansiMode_ = true;
  bool cursorKeys_ = false;
  bool keypad_ = false;
  bool autoRepeat_ = true;
  bool columns132_ = false;
  bool insert_ = false;
  bool interlace_ = false;
  bool newLine_ = false;
  bool origin_ = false;
  bool reverseScreen_ = false;
  bool smoothScroll_ = false;
  bool autoWrap_ = true;
  bool shiftedOut_ = false;
  uint8_t g0_ = csUSASCII;
  uint8_t g1_ = csUSASCII;
  uint8_t leds_ = 0;

  // ---------------------------------------------------------------- painting
  // In VT100EmulatorPaint.cpp: every run of cells drawn through the char-set map,
  // double-width and double-height rows with doubled cells, the reverse screen,
  // and blinking cells redrawn with and without their text.
 public:
  struct TAdVT100BlinkRun {
    TAdVT100BlinkRun* Next = nullptr;
    int32_t Row = 0, FromCol = 0, ToCol = 0;
  };
  struct TAdVT100PaintRun {
    TAdVT100PaintRun* Next = nullptr;
    int FromCol = 0, ToCol = 0;
    TColor ForeColor = 0, BackColor = 0;
    uint8_t Attrs = 0, CharSet = 0;
  };

  bool NeedsUpdate() override;
  void LazyPaint() override;
  void Paint() override;
  void BlinkPaint(bool phase) override;
  bool HasBlinkingText() override { return paint_.BlinkRuns != nullptr; }
  // After every processed block that changed something: the runs of blinking
  // cells among the shown rows, newest first.
  void RebuildBlinkRuns();
  const TAdVT100BlinkRun* BlinkRuns() const { return paint_.BlinkRuns; }
  TFont* CharSetFont() { return &paint_.CharSetFont; }

  // Columns are cells when inCells, else screen columns; only the background
  // when drawText is off.
  void PaintRow(int row, int fromCol, int toCol, bool drawText, bool inCells);
  void DrawRuns(int row, TAdVT100PaintRun* runs);
  void PaintBackground(int row, int fromCol, int toCol);

 private:
  struct TPaintState {
    TPaintState();
    ~TPaintState();
    TAdVT100PaintRun* AcquireRun();
    void ReleaseRun(TAdVT100PaintRun* run);
    void FreeRunPool();
    TAdVT100BlinkRun* AcquireBlinkRun();
    void ReleaseBlinkRun(TAdVT100BlinkRun* run);
    void ReleaseBlinkRuns();
    void FreeBlinkPool();

    TFont CharSetFont;
    TAdCharSetMapping CharSetMap;
    std::vector<char> TextBuf;
    std::vector<int> CharWidths;
    TAdVT100BlinkRun* BlinkRuns = nullptr;
    TAdVT100BlinkRun* BlinkPool = nullptr;
    TAdVT100PaintRun* RunPool = nullptr;
  } paint_;
};

// Makes TAdVT100Emulator loadable from stored forms (done at start-up too).
void RegisterVT100EmulatorClass();
