// The one-message pump that the window thread runs while it waits for workers.
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/Messages.h"
#include "port/OoMisc.h"

namespace {

// User messages seen by RecordingProc, in order. It is shared across tests and cleared before use.
std::vector<UINT> received;

LRESULT RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Only WM_USER and above are kept, so messages sent while the window is created do not disturb
  // the comparison.
  if (msg >= WM_USER) received.push_back(msg);
  return DefWindowProc(hwnd, msg, wParam, lParam);
}

TEST(ProcessOneMessage, ReturnsZeroOnAnEmptyQueue) {
  MSG m;
  // Drains whatever earlier tests left in this thread's queue, so the empty-queue result is really
  // tested.
  while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(ProcessOneMessage(), 0u);
}

TEST(ProcessOneMessage, DispatchesOneMessageAndReportsItsWindow) {
  WNDCLASS wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "ProcessOneMessageTestWindow";
  ASSERT_TRUE(RegisterClass(&wc));
  const HWND hwnd = CreateWindowEx(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(hwnd, 0);
  received.clear();
  ASSERT_TRUE(PostMessage(hwnd, WM_USER + 1, 0, 0));
  ASSERT_TRUE(PostMessage(hwnd, WM_USER + 2, 0, 0));

  // The result packs the message in the low word and the low 16 bits of the window handle in the
  // high word.
  const DWORD r = ProcessOneMessage();
  EXPECT_EQ(r & 0xFFFF, WM_USER + 1);
  EXPECT_EQ(r >> 16, static_cast<DWORD>(hwnd) & 0xFFFF);
  EXPECT_EQ(received, std::vector<UINT>{WM_USER + 1});  // one at a time

  EXPECT_EQ(ProcessOneMessage() & 0xFFFF, WM_USER + 2);
  EXPECT_EQ(received, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  DestroyWindow(hwnd);
  UnregisterClass(wc.lpszClassName);
}

TEST(ProcessOneMessage, LeavesAQuitMessagePendingForTheApplication) {
  PostQuitMessage(7);
  // WM_QUIT is reported but stays in the queue, with its exit code 7 intact.
  EXPECT_EQ(ProcessOneMessage() & 0xFFFF, WM_QUIT);

  MSG m{};
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 7u);
  // Taking it out for good leaves the queue empty.
  ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(ProcessOneMessage(), 0u);
}

}  // namespace
