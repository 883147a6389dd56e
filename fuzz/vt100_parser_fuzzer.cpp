// Feeds arbitrary bytes to the VT100 parser and checks what it reports: the
// result fits the byte, every command has a bounded, well-formed argument list,
// and CAN always brings the parser back to text.
#include <cstddef>
#include <cstdint>

#include "pack/AdVT100Parser.h"

namespace {

// Uses __builtin_trap rather than assert, so the check still runs in builds with NDEBUG defined
// and ends the run at once as a crash the fuzzer records with its input.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// How many arguments each command comes with, and which negative ones it may carry.
struct Shape {
  // minCount and maxCount bound ArgumentCount() for the command; kMany lets a command take as many
  // arguments as the parser stores.
  int command, minCount, maxCount;
  // privateMarker allows kPrivateMode as the first of at least two arguments; minusOne allows -1
  // anywhere in the list.
  bool privateMarker, minusOne;
};
constexpr int kMany = TAdTerminalParser::kMaxArguments;
// Every code the parser can report must have a row here, or CheckCommand's lookup traps on it.
constexpr Shape kShapes[] = {
    {pcCUP, 2, 2, false, false},       {pcCUU, 1, kMany, false, false},   {pcCUD, 1, kMany, false, false},
    {pcCUF, 1, kMany, false, false},   {pcCUB, 1, kMany, false, false},   {pcSM, 1, kMany, true, false},
    {pcRM, 1, kMany, true, false},     {pcSGR, 1, kMany, false, false},   {pcDSR, 1, kMany, false, true},
    {pcHT, 1, 1, false, false},        {pcVT, 1, 1, false, false},        {pcDA, 1, kMany, false, false},
    {pcDCH, 1, kMany, false, false},   {pcDL, 1, kMany, false, false},    {pcECH, 1, kMany, false, false},
    {pcED, 1, kMany, false, false},    {pcEL, 1, kMany, false, false},    {pcICH, 1, kMany, false, false},
    {pcIL, 1, kMany, false, false},    {pcTBC, 1, kMany, false, false},   {pcDECSTBM, 2, kMany, false, true},
    {pcDECLL, 1, kMany, false, false}, {pcDECREQTPARM, 1, kMany, false, true},
    {pcDECTST, 1, kMany, false, false}, {pcDECDHL, 1, 1, false, false},   {pcSCS, 2, 2, false, false},
    {pcDECSC, 0, 0, false, false},     {pcDECRC, 0, 0, false, false},     {pcHTS, 0, 0, false, false},
    {pcNEL, 0, 0, false, false},       {pcRI, 0, 0, false, false},        {pcRIS, 0, 0, false, false},
    {pcENQ, 0, 0, false, false},       {pcBEL, 0, 0, false, false},       {pcBS, 0, 0, false, false},
    {pcLF, 0, 0, false, false},        {pcCR, 0, 0, false, false},        {pcSO, 0, 0, false, false},
    {pcSI, 0, 0, false, false},        {pcIND, 0, 0, false, false},       {pcDECALN, 0, 0, false, false},
    {pcDECDWL, 0, 0, false, false},    {pcDECSWL, 0, 0, false, false},
};

// Looks up the command's shape by linear search, then checks the count and each argument against
// it; for example, ESC [ 5 ; 20 H must report pcCUP with exactly 2 arguments, 5 and 20.
void CheckCommand(const TAdVT100Parser& p) {
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes)
    if (s.command == p.Command()) shape = &s;
  Check(shape != nullptr);  // a code the parser does not produce
  const int n = p.ArgumentCount();
  Check(n >= shape->minCount && n <= shape->maxCount);
  // Reads just before and just past the list must give 0, not a value left over from an earlier
  // command.
  Check(p.GetArgument(-1) == 0 && p.GetArgument(n) == 0);
  for (int i = 0; i < n; ++i) {
    const int a = p.GetArgument(i);
    Check(a <= TAdVT100Parser::kMaxNumber);
    // A private marker counts only as the first argument and only when a real parameter follows
    // it.
    if (a == TAdTerminalParser::kPrivateMode) Check(shape->privateMarker && i == 0 && n >= 2);
    else if (a == -1) Check(shape->minusOne);
    else Check(a >= 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAdVT100Parser p;
  // Bytes go in one at a time, so each result can be checked against the byte that produced it.
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = data[i];
    switch (p.ProcessChar(b)) {
      case prChar:
        // Plain characters are printable ASCII only, 0x20 to 0x7E.
        Check(b >= 0x20 && b < 0x7F);
        break;
      case prHighChar:
        Check(b >= 0x7F);
        break;
      case prCommand:
        CheckCommand(p);
        break;
      // The byte was consumed as a control or as part of an unfinished sequence.
      case prNone:
      case prPartial:
        break;
      default:
        // Any result value outside the five handled here is a failure.
        Check(false);
    }
  }
  // CAN must abandon whatever state the input left, even mid-sequence, so that the next 'x' is
  // reported as a plain character.
  Check(p.ProcessChar(0x18) == prNone && p.ProcessChar('x') == prChar);
  return 0;
}
