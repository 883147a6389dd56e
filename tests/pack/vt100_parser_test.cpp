/*
 * Checks TAdVT100Parser one byte at a time. ProcessChar classifies each byte, and after prCommand
 * the Command, ArgumentCount and GetArgument calls describe the finished sequence. Feed turns a
 * byte string into a list of Events, so each case compares a whole output at once. A parser keeps
 * its state across Feed calls, which lets the VT52 and mode tests go on with the same parser.
 */
#include "pack/AdVT100Parser.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// What one fed byte or text produced: a command with its arguments, or 'c' for
// a printable character and 'h' for a high byte, with that byte.
struct Event {
  int code;
  std::vector<int> args;
  // The defaulted comparison matches both the code and every argument, in order.
  bool operator==(const Event&) const = default;
};

// Lets gtest print Events when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  os << "{" << e.code << ":";
  for (int a : e.args) os << " " << a;
  return os << "}";
}

// The cast keeps bytes above 0x7F positive in the argument list.
Event Char(char c) { return {'c', {static_cast<unsigned char>(c)}}; }
Event High(unsigned char c) { return {'h', {c}}; }

// prNone and prPartial add nothing, so bytes that only build up a sequence leave no trace.
std::vector<Event> Feed(TAdVT100Parser& p, const std::string& bytes) {
  std::vector<Event> out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    switch (p.ProcessChar(b)) {
      case prChar:
        out.push_back(Char(c));
        break;
      case prHighChar:
        out.push_back(High(b));
        break;
      case prCommand: {
        Event e{p.Command(), {}};
        // The arguments are copied right after the command that they belong to.
        for (int i = 0; i < p.ArgumentCount(); ++i) e.args.push_back(p.GetArgument(i));
        out.push_back(e);
        break;
      }
      case prNone:
      case prPartial:
        break;
    }
  }
  return out;
}

std::vector<Event> Feed(const std::string& bytes) {
  TAdVT100Parser p;
  return Feed(p, bytes);
}

// The value the parser puts first among the arguments of private modes, so "ESC[?7h" gives {P, 7}.
constexpr int P = TAdTerminalParser::kPrivateMode;

struct Case {
  const char* bytes;
  std::vector<Event> want;
};

// Every case gets a fresh parser; a failure prints its input with the escapes shown.
void CheckCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(Feed(c.bytes), c.want) << "input " << testing::PrintToString(std::string(c.bytes));
}

// 0x7F counts as a high byte. A NUL is prNone on its own but prPartial inside a sequence.
// GetArgument returns 0 for an index out of range, on either side.
TEST(VT100Parser, ReportsEachByteAsTextHighByteSequenceOrNothing) {
  TAdVT100Parser p;
  EXPECT_EQ(p.ProcessChar(' '), prChar);
  EXPECT_EQ(p.ProcessChar('~'), prChar);
  EXPECT_EQ(p.ProcessChar(0x7F), prHighChar);
  EXPECT_EQ(p.ProcessChar(0xFF), prHighChar);
  EXPECT_EQ(p.ProcessChar(0x00), prNone);
  EXPECT_EQ(p.ProcessChar(0x1B), prPartial);
  EXPECT_EQ(p.ProcessChar('['), prPartial);
  EXPECT_EQ(p.ProcessChar('1'), prPartial);
  EXPECT_EQ(p.ProcessChar(0x00), prPartial);
  EXPECT_EQ(p.ProcessChar('A'), prCommand);
  EXPECT_EQ(p.Command(), pcCUU);
  EXPECT_EQ(p.ArgumentCount(), 1);
  EXPECT_EQ(p.GetArgument(0), 1);
  EXPECT_EQ(p.GetArgument(1), 0);
  EXPECT_EQ(p.GetArgument(-1), 0);
}

// HT and VT carry a count of 1, and FF comes out as ED with 2. The other controls here give no
// output.
TEST(VT100Parser, ControlBytesBecomeTheirCommands) {
  CheckCases({
      {"\x05\x07\x08\x0D\x0A\x0E\x0F", {{pcENQ, {}}, {pcBEL, {}}, {pcBS, {}}, {pcCR, {}}, {pcLF, {}}, {pcSO, {}}, {pcSI, {}}}},
      {"\x09\x0B", {{pcHT, {1}}, {pcVT, {1}}}},
      {"\x0C", {{pcED, {2}}}},
      {"\x01\x06\x10\x1F", {}},
  });
}

