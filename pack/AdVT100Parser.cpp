/*
 * A byte-driven state machine where state_ picks the handler for each byte. In Ground, bytes are
 * classified directly. After ESC, the parser goes to the escape, intermediate, CSI or VT52 states,
 * and a final byte produces the command through the Done helpers or CsiFinal. CSI numbers build up
 * in field_ and numbers_ through CsiParameter and EndField, and AddNumbers turns them into
 * arguments. vt52_ lasts across sequences and decides which escape state the next ESC enters, so
 * every mode switch has to go through the paths that set or clear it.
 */
#include "pack/AdVT100Parser.h"

namespace {
constexpr unsigned char kCAN = 0x18;
constexpr unsigned char kSUB = 0x1A;
constexpr unsigned char kESC = 0x1B;
constexpr unsigned char kDEL = 0x7F;
// Marks a field with no digits; AddNumbers replaces it with the command's fill value, for example
// 1 in CSI ;5H.
constexpr int kOmitted = -1;
}  // namespace

// vt52_ is left as it is, so dropping a half-received sequence does not change the mode.
void TAdVT100Parser::Clear() { state_ = State::Ground; }

void TAdVT100Parser::Reset() {
  Clear();
  vt52_ = false;
}

// In Ground, 'A' gives prChar, 0xE9 gives prHighChar and 0x0D goes to Control, which reports pcCR.
TAdParserResult TAdVT100Parser::ProcessChar(unsigned char ch) {
  if (state_ == State::Ground) {
    if (ch >= 0x20 && ch < kDEL) return prChar;
    if (ch >= kDEL) return prHighChar;
    return Control(ch);
  }
  // Controls are checked before any sequence state, so ESC restarts the sequence, CAN and SUB
  // abort it, and the other controls are carried out while it goes on.
  if (ch < 0x20) return Control(ch);
  if (ch == kDEL) return prPartial;
  if (ch > kDEL) {
    state_ = State::Ground;
    return prHighChar;
  }
  switch (state_) {
    case State::Escape:
      return EscapeFinal(ch);
    case State::EscIntermediate:
      // Each extra byte from 0x20 to 0x2F is remembered only as a flag, which later makes
      // EscIntermediateFinal return no command, so ESC ( ( B gives prNone.
      if (ch < 0x30) {
        moreIntermediates_ = true;
        return prPartial;
      }
      return EscIntermediateFinal(ch);
    case State::CsiParam:
      // An intermediate byte sends the sequence to CsiIntermediate, which swallows bytes up to the
      // final byte and returns prNone.
      if (ch < 0x30) {
        state_ = State::CsiIntermediate;
        return prPartial;
      }
      if (ch < 0x40) {
        CsiParameter(ch);
        return prPartial;
      }
      return CsiFinal(ch);
    case State::CsiIntermediate:
    case State::CsiIgnore:
      if (ch < 0x30) return prPartial;
      // Parameter bytes after an intermediate make the sequence malformed.
      if (ch < 0x40) {
        state_ = State::CsiIgnore;
        return prPartial;
      }
      state_ = State::Ground;
      return prNone;
    case State::Vt52Escape:
      return Vt52Final(ch);
    case State::Vt52Row:
      // VT52 coordinates are sent offset by 31, so ESC Y '!' '%' (0x21, 0x25) gives CUP 2, 6.
      vt52Row_ = ch - 31;
      state_ = State::Vt52Col;
      return prPartial;
    case State::Vt52Col:
      return Done(pcCUP, vt52Row_, ch - 31);
    case State::Ground:
      break;
  }
  // Only Ground reaches this point, and Ground has already returned at the top.
  return prNone;
}

// C0 controls, in any state: a sequence around them goes on unless they end it.
TAdParserResult TAdVT100Parser::Control(unsigned char ch) {
  // Unlisted controls such as NUL give prPartial inside a sequence, so the caller knows the
  // sequence is still open, and prNone outside one.
  const bool inSequence = state_ != State::Ground;
  switch (ch) {
    case kCAN:
    case kSUB:
      state_ = State::Ground;
      return prNone;
    // Any partial sequence is abandoned, so the intermediate state is reset before the new one
    // starts.
    case kESC:
      state_ = vt52_ ? State::Vt52Escape : State::Escape;
      intermediate_ = 0;
      moreIntermediates_ = false;
      return prPartial;
    case 0x05:
      StartCommand(pcENQ);
      return prCommand;
    case 0x07:
      StartCommand(pcBEL);
      return prCommand;
    case 0x08:
      StartCommand(pcBS);
      return prCommand;
    case 0x09:
      StartCommand(pcHT);
      AddArgument(1);
      return prCommand;
    case 0x0A:
      StartCommand(pcLF);
      return prCommand;
    case 0x0B:
      StartCommand(pcVT);
      AddArgument(1);
      return prCommand;
    case 0x0C:
      StartCommand(pcED);
      AddArgument(2);
      return prCommand;
    case 0x0D:
      StartCommand(pcCR);
      return prCommand;
    case 0x0E:
      StartCommand(pcSO);
      return prCommand;
    case 0x0F:
      StartCommand(pcSI);
      return prCommand;
    default:
      return inSequence ? prPartial : prNone;
  }
}

