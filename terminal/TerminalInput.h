#pragma once
// The hand-off of received bytes from the port's dispatcher thread to the
// terminal's window thread. The dispatcher thread copies each announced block
// straight into the byte queue under QueueLock and posts TM_PROCESSINPUT to the
// window; the window thread takes everything queued at once. The dispatcher
// thread touches nothing else: no window is made, no port opened, no toolkit
// object used. It needs no window of its own, so it outlives a re-creation of
// the terminal's window.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/vcl/Classes.h"
#include "platform/win32/WinTypes.h"
#include "terminal/ByteQueue.h"

class TApdBaseDispatcher;

// Received bytes queued (wParam: the TAdCharSource of the bytes that caused the post).
constexpr UINT TM_PROCESSINPUT = 0x7E47;

class TAdTerminalInput : public TObject {
 public:
  // Window thread: where the posts go (0: none) and the dispatcher the handler
  // is registered with.
  void SetWindow(HWND window) { window_.store(window, std::memory_order_release); }
  HWND Window() const { return window_.load(std::memory_order_acquire); }
  void SetDispatcher(TApdBaseDispatcher* d) { dispatcher_.store(d, std::memory_order_release); }
  TApdBaseDispatcher* Dispatcher() const { return dispatcher_.load(std::memory_order_acquire); }

  // The data-available handler, on the dispatcher thread: 0x7E01 with n bytes.
  void DataAvailHandler(DWORD msg, DWORD count, LONG lParam);
  // The same hand-off with the copy given: copy(dest) writes the n bytes.
  template <class Copy>
  void Receive(size_t n, Copy copy) {
    {
      std::lock_guard<std::mutex> hold(QueueLock);
      uint8_t* room = ByteQueue.Reserve(n);
      copy(room);
      ByteQueue.Commit(n);
    }
    Announce(2);
  }

  // Window thread: program text, then a post with wParam source.
  void Put(const void* data, size_t n, WPARAM source);
  // Takes every queued byte into block; false when none were queued.
  bool TakeAll(std::vector<uint8_t>& block);
  // Posts TM_PROCESSINPUT with the source to the window, if there is one.
  void Announce(WPARAM source);
  // For a new window: posts again when bytes wait, with the source of the first
  // post since they were last taken (a post to an old window is lost with it).
  void AnnounceQueued();

  std::mutex QueueLock;
  TaaByteQueue ByteQueue;  // guarded by QueueLock

 private:
  std::atomic<HWND> window_{0};
  std::atomic<TApdBaseDispatcher*> dispatcher_{nullptr};
  WPARAM firstSource_ = 0;  // guarded by QueueLock; 0: no post since the last take
};