// Omitted arguments take a default that depends on the command: 1 for cursor moves and for insert
// and delete, 0 for ED, EL, SGR, DA, TBC and DECLL, and -1 for DSR, DECREQTPARM and DECSTBM. An
// explicit 0 is kept, as CUF shows.
TEST(VT100Parser, CsiCommandsCarryTheirArgumentsWithDefaultsForOmittedOnes) {
  CheckCases({
      {"\x1B[A\x1B[5B\x1B[0C\x1B[D", {{pcCUU, {1}}, {pcCUD, {5}}, {pcCUF, {0}}, {pcCUB, {1}}}},
      {"\x1B[L\x1B[3M\x1B[P\x1B[X\x1B[@", {{pcIL, {1}}, {pcDL, {3}}, {pcDCH, {1}}, {pcECH, {1}}, {pcICH, {1}}}},
      {"\x1B[J\x1B[2J\x1B[K\x1B[1K", {{pcED, {0}}, {pcED, {2}}, {pcEL, {0}}, {pcEL, {1}}}},
      {"\x1B[m\x1B[1;31m\x1B[;4m", {{pcSGR, {0}}, {pcSGR, {1, 31}}, {pcSGR, {0, 4}}}},
      {"\x1B[n\x1B[6n\x1B[x\x1B[1x", {{pcDSR, {-1}}, {pcDSR, {6}}, {pcDECREQTPARM, {-1}}, {pcDECREQTPARM, {1}}}},
      {"\x1B[c\x1B[0c\x1B[g\x1B[3g", {{pcDA, {0}}, {pcDA, {0}}, {pcTBC, {0}}, {pcTBC, {3}}}},
      {"\x1B[q\x1B[1;3q\x1B[2;1y", {{pcDECLL, {0}}, {pcDECLL, {1, 3}}, {pcDECTST, {2, 1}}}},
      {"\x1B[r\x1B[5;10r\x1B[;10r\x1B[5r", {{pcDECSTBM, {-1, -1}}, {pcDECSTBM, {5, 10}}, {pcDECSTBM, {-1, 10}}, {pcDECSTBM, {5, -1}}}},
  });
}

// Missing row or column becomes 1, a third number is dropped, and 'f' is the same command as 'H'.
TEST(VT100Parser, CursorPositionAlwaysHasTwoArguments) {
  CheckCases({
      {"\x1B[H", {{pcCUP, {1, 1}}}},
      {"\x1B[5H", {{pcCUP, {5, 1}}}},
      {"\x1B[;5H", {{pcCUP, {1, 5}}}},
      {"\x1B[0;0H", {{pcCUP, {0, 0}}}},
      {"\x1B[1;2;3H", {{pcCUP, {1, 2}}}},
      {"\x1B[7;8f\x1B[f", {{pcCUP, {7, 8}}, {pcCUP, {1, 1}}}},
  });
}

// Private modes list all their numbers after P. The keypad sequences ESC= and ESC> come out as
// private mode 999.
TEST(VT100Parser, ModesPrivateModesAndKeypadModes) {
  CheckCases({
      {"\x1B[4h\x1B[20l", {{pcSM, {4}}, {pcRM, {20}}}},
      {"\x1B[4;20h", {{pcSM, {4, 20}}}},
      {"\x1B[?7h\x1B[?1l", {{pcSM, {P, 7}}, {pcRM, {P, 1}}}},
      {"\x1B[?6;7h", {{pcSM, {P, 6, 7}}}},
      {"\x1B[?h", {{pcSM, {P, 0}}}},
      {"\x1B=\x1B>", {{pcSM, {P, 999}}, {pcRM, {P, 999}}}},
  });
}

