#include "platform/win32/ThreadCore.h"

#include <atomic>
#include <unordered_map>

namespace platform::detail {
namespace {

struct Registry {
  std::unordered_map<DWORD, std::shared_ptr<ThreadState>> threads;
};

// Never destroyed: threads may still end after static destruction began.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::atomic<DWORD> nextThreadId{1};

// Trivially destructible, so still readable after the holder below is gone.
thread_local ThreadState* tlsState = nullptr;
thread_local DWORD tlsId = 0;
thread_local bool tlsEnded = false;

struct Holder {
  std::shared_ptr<ThreadState> state;
  ~Holder() {
    std::lock_guard lock(CoreLock());
    ReleaseThreadMessagesLocked(*state);
    state->alive = false;
    registry().threads.erase(state->id);
    tlsState = nullptr;
    tlsEnded = true;
  }
};

}  // namespace

std::mutex& CoreLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

std::shared_ptr<ThreadState> CurrentThread() {
  if (tlsEnded) {
    // Called from another thread-local destructor after ours ran: a record
    // that keeps the id but is known to no one else.
    auto s = std::make_shared<ThreadState>();
    s->id = tlsId;
    s->alive = false;
    return s;
  }
  if (!tlsState) {
    thread_local Holder holder;
    auto s = std::make_shared<ThreadState>();
    tlsId = nextThreadId.fetch_add(1);
    s->id = tlsId;
    {
      std::lock_guard lock(CoreLock());
      registry().threads[s->id] = s;
    }
    holder.state = s;
    tlsState = s.get();
    return s;
  }
  return tlsState->shared_from_this();
}

std::shared_ptr<ThreadState> FindThreadLocked(DWORD id) {
  auto& threads = registry().threads;
  auto it = threads.find(id);
  return it == threads.end() ? nullptr : it->second;
}

}  // namespace platform::detail

DWORD GetCurrentThreadId() {
  using namespace platform::detail;
  if (tlsId == 0) CurrentThread();
  return tlsId;
}
