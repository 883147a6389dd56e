// The command executor: parameter lookup by name or position with defaults,
// the attribute groups, the saved cursor, and the commands with a twist.
#include <gtest/gtest.h>

#include "terminal/ADTrmEmu.h"
#include "terminal/support/BufferText.h"
#include "terminal/support/TerminalTestSupport.h"

namespace {

struct Params {
  // list is declared before item, so it is constructed first. item is its single entry, and Add
  // appends named parameters to it.
  Params() : list(nullptr), item(list.Add()) {}
  Params& Add(const String& name, const String& value) {
    auto* p = item->Params()->Add();
    p->Name = name;
    p->Value = value;
    return *this;
  }
  const TAdEmuCommandParams* get() const { return item->Params(); }
  TAdEmuCommandList list;
  TAdEmuCommandListItem* item;
};

}  // namespace

TEST(EmuCommandParams, ValuesConvertOrFallBackToTheDefault) {
  struct Case {
    String value;
    int asInt;     // default 77
    int asBool;    // default false, -1 stands for the default
  } cases[] = {
      {"TRUE", 77, 1}, {"yes", 77, 1}, {" yes", 77, -1}, {"Off", 77, 0}, {"0", 0, 0},
      {"12x", 77, -1}, {"$1F", 31, -1}, {"0x1F", 31, -1}, {" -3", -3, -1}, {"", 77, -1},
  };
  // Integers accept decimal, $ hex, 0x hex and a leading space before a sign. Words such as TRUE,
  // yes and Off convert to booleans, but not with a leading space. Anything unparsed yields the
  // default, which is why a -1 in asBool is checked against both defaults.
  for (const auto& c : cases) {
    Params p;
    p.Add("V", c.value);
    EXPECT_EQ(GetIntegerParam(p.get(), "V", 5, 77), c.asInt) << c.value;
    EXPECT_EQ(GetBoolParam(p.get(), "V", 5, false), c.asBool == 1) << c.value;
    EXPECT_EQ(GetBoolParam(p.get(), "V", 5, true), c.asBool != 0) << c.value;
  }
  Params p;
  p.Add("A", "1").Add("B", "2");
  EXPECT_EQ(GetIntegerParam(p.get(), "B", 0, 9), 2);     // by name
  EXPECT_EQ(GetIntegerParam(p.get(), "b", 0, 9), 1);     // names are case-sensitive: position
  EXPECT_EQ(GetIntegerParam(p.get(), "", 1, 9), 2);      // no name: position
  EXPECT_EQ(GetIntegerParam(p.get(), "Z", 2, 9), 9);     // beyond the items
  EXPECT_EQ(GetIntegerParam(nullptr, "A", 0, 9), 9);
  EXPECT_EQ(GetStringParam(p.get(), "A", 0, "d"), "1");
}

TEST(EmuCommands, CursorPositionTakesNamesThenPositions) {
  TAdTTYEmulator e(nullptr);
  TAdTerminalBuffer& b = *e.Buffer();
  b.SetCursorPosition(4, 4);
  // With no parameters, both coordinates take their default of 1.
  e.ExecuteTerminalCommand(ecCursorPos, nullptr);
  EXPECT_EQ(b.GetCursorRow(), 1);
  EXPECT_EQ(b.GetCursorCol(), 1);
  // "Row" is not there by name and falls back to position 0, the "Col" item itself.
  Params p;
  p.Add("Col", "5");
  e.ExecuteTerminalCommand(ecCursorPos, p.get());
  EXPECT_EQ(b.GetCursorRow(), 5);
  EXPECT_EQ(b.GetCursorCol(), 5);
  e.ExecuteTerminalCommand(static_cast<TAdEmuCommand>(97), p.get());  // outside the set: nothing
  e.ExecuteTerminalCommand(static_cast<TAdEmuCommand>(-1), p.get());
  EXPECT_EQ(b.GetCursorCol(), 5);
}

TEST(EmuCommands, AttributeGroupsAndTheSelectedGroupsOwnOrder) {
  TAdTTYEmulator e(nullptr);
  TAdTerminalBuffer& b = *e.Buffer();
  struct Step {
    TAdEmuCommand command;
    uint8_t before, after;
  } steps[] = {
      {ecInvertBlink, Bold, Bold | Blink}, {ecInvertBlink, Bold | Blink, Bold},
      {ecAddUnderLine, Bold, Bold | Underline}, {ecUnderlineOnly, Bold | Blink, Underline},
      {ecRemoveBold, Bold | Reverse, Reverse}, {ecInvisibleOnly, Bold, Invisible},
      {ecAddSelected, Bold, Bold | Selected}, {ecRemoveSelected, Bold, Selected},
      {ecSelectedOnly, Bold | Selected, Bold}, {ecInvertSelected, Selected, 0},
      {ecRemoveAllAttr, 0x7F, 0}, {ecRemoveAllAttrIgnoreSelect, Bold | Selected, Selected},
      {ecRemoveAllAttrIgnoreSelect, Bold, 0},
  };
  // Each step starts from its own before attributes, so the steps do not depend on one another.
  for (const auto& s : steps) {
    b.SetCharAttrs(s.before);
    e.ExecuteTerminalCommand(s.command, nullptr);
    EXPECT_EQ(b.GetCharAttrs(), s.after) << s.command;
  }
  // Each attribute not found by name takes the item at its position: "Underline"
  // (position 1) reads the "Bold" item.
  Params p;
  p.Add("Reverse", "on").Add("Bold", "yes");
  // The result holds just the three attributes that found a true value by name or by position.
  e.ExecuteTerminalCommand(ecSetCharAttr, p.get());
  EXPECT_EQ(b.GetCharAttrs(), Bold | Underline | Reverse);
}