// The first SCS argument is 0 for '(' and 1 for ')'. The second is 0–2 for the digits and the
// character code for a letter, so 'A' gives 65. ESC#3 and ESC#4 give DECDHL with 0 and 1.
TEST(VT100Parser, EscapeCommandsLineSizesAndCharacterSets) {
  CheckCases({
      {"\x1B" "7\x1B" "8\x1B" "D\x1B" "E\x1BH\x1BM\x1B" "c",
       {{pcDECSC, {}}, {pcDECRC, {}}, {pcIND, {}}, {pcNEL, {}}, {pcHTS, {}}, {pcRI, {}}, {pcRIS, {}}}},
      {"\x1BZ", {{pcDA, {0}}}},
      {"\x1B#3\x1B#4\x1B#5\x1B#6\x1B#8",
       {{pcDECDHL, {0}}, {pcDECDHL, {1}}, {pcDECSWL, {}}, {pcDECDWL, {}}, {pcDECALN, {}}}},
      {"\x1B(0\x1B)1\x1B(2\x1B)A\x1B(B", {{pcSCS, {0, 0}}, {pcSCS, {1, 1}}, {pcSCS, {0, 2}}, {pcSCS, {1, 65}}, {pcSCS, {0, 66}}}},
      // Unknown sets, sets of G2 and G3, and unknown line commands end quietly.
      {"\x1B(Zx\x1B*0x\x1B#1x\x1B((0x", {Char('x'), Char('x'), Char('x'), Char('x')}},
  });
}

// In "ESC[1 LF 2H" the LF is carried out and the digits go on, giving row 12. The 0x01 and DEL
// bytes inside a sequence are ignored.
TEST(VT100Parser, ControlsInsideASequenceAreCarriedOutAndTheSequenceGoesOn) {
  CheckCases({
      {"\x1B[1\x0A" "2H", {{pcLF, {}}, {pcCUP, {12, 1}}}},
      {"\x1B\x0D" "7", {{pcCR, {}}, {pcDECSC, {}}}},
      {"\x1B(\x08" "0", {{pcBS, {}}, {pcSCS, {0, 0}}}},
      {"\x1B[\x01\x7F" "3A", {{pcCUU, {3}}}},
  });
  // The control's arguments do not leak into the sequence's.
  EXPECT_EQ(Feed("\x1B[5\x09;6r"), (std::vector<Event>{{pcHT, {1}}, {pcDECSTBM, {5, 6}}}));
}

// CAN (0x18) and SUB (0x1A) abandon the sequence, and the next byte prints. An ESC starts the
// sequence over.
TEST(VT100Parser, CancelSubstituteAndEscapeEndASequence) {
  CheckCases({
      {"\x1B[5\x18" "A", {Char('A')}},
      {"\x1B[5\x1A" "A", {Char('A')}},
      {"\x1B(\x18" "0", {Char('0')}},
      {"\x1B[5\x1B[2A", {{pcCUU, {2}}}},
      {"\x1B\x1B" "D", {{pcIND, {}}}},
  });
}

// Each sequence is dropped at its first byte that does not fit, and the 'A' after it comes out as
// text.
TEST(VT100Parser, UnknownOrMalformedSequencesEndQuietly) {
  CheckCases({
      {"\x1B[5zA", {Char('A')}},
      {"\x1BQA", {Char('A')}},
      {"\x1B[?5JA", {Char('A')}},
      {"\x1B[>cA", {Char('A')}},
      {"\x1B[1$pA", {Char('A')}},
      {"\x1B[1 2mA", {Char('A')}},
      {"\x1B[1:2mA", {Char('A')}},
      {"\x1B[1?2hA", {Char('A')}},
      {"\x1B[<", {}},
  });
}

// The high byte is reported after the sequence is dropped, and later bytes are read afresh.
TEST(VT100Parser, AHighByteEndsASequenceAndIsReported) {
  CheckCases({
      {"\x1B[1\xC4" "A", {High(0xC4), Char('A')}},
      {"\x1B\x80" "D", {High(0x80), Char('D')}},
  });
}

