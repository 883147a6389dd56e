// The hand-off of received bytes from a dispatcher thread to the window thread:
// one producer and one drainer on two threads, every byte once and in order.
// Runs without the toolkit, so it runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/Messages.h"
#include "terminal/TerminalInput.h"

namespace {
std::atomic<int> posts{0};
LRESULT CountingProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == TM_PROCESSINPUT) posts.fetch_add(1);
  return DefWindowProc(h, msg, w, l);
}
}  // namespace

TEST(TerminalInput, BlocksFromAnotherThreadArriveOnceAndInOrder) {
  WNDCLASS wc{};
  wc.lpfnWndProc = CountingProc;
  wc.lpszClassName = "TerminalInputTestWindow";
  RegisterClass(&wc);
  HWND window = CreateWindowEx(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  ASSERT_NE(window, 0);

  TAdTerminalInput input;
  input.SetWindow(window);
  constexpr int kBlocks = 2000;
  std::thread dispatcher([&] {
    uint32_t next = 0;
    for (int b = 0; b < kBlocks; ++b) {
      const size_t n = 1 + static_cast<size_t>(b % 300);
      input.Receive(n, [&](uint8_t* room) {
        for (size_t i = 0; i < n; ++i) room[i] = static_cast<uint8_t>(next++);
      });
    }
  });

  std::vector<uint8_t> got, block;
  size_t expected = 0;
  for (int b = 0; b < kBlocks; ++b) expected += 1 + static_cast<size_t>(b % 300);
  MSG msg;
  while (got.size() < expected) {
    if (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
    if (input.TakeAll(block)) got.insert(got.end(), block.begin(), block.end());
  }
  dispatcher.join();
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], static_cast<uint8_t>(i)) << i;
  EXPECT_FALSE(input.TakeAll(block));
  while (PeekMessage(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessage(&msg);
  EXPECT_EQ(posts.load(), kBlocks);  // one post per dispatch
  DestroyWindow(window);
}
