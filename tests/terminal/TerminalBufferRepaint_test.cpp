// The repaint message to the registered terminal window: one queued message
// per burst of changes until the terminal takes the invalid rectangle.
#include <gtest/gtest.h>

#include <string>

#include "platform/win32/Messages.h"
#include "terminal/InvalidRectPool.h"
#include "terminal/TerminalBuffer.h"
#include "terminal/support/BufferText.h"

using namespace buffertest;

namespace {

LRESULT ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

class RepaintProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASS wc{0, &ProbeProc, "TerminalBufferRepaintProbe"};
    RegisterClass(&wc);  // may exist from an earlier test of this program
    window = CreateWindowEx(0, "TerminalBufferRepaintProbe", "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(window, 0);
  }
  void TearDown() override {
    Queued();
    DestroyWindow(window);
  }

  // Takes the queued repaint messages off the queue and counts them.
  int Queued() {
    int n = 0;
    MSG msg;
    while (PeekMessage(&msg, window, TM_REPAINT, TM_REPAINT, PM_REMOVE)) {
      EXPECT_EQ(msg.hwnd, window);
      EXPECT_EQ(msg.wParam, 0u);
      EXPECT_EQ(msg.lParam, 0);
      ++n;
    }
    return n;
  }

  HWND window = 0;
};

TEST_F(RepaintProbe, ABurstOfChangesQueuesOneMessageUntilTheRectangleIsTaken) {
  TAdTerminalBuffer b(false);
  b.RegisterTerminal(window);
  EXPECT_EQ(Queued(), 0);  // registering alone posts nothing

  b.WriteString(std::string(500, 'x'));  // wraps and scrolls as well
  b.EraseLine();
  b.InsertLines(2);
  EXPECT_EQ(Queued(), 1);
  // The message was handled but the rectangle not taken: still nothing new.
  b.WriteString("more");
  EXPECT_EQ(Queued(), 0);

  TRect r;
  ASSERT_TRUE(b.GetInvalidRect(r));
  EXPECT_EQ(Queued(), 0);
  b.WriteChar('y');
  b.WriteChar('z');
  EXPECT_EQ(Queued(), 1);
  ASSERT_TRUE(b.GetInvalidRect(r));
  EXPECT_EQ(r.Top, r.Bottom);  // only what changed since the last take
}

TEST_F(RepaintProbe, TakingAnEmptyListAlsoReArmsThePost) {
  TAdTerminalBuffer b(false);
  b.RegisterTerminal(window);
  b.WriteChar('a');
  EXPECT_EQ(Queued(), 1);
  Drain(b);
  TRect r;
  EXPECT_FALSE(b.GetInvalidRect(r));
  b.WriteChar('b');
  EXPECT_EQ(Queued(), 1);
}

TEST_F(RepaintProbe, NoMessageWithoutARegisteredWindowAndANewWindowGetsItsOwn) {
  TAdTerminalBuffer b(false);
  b.WriteString("before");
  EXPECT_EQ(Queued(), 0);
  b.RegisterTerminal(window);
  b.WriteChar('a');
  EXPECT_EQ(Queued(), 1);
  b.DeregisterTerminal();
  b.WriteString("unseen");
  EXPECT_EQ(Queued(), 0);
  // A registration starts afresh: the outstanding post went to the old window.
  b.RegisterTerminal(window);
  b.WriteChar('b');
  EXPECT_EQ(Queued(), 1);
}

}  // namespace

TEST(InvalidArea, AStreamThatIsNotPaintedHoldsOneRectangleNotOnePerCharacter) {
  TAdTerminalBuffer b(false);
  b.WriteChar('w');  // warms the pool
  TRect r;
  while (b.GetInvalidRect(r)) {
  }
  const int blocks = RectPoolStats().Blocks;
  for (int i = 0; i < 100000; ++i) b.WriteChar(static_cast<char>('a' + i % 26));
  b.SetCursorPosition(2, 5);
  b.WriteChar('x');
  EXPECT_EQ(RectPoolStats().Blocks, blocks);
  // Still the union of everything written: the whole screen after the wraps.
  ASSERT_TRUE(b.GetInvalidRect(r));
  EXPECT_EQ(r.Left, 1);
  EXPECT_EQ(r.Right, b.ColCount());
  EXPECT_LE(r.Top, 1);
  EXPECT_EQ(r.Bottom, b.RowCount());
  EXPECT_FALSE(b.GetInvalidRect(r));
}