// State returns to Ground before the command is filled in, and the overloads add their arguments
// in order, so Done(pcCUP, 1, 1) gives CUP with arguments 1 and 1.
TAdParserResult TAdVT100Parser::Done(int command) {
  state_ = State::Ground;
  StartCommand(command);
  return prCommand;
}

TAdParserResult TAdVT100Parser::Done(int command, int a) {
  Done(command);
  AddArgument(a);
  return prCommand;
}

TAdParserResult TAdVT100Parser::Done(int command, int a, int b) {
  Done(command, a);
  AddArgument(b);
  return prCommand;
}

TAdParserResult TAdVT100Parser::EscapeFinal(unsigned char ch) {
  // Bytes 0x20 to 0x2F are intermediates, kept for EscIntermediateFinal.
  if (ch < 0x30) {
    intermediate_ = ch;
    state_ = State::EscIntermediate;
    return prPartial;
  }
  switch (ch) {
    // Every piece of CSI collection state is reset here, because nothing from an earlier CSI may
    // leak into this one.
    case '[':
      state_ = State::CsiParam;
      privateMode_ = otherPrivate_ = fieldStarted_ = false;
      field_ = kOmitted;
      numberCount_ = 0;
      return prPartial;
    case '7':
      return Done(pcDECSC);
    case '8':
      return Done(pcDECRC);
    case 'D':
      return Done(pcIND);
    case 'E':
      return Done(pcNEL);
    case 'H':
      return Done(pcHTS);
    case 'M':
      return Done(pcRI);
    case 'Z':
      return Done(pcDA, 0);
    case '=':
      return Done(pcSM, kPrivateMode, 999);
    case '>':
      return Done(pcRM, kPrivateMode, 999);
    case 'c':
      vt52_ = false;
      return Done(pcRIS);
    default:
      state_ = State::Ground;
      return prNone;
  }
}

TAdParserResult TAdVT100Parser::EscIntermediateFinal(unsigned char ch) {
  state_ = State::Ground;
  if (moreIntermediates_) return prNone;
  if (intermediate_ == '(' || intermediate_ == ')') {
    // G0 for '(' and G1 for ')'; '0' to '2' become 0 to 2, and 'A' and 'B' keep their codes, so
    // ESC ) B gives SCS 1, 66.
    const int g = intermediate_ == '(' ? 0 : 1;
    switch (ch) {
      case '0':
      case '1':
      case '2':
        return Done(pcSCS, g, ch - '0');
      case 'A':
      case 'B':
        return Done(pcSCS, g, ch);
      default:
        return prNone;
    }
  }
  if (intermediate_ == '#') {
    switch (ch) {
      case '3':
        return Done(pcDECDHL, 0);
      case '4':
        return Done(pcDECDHL, 1);
      case '5':
        return Done(pcDECSWL);
      case '6':
        return Done(pcDECDWL);
      case '8':
        return Done(pcDECALN);
      default:
        return prNone;
    }
  }
  return prNone;
}

void TAdVT100Parser::CsiParameter(unsigned char ch) {
  if (ch >= '0' && ch <= '9') {
    fieldStarted_ = true;
    const int digit = ch - '0';
    // The check comes before multiplying, so it cannot overflow: 3276 followed by 8 exceeds
    // (32767-8)/10 = 3275 and saturates, while 3276 followed by 7 gives exactly 32767.
    field_ = field_ < 0 ? digit : (field_ > (kMaxNumber - digit) / 10 ? kMaxNumber : field_ * 10 + digit);
  } else if (ch == ';') {
    // Setting fieldStarted_ makes CsiFinal close the last field, so CSI 1; ends with two numbers,
    // and a later private marker is refused.
    fieldStarted_ = true;
    EndField();
  } else if (ch >= '<' && !fieldStarted_ && !privateMode_ && !otherPrivate_) {
    (ch == '?' ? privateMode_ : otherPrivate_) = true;
  } else {
    // A sub-parameter colon, or a private marker in the middle.
    state_ = State::CsiIgnore;
  }
}

