// The terminal placed in a designer fills its screen with numbered lines; with a
// VT100 emulator each line comes in the next of the colours 31 to 37.
#include <gtest/gtest.h>

#include "terminal/ADTrmEmu.h"
#include "terminal/support/BufferText.h"
#include "terminal/support/TerminalTestSupport.h"

using buffertest::Trimmed;
using termtest::ServeUntil;

namespace {

class TDesignedTerminal : public TAdTerminal {
 public:
  TDesignedTerminal() : TAdTerminal(nullptr) { SetDesigning(true); }
};

// Keeps every byte it was handed.
class TRecordingVT100 : public TAdVT100Emulator {
 public:
  TRecordingVT100() : TAdVT100Emulator(nullptr) {}
  void ProcessBlock(const void* data, int len, TAdCharSource source) override {
    bytes.append(static_cast<const char*>(data), static_cast<size_t>(len));
    TAdVT100Emulator::ProcessBlock(data, len, source);
  }
  std::string bytes;
};

}  // namespace

TEST(TerminalDesignText, AVT100EmulatorShowsEachLineInTheNextColour) {
  TDesignedTerminal t;
  TRecordingVT100 vt;
  t.SetEmulator(&vt);
  t.HandleNeeded();
  const int rows = t.Rows();
  ASSERT_EQ(rows, 24);
  ASSERT_TRUE(ServeUntil([&] { return vt.bytes.find("line 24\r") != std::string::npos; }));
  EXPECT_NE(vt.bytes.find("\x1b[0;31mDesign mode; line 01\r\n\x1b[0;32mDesign mode; line 02\r\n"), std::string::npos);
  // 37 is followed by 31 again.
  EXPECT_NE(vt.bytes.find("\x1b[0;37mDesign mode; line 07\r\n\x1b[0;31mDesign mode; line 08\r\n"), std::string::npos);
  EXPECT_EQ(vt.bytes.substr(vt.bytes.size() - 28), "\x1b[0;33mDesign mode; line 24\r");
  EXPECT_EQ(vt.bytes.find("\nDesign mode"), std::string::npos);  // no line without its colour
  EXPECT_EQ(Trimmed(*vt.Buffer(), 1), "Design mode; line 01");
  EXPECT_NE(vt.Buffer()->GetLineForeColorPtr(1)[0], vt.Buffer()->GetLineForeColorPtr(2)[0]);
}

TEST(TerminalDesignText, TheBuiltInEmulatorShowsThePlainLines) {
  TDesignedTerminal t;
  t.HandleNeeded();
  TAdTerminalBuffer& b = *t.BuiltinEmulator()->Buffer();
  ASSERT_TRUE(ServeUntil([&] { return Trimmed(b, 24) == "Design mode; line 24"; }));
  EXPECT_EQ(Trimmed(b, 1), "Design mode; line 01");
  EXPECT_EQ(b.GetCursorRow(), 24);
  EXPECT_EQ(b.GetCursorCol(), 1);
}
