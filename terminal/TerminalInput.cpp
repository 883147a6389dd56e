/*
 * Moves received bytes from the dispatcher thread to the window thread through ByteQueue under
 * QueueLock. Receive and Put append bytes, then Announce records the first post's source and
 * posts. TakeAll drains the queue and clears that source, and AnnounceQueued posts again for a new
 * window.
 */
#include "terminal/TerminalInput.h"

#include "platform/win32/Messages.h"
#include "port/ApdBaseDispatcher.h"

void TAdTerminalInput::DataAvailHandler(DWORD msg, DWORD count, LONG) {
  // Any other message from the dispatcher is ignored.
  if (msg != TriggerAvailMessage) return;
  TApdBaseDispatcher* d = Dispatcher();
  if (!d) return;
  Receive(count, [d, count](uint8_t* room) { d->GetBlock(room, count); });
}

void TAdTerminalInput::Put(const void* data, size_t n, WPARAM source) {
  {
    std::lock_guard<std::mutex> hold(QueueLock);
    ByteQueue.Put(data, n);
  }
  Announce(source);
}

bool TAdTerminalInput::TakeAll(std::vector<uint8_t>& block) {
  std::lock_guard<std::mutex> hold(QueueLock);
  const size_t n = ByteQueue.Count();
  if (n == 0) return false;
  const uint8_t* p = ByteQueue.Peek(n);
  block.assign(p, p + n);
  ByteQueue.Clear();
  firstSource_ = 0;
  return true;
}

void TAdTerminalInput::Announce(WPARAM source) {
  {
    std::lock_guard<std::mutex> hold(QueueLock);
    if (firstSource_ == 0) firstSource_ = source;
  }
  if (HWND w = Window()) PostMessage(w, TM_PROCESSINPUT, source, 0);
}

void TAdTerminalInput::AnnounceQueued() {
  WPARAM source;
  {
    std::lock_guard<std::mutex> hold(QueueLock);
    if (ByteQueue.Count() == 0) return;
    // Bytes queued with no recorded post report source 2, the value Receive announces.
    source = firstSource_ != 0 ? firstSource_ : 2;
  }
  if (HWND w = Window()) PostMessage(w, TM_PROCESSINPUT, source, 0);
}