void TAdVT100Parser::EndField() {
  // Fields past kMaxNumbers are dropped, but field_ is reset either way.
  if (numberCount_ < kMaxNumbers) numbers_[numberCount_++] = field_;
  field_ = kOmitted;
}

void TAdVT100Parser::AddNumbers(int fill, int minCount) {
  // With fill 1 and minCount 2, numbers [-1, 5] give 1, 5, and no numbers give 1, 1.
  for (int i = 0; i < numberCount_; ++i) AddArgument(numbers_[i] == kOmitted ? fill : numbers_[i]);
  for (int i = numberCount_; i < minCount; ++i) AddArgument(fill);
}

TAdParserResult TAdVT100Parser::CsiFinal(unsigned char ch) {
  state_ = State::Ground;
  // Only a sequence that had a digit or separator closes its last field, so CSI m has no numbers
  // and is padded to SGR 0, while CSI 1;m gives SGR 1, 0.
  if (fieldStarted_) EndField();
  if (otherPrivate_) return prNone;
  if (privateMode_) {
    if (ch != 'h' && ch != 'l') return prNone;
    StartCommand(ch == 'h' ? pcSM : pcRM);
    AddArgument(kPrivateMode);
    // CSI ? h gives SM kPrivateMode, 0; CSI ? 2 l gives RM kPrivateMode, 2 and also enters VT52
    // mode below.
    AddNumbers(0, 1);
    if (ch == 'l') {
      for (int i = 0; i < numberCount_; ++i)
        if (numbers_[i] == 2) vt52_ = true;
    }
    return prCommand;
  }
  int command;
  int fill = 1;
  int minCount = 1;
  switch (ch) {
    case 'A': command = pcCUU; break;
    case 'B': command = pcCUD; break;
    case 'C': command = pcCUF; break;
    case 'D': command = pcCUB; break;
    case 'L': command = pcIL; break;
    case 'M': command = pcDL; break;
    case 'P': command = pcDCH; break;
    case 'X': command = pcECH; break;
    case '@': command = pcICH; break;
    case 'H':
    case 'f':
      // The emulator moves the cursor only with both coordinates.
      if (numberCount_ > 2) numberCount_ = 2;
      // Extra numbers have already been cut to two, and minCount pads to two, so CSI 5H gives CUP
      // 5, 1 and CSI 1;2;3H gives CUP 1, 2.
      command = pcCUP, minCount = 2;
      break;
    case 'J': command = pcED, fill = 0; break;
    case 'K': command = pcEL, fill = 0; break;
    case 'c': command = pcDA, fill = 0; break;
    case 'g': command = pcTBC, fill = 0; break;
    case 'm': command = pcSGR, fill = 0; break;
    case 'q': command = pcDECLL, fill = 0; break;
    case 'y': command = pcDECTST, fill = 0; break;
    case 'h': command = pcSM, fill = 0; break;
    case 'l': command = pcRM, fill = 0; break;
    case 'n': command = pcDSR, fill = -1; break;
    case 'x': command = pcDECREQTPARM, fill = -1; break;
    // -1 fills both margins when they are omitted, so CSI r gives DECSTBM -1, -1.
    case 'r': command = pcDECSTBM, fill = -1, minCount = 2; break;
    default:
      return prNone;
  }
  StartCommand(command);
  AddNumbers(fill, minCount);
  return prCommand;
}

TAdParserResult TAdVT100Parser::Vt52Final(unsigned char ch) {
  // The cursor moves carry a count of 1 and H goes home as CUP 1, 1, matching the ANSI defaults
  // the emulator receives.
  switch (ch) {
    case 'A':
      return Done(pcCUU, 1);
    case 'B':
      return Done(pcCUD, 1);
    case 'C':
      return Done(pcCUF, 1);
    case 'D':
      return Done(pcCUB, 1);
    case 'F':
      return Done(pcSO);
    case 'G':
      return Done(pcSI);
    case 'H':
      return Done(pcCUP, 1, 1);
    case 'I':
      return Done(pcRI);
    case 'J':
      return Done(pcED, 0);
    case 'K':
      return Done(pcEL, 0);
    case 'Y':
      state_ = State::Vt52Row;
      return prPartial;
    case 'Z':
      return Done(pcDA, 52);
    case '=':
      return Done(pcSM, kPrivateMode, 999);
    case '>':
      return Done(pcRM, kPrivateMode, 999);
    case '<':
      vt52_ = false;
      return Done(pcSM, kPrivateMode, 2);
    // An unknown final byte ends the sequence without a command.
    default:
      state_ = State::Ground;
      return prNone;
  }
}
