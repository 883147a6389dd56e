#pragma once
// The escape-sequence parser the terminal emulators feed byte by byte. Each
// byte is text, part of a sequence, or completes a command; after prCommand,
// Command, ArgumentCount and GetArgument describe that command until the next
// prCommand.
#include "platform/vcl/Classes.h"

enum TAdParserResult {
  prNone,      // nothing to do
  prChar,      // a printable character 0x20..0x7E
  prHighChar,  // a byte 0x7F..0xFF
  prPartial,   // inside a sequence
  prCommand,   // a command is complete
};

// Command codes. The numbers are the emulators' command table; codes missing
// here are not produced.
enum TAdParserCommand : int {
  pcNone = 0,
  pcCUP = 2,
  pcCUU = 3,
  pcCUD = 4,
  pcCUF = 5,
  pcCUB = 6,
  pcSM = 13,
  pcSGR = 16,
  pcDECSC = 17,
  pcDECRC = 18,
  pcDSR = 19,
  pcHT = 34,
  pcVT = 40,
  pcDA = 41,
  pcDCH = 43,
  pcDL = 45,
  pcECH = 49,
  pcED = 50,
  pcEL = 52,
  pcHTS = 65,
  pcICH = 66,
  pcIL = 67,
  pcNEL = 76,
  pcRI = 88,
  pcRIS = 89,
  pcRM = 90,
  pcTBC = 106,
  pcDECSTBM = 113,
  pcENQ = 114,
  pcBEL = 115,
  pcBS = 116,
  pcLF = 117,
  pcCR = 118,
  pcSO = 119,
  pcSI = 120,
  pcIND = 121,
  pcDECALN = 122,
  pcDECDHL = 123,
  pcDECDWL = 124,
  pcDECLL = 125,
  pcDECREQTPARM = 126,
  pcDECSWL = 127,
  pcDECTST = 128,
  pcSCS = 129,
};

class TAdTerminalParser : public TObject {
 public:
  // A private mode set or reset carries this marker before its numbers.
  static constexpr int kPrivateMode = -2;
  // At most this many arguments (a private marker and 16 numbers).
  static constexpr int kMaxArguments = 17;

  virtual TAdParserResult ProcessChar(unsigned char ch) = 0;
  // Forgets a sequence received in part.
  virtual void Clear() = 0;

  int Command() const { return command_; }
  int ArgumentCount() const { return argumentCount_; }
  // 0 for an index outside 0 .. ArgumentCount - 1.
  int GetArgument(int index) const {
    return index >= 0 && index < argumentCount_ ? arguments_[index] : 0;
  }

 protected:
  void StartCommand(int command) {
    command_ = command;
    argumentCount_ = 0;
  }
  // Arguments beyond kMaxArguments are dropped.
  void AddArgument(int value) {
    if (argumentCount_ < kMaxArguments) arguments_[argumentCount_++] = value;
  }

 private:
  int command_ = pcNone;
  int argumentCount_ = 0;
  int arguments_[kMaxArguments] = {};
};
