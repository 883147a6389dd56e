#pragma once
// The VT100 parser with the VT52 compatibility mode, for one-byte characters.
//
// Conventions of the reported commands:
// - Omitted arguments come filled in with the command's default: 0 for SGR,
//   DECLL, ED, EL, TBC, DA, DECTST and mode numbers; 1 for the cursor moves, DCH,
//   DL, ECH, ICH and IL; -1 for DSR, DECREQTPARM and both DECSTBM margins. A
//   command that takes arguments always has at least one (DECSTBM and CUP two;
//   CUP exactly two, as does HVP, reported as CUP).
// - A private mode set or reset (CSI ? n h / l) comes as kPrivateMode followed
//   by each number; ESC = and ESC > as set and reset of private mode 999.
// - ESC Z is DA 0 in ANSI mode and DA 52 in VT52 mode; ESC # 3 and 4 are
//   DECDHL 0 and 1; SCS is (0 for G0 or 1 for G1, the set code 0, 1, 2, 65 or 66);
//   HT and VT carry 1; FF is ED 2.
// - Numbers saturate at kMaxNumber and at most kMaxNumbers of them are kept.
//
// The parser follows the mode itself: a private reset of mode 2 enters VT52
// mode; ESC < returns to ANSI mode and is reported as a private set of mode 2,
// so that the emulator's ANSI flag follows; RIS and Reset return to ANSI mode.
//
// C0 controls inside a sequence are carried out (reported) and the sequence
// goes on; CAN and SUB abort it; ESC starts a new one; DEL inside a sequence is
// ignored; a byte 0x80..0xFF aborts it and is reported as prHighChar; a
// sequence with an unknown final byte ends without a command (prNone).
#include <cstdint>

#include "pack/AdTerminalParser.h"

class TAdVT100Parser : public TAdTerminalParser {
 public:
  static constexpr int kMaxNumber = 32767;
  static constexpr int kMaxNumbers = 16;

  TAdParserResult ProcessChar(unsigned char ch) override;
  void Clear() override;
  // Clear, and back to ANSI mode.
  void Reset();
  bool VT52Mode() const { return vt52_; }

 private:
  enum class State : uint8_t {
    Ground,
    Escape,           // after ESC in ANSI mode
    EscIntermediate,  // ESC and an intermediate byte: SCS, the # line commands
    CsiParam,         // ESC [ and parameters
    CsiIntermediate,  // a CSI with intermediate bytes: none is a VT100 command
    CsiIgnore,        // a malformed CSI, consumed up to its final byte
    Vt52Escape,       // after ESC in VT52 mode
    Vt52Row,          // ESC Y, waiting for the row
    Vt52Col,          // ESC Y and the row, waiting for the column
  };

  TAdParserResult Control(unsigned char ch);
  TAdParserResult EscapeFinal(unsigned char ch);
  TAdParserResult EscIntermediateFinal(unsigned char ch);
  TAdParserResult CsiFinal(unsigned char ch);
  TAdParserResult Vt52Final(unsigned char ch);
  void CsiParameter(unsigned char ch);
  void EndField();
  // The collected numbers as arguments, omitted ones as fill, padded with fill
  // to at least minCount numbers.
  void AddNumbers(int fill, int minCount);
  TAdParserResult Done(int command);
  TAdParserResult Done(int command, int a);
  TAdParserResult Done(int command, int a, int b);

  State state_ = State::Ground;
  bool vt52_ = false;
  bool privateMode_ = false;  // CSI ?
  bool otherPrivate_ = false; // CSI <, = or >: no VT100 command
  bool fieldStarted_ = false; // a digit or separator has been seen
  unsigned char intermediate_ = 0;
  bool moreIntermediates_ = false;
  int field_ = -1;  // the number being read, -1 while omitted
  int numberCount_ = 0;
  int numbers_[kMaxNumbers] = {};
  int vt52Row_ = 0;
};
