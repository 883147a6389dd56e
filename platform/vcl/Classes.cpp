/*
 * Implements the base object, component ownership and threads. A component joins its owner's list
 * when constructed, but the owner's insert notification waits until AfterConstruction; destroying
 * an owner deletes its components newest first, each removing itself through RemoveComponent. A
 * thread is created at once and parks until AfterConstruction or Start lets its body run; the
 * destructor and WaitFor wait for it while answering messages sent to the caller, then join. An
 * exception that leaves the body is kept in FatalException.
 */
#include "platform/vcl/Classes.h"

#include <cxxabi.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <typeinfo>

#include "platform/win32/Messages.h"
#include "platform/win32/Sync.h"

namespace {

String TypeName(const std::type_info& type) {
  int status = 0;
  // Demangled type name for error messages, or the raw mangled name when demangling fails; the
  // demangler's buffer is allocated with malloc, hence free.
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  String result = (status == 0 && name != nullptr) ? name : type.name();
  std::free(name);
  return result;
}

// Folds only ASCII a to z; any other byte, UTF-8 included, must match exactly.
bool SameTextAscii(const String& a, const String& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// ---- TPersistent ----

void TPersistent::Assign(TPersistent* source) {
  // The base Assign knows no source type, so every call throws, naming both types; a null source
  // is named nil.
  const String from = source != nullptr ? TypeName(typeid(*source)) : String("nil");
  throw EConvertError("Cannot assign a " + from + " to a " + TypeName(typeid(*this)) + ".");
}

// ---- TComponent ----

TComponent::TComponent(TComponent* owner) {
  // A component without an owner is in no list.
  if (owner == nullptr) return;
  owner->components_.push_back(this);
  owner_ = owner;
  // The owner's opInsert is held back until AfterConstruction, once the derived constructors have
  // run.
  insertPending_ = true;
}

void TComponent::AfterConstruction() {
  if (!insertPending_) return;
  insertPending_ = false;
  if (owner_ != nullptr) owner_->NotifyAll(this, opInsert);
}

TComponent::~TComponent() {
  // Marked destroying before the owner is told, so notification handlers can tell a dying
  // component from one that is only removed.
  state_ |= csDestroying;
  if (owner_ != nullptr) owner_->RemoveComponent(this);
  // Newest first. Each child's destructor removes it from components_, so the list shrinks and the
  // loop ends when it is empty.
  while (!components_.empty()) {
    TComponent* c = components_.back();
    c->state_ |= csDestroying;
    delete c;  // its destructor removes it from components_
  }
}

void TComponent::InsertComponent(TComponent* c) {
  // Inserting into the same owner again does nothing; otherwise the component moves from its
  // previous owner.
  if (c == nullptr || c->owner_ == this) return;
  if (c->owner_ != nullptr) c->owner_->RemoveComponent(c);
  components_.push_back(c);
  c->owner_ = this;
  // This insertion notifies at once, so a notification still pending from the constructor is
  // cancelled and opInsert is not sent twice.
  c->insertPending_ = false;
  NotifyAll(c, opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  // Only the real owner can remove a component; any other call is ignored.
  if (c == nullptr || c->owner_ != this) return;
  // Told while still listed, so that the component itself hears of it too.
  NotifyAll(c, opRemove);
  for (auto it = components_.begin(); it != components_.end(); ++it) {
    if (*it == c) {
      components_.erase(it);
      break;
    }
  }
  c->owner_ = nullptr;
}

void TComponent::NotifyAll(TComponent* c, TOperation op) {
  // The owner hears first, then every listed component, the inserted or removed one included.
  Notification(c, op);
  // A handler may add or free components: re-read the list at every step.
  for (size_t i = 0; i < components_.size(); ++i) components_[i]->Notification(c, op);
}

TComponent* TComponent::FindComponent(const String& name) const {
  // An empty name never matches, not even a component with an empty name; otherwise the first
  // match in insertion order wins.
  if (name.empty()) return nullptr;
  for (TComponent* c : components_) {
    if (SameTextAscii(c->name_, name)) return c;
  }
  return nullptr;
}

void TComponent::SetLoading(bool loading) {
  if (loading) {
    state_ |= csLoading | csReading;
  } else {
    state_ &= ~static_cast<uint32_t>(csLoading | csReading);
  }
}

void TComponent::SetDesigning(bool designing) {
  if (designing) {
    state_ |= csDesigning;
  } else {
    state_ &= ~static_cast<uint32_t>(csDesigning);
  }
}

// Clears the same flags as SetLoading(false).
void TComponent::Loaded() { state_ &= ~static_cast<uint32_t>(csLoading | csReading); }

void TComponent::Notification(TComponent*, TOperation) {}

// ---- TThread ----

struct TThread::Impl {
  std::mutex m;
  std::condition_variable cv;
  std::thread thread;
  // Lets only one of the destructor and WaitFor join the thread.
  std::mutex joinMutex;
  // Kernel thread id, the one setpriority takes.
  pid_t tid = 0;
  bool idKnown = false;
  bool go = false;         // the body may start
  bool abandoned = false;  // destroyed before it was started
  bool alive = false;      // tid names this thread (for priorities)
  bool finished = false;
  // fatal keeps an Exception thrown by the body alive; fatalCopy owns a new Exception made for any
  // other thrown type.
  std::exception_ptr fatal;
  std::unique_ptr<Exception> fatalCopy;
};

namespace {

// A lower nice value means a higher priority: tpIdle is 19 and tpTimeCritical -20; any other value
// gives 0.
int NiceFor(TThreadPriority p) {
  switch (p) {
    case tpIdle: return 19;
    case tpLowest: return 10;
    case tpLower: return 5;
    case tpNormal: return 0;
    case tpHigher: return -5;
    case tpHighest: return -10;
    case tpTimeCritical: return -20;
  }
  return 0;
}

// Raising a priority needs privileges the process may not have: best effort.
void ApplyPriority(pid_t tid, TThreadPriority p) {
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(p));
}

// Waits for the body to end, answering sends to the calling thread meanwhile.
void WaitForEnd(std::mutex& m, std::condition_variable& cv, const bool& finished) {
  std::unique_lock<std::mutex> lk(m);
  // The lock is dropped while the messages are looked at, so the body can take it to mark itself
  // finished.
  while (!cv.wait_for(lk, std::chrono::milliseconds(10), [&] { return finished; })) {
    lk.unlock();
    if (platform::HasPendingMessages()) {
      MSG msg;
      PeekMessage(&msg, 0, 0, 0, PM_NOREMOVE);
    }
    lk.lock();
  }
}

}  // namespace

TThread::TThread(bool createSuspended) : impl_(new Impl), suspended_(createSuspended) {
  try {
    // The thread starts at once but parks in Run until go or abandoned is set.
    impl_->thread = std::thread(&TThread::Run, this);
  } catch (const std::system_error& e) {
    // The constructor throws, so the destructor never runs and impl_ must be freed here.
    delete impl_;
    throw Exception(String("Thread creation error: ") + e.what());
  }
  // The id is known before anyone can ask for it.
  std::unique_lock<std::mutex> lk(impl_->m);
  // Waits until Run has published threadId_ and tid.
  impl_->cv.wait(lk, [&] { return impl_->idKnown; });
}

TThread::~TThread() {
  if (impl_->thread.joinable()) {
    // A thread deleting its own object cannot join itself, so it detaches.
    if (impl_->thread.get_id() == std::this_thread::get_id()) {
      impl_->thread.detach();
    } else {
      Terminate();
      {
        std::lock_guard<std::mutex> lk(impl_->m);
        // A thread never started is let go without running Execute.
        if (!impl_->go) {
          impl_->abandoned = true;
          impl_->cv.notify_all();
        }
      }
      // finished is set under the lock before Run returns, so the join after this only waits for
      // the thread to exit.
      WaitForEnd(impl_->m, impl_->cv, impl_->finished);
      std::lock_guard<std::mutex> g(impl_->joinMutex);
      if (impl_->thread.joinable()) impl_->thread.join();
    }
  }
  // Cleared before impl_ is freed, since FatalException points at the exception held by fatal or
  // into fatalCopy.
  FatalException = nullptr;
  delete impl_;
}

void TThread::Run(TThread* self) {
  Impl* impl = self->impl_;
  {
    std::unique_lock<std::mutex> lk(impl->m);
    self->threadId_ = GetCurrentThreadId();
    impl->tid = ::gettid();
    impl->alive = true;
    impl->idKnown = true;
    impl->cv.notify_all();
    // Parks until AfterConstruction or Start sets go, or the destructor sets abandoned.
    impl->cv.wait(lk, [&] { return impl->go || impl->abandoned; });
    if (!impl->go) {
      impl->alive = false;
      impl->finished = true;
      impl->cv.notify_all();
      return;
    }
  }

  try {
    self->Execute();
  } catch (Exception& e) {
    // The exception object lives on in the held pointer.
    impl->fatal = std::current_exception();
    self->FatalException = &e;
  } catch (const std::exception& e) {
    // Any other type is wrapped in a new Exception that carries only its message.
    impl->fatalCopy = std::make_unique<Exception>(e.what());
    self->FatalException = impl->fatalCopy.get();
  } catch (...) {
    impl->fatalCopy = std::make_unique<Exception>("Unknown exception in thread");
    self->FatalException = impl->fatalCopy.get();
  }

  bool freeSelf;
  {
    std::lock_guard<std::mutex> lk(impl->m);
    impl->alive = false;
    freeSelf = self->FreeOnTerminate;
    // Detached under the lock before finished is published, so the delete below, on this thread,
    // finds it not joinable and neither waits nor joins.
    if (freeSelf) impl->thread.detach();
    impl->finished = true;
    impl->cv.notify_all();
  }
  // Nothing in self or impl may be touched after this.
  if (freeSelf) delete self;
}

void TThread::AfterConstruction() {
  // A thread created suspended waits for Start; any other is let go here, after the object is
  // fully built.
  if (suspended_) return;
  std::lock_guard<std::mutex> lk(impl_->m);
  if (impl_->go) return;
  impl_->go = true;
  impl_->cv.notify_all();
}

void TThread::Start() {
  std::lock_guard<std::mutex> lk(impl_->m);
  // Start succeeds only once, and a thread already let go by AfterConstruction counts as started.
  if (impl_->go) throw Exception("Cannot call Start on a running or finished thread");
  suspended_ = false;
  impl_->go = true;
  impl_->cv.notify_all();
}

int TThread::WaitFor() {
  // A thread that frees itself may already be deleted, so waiting for it is refused.
  if (FreeOnTerminate) throw Exception("Cannot wait for a thread that frees itself");
  if (impl_->thread.get_id() == std::this_thread::get_id())
    throw Exception("A thread cannot wait for itself");
  {
    std::lock_guard<std::mutex> lk(impl_->m);
    if (!impl_->go) throw Exception("Cannot wait for a thread that has not been started");
  }
  WaitForEnd(impl_->m, impl_->cv, impl_->finished);
  std::lock_guard<std::mutex> g(impl_->joinMutex);
  if (impl_->thread.joinable()) impl_->thread.join();
  // ReturnValue is whatever Execute stored in it.
  return ReturnValue;
}

void TThread::SetPriority(TThreadPriority p) {
  std::lock_guard<std::mutex> lk(impl_->m);
  priority_ = p;
  // From the start of Run until the body ends, parked time included, the priority is applied to
  // the live thread; otherwise only the stored value changes.
  if (impl_->alive) ApplyPriority(impl_->tid, p);
}