// The saved row and column start at 0, which read as 1: row 0 would be the
// newest scrollback row, out of sight.
TEST(EmuCommands, RestoringBeforeAnySaveGivesNoRenditionAndTheHomeCell) {
  TAdTTYEmulator e(nullptr);
  TAdTerminalBuffer& b = *e.Buffer();
  b.SetCharAttrs(Bold);
  b.SetCursorPosition(5, 9);
  // Nothing has been saved yet, so the attributes and colours become 0 and the cursor moves to the
  // home cell.
  e.ExecuteTerminalCommand(ecRestoreCursorPos, nullptr);
  EXPECT_EQ(b.GetCharAttrs(), 0);
  EXPECT_EQ(b.ForeColor(), 0);
  EXPECT_EQ(b.BackColor(), 0);
  EXPECT_EQ(b.GetCursorCol(), 1);
  EXPECT_EQ(b.GetCursorRow(), 1);
  b.SetCursorPosition(3, 7);
  b.SetForeColor(clRed);
  // Saving records the cursor and the foreground colour. After both are changed, the restore
  // brings back row 3, column 7 and red.
  e.ExecuteTerminalCommand(ecSaveCursorPos, nullptr);
  b.SetCursorPosition(1, 1);
  b.SetForeColor(clBlue);
  e.ExecuteTerminalCommand(ecRestoreCursorPos, nullptr);
  EXPECT_EQ(b.GetCursorRow(), 3);
  EXPECT_EQ(b.GetCursorCol(), 7);
  EXPECT_EQ(b.ForeColor(), clRed);
}

TEST(EmuCommands, AlignmentFillNewLineAndColoursThatDoNotPersist) {
  TAdTerminal t(nullptr);
  TAdTerminalEmulator& e = *t.BuiltinEmulator();
  TAdTerminalBuffer& b = *e.Buffer();
  // DECALN fills every row with 'E' but leaves the default fill character as a space.
  e.ExecuteTerminalCommand(ecDECALN, nullptr);
  for (int r = 1; r <= b.RowCount(); ++r) EXPECT_EQ(buffertest::RowText(b, r), buffertest::Line(b, 'E'));
  EXPECT_EQ(b.DefChar(), ' ');
  b.UseNewLineMode = true;
  b.SetCursorPosition(2, 5);
  // With new-line mode on, NEL moves to the next row and to column 1.
  e.ExecuteTerminalCommand(ecNEL, nullptr);
  EXPECT_EQ(b.GetCursorRow(), 3);
  EXPECT_EQ(b.GetCursorCol(), 1);

  Params keep;
  keep.Add("Color", "$FF").Add("Persistent", "no");
  // Persistent "no" changes only the buffer's background, so the terminal colour stays black.
  e.ExecuteTerminalCommand(ecBackColor, keep.get());
  EXPECT_EQ(b.BackColor(), 0xFF);
  EXPECT_EQ(t.Color(), clBlack);
  Params persist;
  persist.Add("Fore", "$00FF00").Add("Back", "$800000");
  // Without a Persistent item, the colours also reach the terminal's font and background.
  e.ExecuteTerminalCommand(ecColor, persist.get());
  EXPECT_EQ(t.Font()->Color(), 0x00FF00);
  EXPECT_EQ(t.Color(), 0x800000);
  e.ExecuteTerminalCommand(ecCursorUnderline, nullptr);
  EXPECT_EQ(t.CursorType(), ctUnderline);
}

TEST(EmuCommands, RepliesGoOnlyFromThePortsPrimaryTerminal) {
  termtest::PortOnVirtualCom com;
  com.Port->SetOpen(true);
  TAdTerminal primary(nullptr), other(nullptr);
  // primary is bound to the port first and other second, and only primary's replies are expected
  // to arrive.
  primary.SetComPort(com.Port.get());
  other.SetComPort(com.Port.get());
  TAdTerminalEmulator& e = *primary.BuiltinEmulator();
  e.Buffer()->SetCursorPosition(3, 7);
  Params six, five, four, vt52;
  six.Add("Type", "6");
  five.Add("Type", "5");
  four.Add("Type", "4");
  vt52.Add("Type", "52");
  e.ExecuteTerminalCommand(ecDeviceStatusReport, six.get());
  e.ExecuteTerminalCommand(ecDeviceStatusReport, five.get());
  e.ExecuteTerminalCommand(ecDeviceStatusReport, four.get());
  e.ExecuteTerminalCommand(ecDeviceAttributesReport, vt52.get());
  e.ExecuteTerminalCommand(ecAnswerback, nullptr);
  other.BuiltinEmulator()->ExecuteTerminalCommand(ecAnswerback, nullptr);
  TAdTerminal unbound(nullptr);
  unbound.BuiltinEmulator()->ExecuteTerminalCommand(ecAnswerback, nullptr);
  // The expected bytes are primary's replies in the order they were issued. The answerbacks of
  // other and unbound add nothing.
  const std::string expected = "\x1b[3;7R\x1b[0n\x1b/ZVUDUrude";
  std::string got;
  // Polls until at least as many bytes as expected have arrived, and fails if they never do.
  ASSERT_TRUE(termtest::ServeUntil([&] {
    for (BYTE c : com.Remote->TakeReceived()) got += static_cast<char>(c);
    return got.size() >= expected.size();
  }));
  // A further serve of 20, whose predicate never stops it, catches late bytes, so an extra reply
  // from another terminal would make got longer than expected.
  termtest::ServeUntil([] { return false; }, 20);
  for (BYTE c : com.Remote->TakeReceived()) got += static_cast<char>(c);
  EXPECT_EQ(got, expected);
  com.Port->SetOpen(false);
}