// Huge numbers saturate, and only the first kMaxNumbers are kept: here 1 to 16 of the 40. A
// private mode adds P in front of them.
TEST(VT100Parser, NumbersSaturateAndTheirCountIsBounded) {
  EXPECT_EQ(Feed("\x1B[99999999999999999999A"), (std::vector<Event>{{pcCUU, {TAdVT100Parser::kMaxNumber}}}));
  EXPECT_EQ(Feed("\x1B[32767;32768H"), (std::vector<Event>{{pcCUP, {32767, 32767}}}));

  std::string many = "\x1B[";
  for (int i = 1; i <= 40; ++i) many += std::to_string(i) + ";";
  std::vector<Event> got = Feed(many + "m");
  ASSERT_EQ(got.size(), 1u);
  ASSERT_EQ(got[0].args.size(), static_cast<size_t>(TAdVT100Parser::kMaxNumbers));
  EXPECT_EQ(got[0].args.front(), 1);
  EXPECT_EQ(got[0].args.back(), 16);

  // substr(2) removes ESC and '[' from the string, so that "ESC[?" takes their place.
  got = Feed("\x1B[?" + many.substr(2) + "h");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].args.size(), static_cast<size_t>(TAdVT100Parser::kMaxNumbers + 1));
  EXPECT_EQ(got[0].args.front(), P);
}

// Resetting private mode 2 switches to VT52, where ESC Z reports DA with 52 instead of 0.
TEST(VT100Parser, Vt52ModeReportsItsSequencesAsTheMatchingCommands) {
  TAdVT100Parser p;
  EXPECT_EQ(Feed(p, "\x1B[?2l"), (std::vector<Event>{{pcRM, {P, 2}}}));
  EXPECT_TRUE(p.VT52Mode());
  EXPECT_EQ(Feed(p, "\x1B" "A\x1B" "B\x1B" "C\x1B" "D"),
            (std::vector<Event>{{pcCUU, {1}}, {pcCUD, {1}}, {pcCUF, {1}}, {pcCUB, {1}}}));
  EXPECT_EQ(Feed(p, "\x1B" "F\x1BG\x1BH\x1BI\x1BJ\x1BK"),
            (std::vector<Event>{{pcSO, {}}, {pcSI, {}}, {pcCUP, {1, 1}}, {pcRI, {}}, {pcED, {0}}, {pcEL, {0}}}));
  EXPECT_EQ(Feed(p, "\x1BZ\x1B=\x1B>"), (std::vector<Event>{{pcDA, {52}}, {pcSM, {P, 999}}, {pcRM, {P, 999}}}));
  // Direct cursor address: row and column offset by 31, controls carried out on the way.
  EXPECT_EQ(Feed(p, "\x1BY%0\x1BY\x0D \x7F "), (std::vector<Event>{{pcCUP, {6, 17}}, {pcCR, {}}, {pcCUP, {1, 1}}}));
  // ANSI sequences mean nothing here.
  EXPECT_EQ(Feed(p, "\x1B[2J\x1B" "7"), (std::vector<Event>{Char('2'), Char('J')}));
  // ESC< switches back to ANSI mode, and it is reported as setting private mode 2.
  EXPECT_EQ(Feed(p, "\x1B<"), (std::vector<Event>{{pcSM, {P, 2}}}));
  EXPECT_FALSE(p.VT52Mode());
  // In ANSI mode, ESC A gives no output, and ESC Z reports DA with 0 again.
  EXPECT_EQ(Feed(p, "\x1B" "A\x1BZ\x1B[A"), (std::vector<Event>{{pcDA, {0}}, {pcCUU, {1}}}));
}

// Mode 2 anywhere in a reset list switches to VT52. Clear drops only the partial sequence, while
// Reset also returns the parser to ANSI mode.
TEST(VT100Parser, ModeSwitchesAndResets) {
  TAdVT100Parser p;
  Feed(p, "\x1B[?2h");
  EXPECT_FALSE(p.VT52Mode());
  Feed(p, "\x1B[?7;2l");
  EXPECT_TRUE(p.VT52Mode());
  // A partial sequence is dropped; the mode stays.
  Feed(p, "\x1BY");
  p.Clear();
  EXPECT_EQ(Feed(p, "!!"), (std::vector<Event>{Char('!'), Char('!')}));
  EXPECT_TRUE(p.VT52Mode());
  Feed(p, "\x1BY");
  p.Reset();
  EXPECT_FALSE(p.VT52Mode());
  EXPECT_EQ(Feed(p, "!\x1B[A"), (std::vector<Event>{Char('!'), {pcCUU, {1}}}));
}

}  // namespace
