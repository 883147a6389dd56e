// Binding external emulators to terminals: one link per terminal, both sides agree,
// and an emulator freed first hands its terminal back to the built-in one.
#include <gtest/gtest.h>

#include "terminal/ADTrmEmu.h"

// Moving e from a to b unlinks a, which falls back to its built-in emulator. The link count stays
// one above its start, because one emulator holds one link. Unbinding returns the count to its
// start.
TEST(TermEmuLinks, OneEmulatorMovesFromTerminalToTerminalAndBack) {
  TAdTerminal a(nullptr), b(nullptr);
  TAdTTYEmulator e(nullptr);
  const int before = TermEmuLinkCount();
  e.SetTerminal(&a);
  EXPECT_EQ(a.Emulator(), &e);
  EXPECT_EQ(TermEmuLinkOf(&a), &e);
  e.SetTerminal(&b);
  EXPECT_EQ(a.Emulator(), nullptr);
  EXPECT_EQ(a.CurrentEmulator(), a.BuiltinEmulator());
  EXPECT_EQ(b.Emulator(), &e);
  EXPECT_EQ(e.Terminal(), &b);
  EXPECT_EQ(TermEmuLinkCount(), before + 1);
  e.SetTerminal(nullptr);
  EXPECT_EQ(b.Emulator(), nullptr);
  EXPECT_EQ(e.Terminal(), nullptr);
  EXPECT_EQ(TermEmuLinkCount(), before);
}

// Binding copies the terminal's 100 columns, 30 rows and 300 scrollback rows into the emulator's
// buffer. A second emulator takes the terminal from the first.
TEST(TermEmuLinks, ASecondEmulatorReplacesTheFirstAndSizesCarryOver) {
  TAdTerminal t(nullptr);
  t.SetScrollbackRows(300);
  t.SetRows(30);
  t.SetColumns(100);
  TAdTTYEmulator first(nullptr), second(nullptr);
  t.SetEmulator(&first);
  EXPECT_EQ(first.Terminal(), &t);
  EXPECT_EQ(first.Buffer()->ColCount(), 100);
  EXPECT_EQ(first.Buffer()->RowCount(), 30);
  EXPECT_EQ(first.Buffer()->SVRowCount(), 300);
  second.SetTerminal(&t);
  EXPECT_EQ(first.Terminal(), nullptr);
  EXPECT_EQ(t.Emulator(), &second);
  EXPECT_EQ(TermEmuLinkOf(&t), &second);
  EXPECT_EQ(second.Buffer()->ColCount(), 100);
  second.SetTerminal(&t);  // the same value: nothing
  EXPECT_EQ(t.Emulator(), &second);
  t.SetEmulator(nullptr);
  EXPECT_EQ(second.Terminal(), nullptr);
  EXPECT_EQ(TermEmuLinkOf(&t), nullptr);
}

// Destroying e at the end of the block unlinks it, so the terminal uses its built-in emulator
// again.
TEST(TermEmuLinks, AnEmulatorFreedFirstReturnsItsTerminalToTheBuiltInOne) {
  TAdTerminal t(nullptr);
  {
    TAdTTYEmulator e(nullptr);
    t.SetEmulator(&e);
    ASSERT_EQ(t.CurrentEmulator(), &e);
  }
  EXPECT_EQ(t.Emulator(), nullptr);
  EXPECT_EQ(t.CurrentEmulator(), t.BuiltinEmulator());
  EXPECT_EQ(TermEmuLinkOf(&t), nullptr);
  t.WriteString("x");  // the built-in one works on
}

// The terminal dies first, and the emulator it left reports no terminal.
TEST(TermEmuLinks, ATerminalFreedFirstLeavesItsEmulatorUnbound) {
  TAdTTYEmulator e(nullptr);
  {
    TAdTerminal t(nullptr);
    e.SetTerminal(&t);
  }
  EXPECT_EQ(e.Terminal(), nullptr);
}
