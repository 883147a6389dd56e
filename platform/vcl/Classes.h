#pragma once
// The platform's object and component model, method pointers and threads.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "platform/vcl/SysUtils.h"

class TObject {
 public:
  virtual ~TObject() = default;
};

// A method pointer: an object and one of its methods, compared by both.
template <class... Args>
struct TMethodPtr {
  using MethodType = void (TObject::*)(Args...);
  TObject* Object = nullptr;
  MethodType Method = nullptr;

  TMethodPtr() = default;
  TMethodPtr(std::nullptr_t) {}
  template <class C>
  TMethodPtr(C* object, void (C::*method)(Args...))
      : Object(object), Method(static_cast<MethodType>(method)) {}

  void operator()(Args... args) const { (Object->*Method)(args...); }
  explicit operator bool() const { return Object != nullptr && Method != nullptr; }
  bool operator==(const TMethodPtr& o) const { return Object == o.Object && Method == o.Method; }
};

using TNotifyEvent = TMethodPtr<TObject*>;

class TPersistent : public TObject {
 public:
  virtual void Assign(TPersistent* source);  // the base raises EConvertError
};

enum TOperation { opInsert, opRemove };

// Component state flags.
enum : uint32_t {
  csLoading = 0x01,
  csReading = 0x02,
  csWriting = 0x04,
  csDestroying = 0x08,
  csDesigning = 0x10,
};

// A component with an owner is listed with the owner by its constructor, but the
// owner's components hear of it (Notification opInsert) only from AfterConstruction,
// once the most-derived constructor has finished: a derived part they may look for
// does not exist before. Create components with an owner through NewComponent<T>(...),
// which calls it, as threads are created through NewThread; the stored-form reader
// calls it for the components it creates. The components that others adopt on
// insertion (terminal, emulators, port) call it at the end of their own constructor,
// so that a plain new of one is announced too.
class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* owner);
  // Frees the owned components, newest first, after telling the owner's others.
  ~TComponent() override;

  // Tells the owner's components of this one; later calls, and calls on a
  // component without an owner, do nothing.
  void AfterConstruction();

  TComponent* Owner() const { return owner_; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_[index]; }
  const String& Name() const { return name_; }
  void SetName(const String& name) { name_ = name; }
  uint32_t ComponentState() const { return state_; }

  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  TComponent* FindComponent(const String& name) const;

  // Form loading: SetLoading(true) on every created component, Loaded() in creation order.
  // SetLoading sets or clears csLoading and csReading; Loaded clears both.
  void SetLoading(bool loading);
  virtual void Loaded();

 protected:
  // Told of every component inserted into or removed from this component's owner,
  // and of this component's own owned components: the owner first, then the owned
  // components in creation order (the inserted or removed one included). The base
  // does nothing, so overrides need not call it.
  virtual void Notification(TComponent* component, TOperation operation);
  // Sets csDestroying. The base destructor does it too, but only after the derived
  // destructors have run: a derived destructor that wants the flag seen (by its own
  // notifications and callbacks) calls this first.
  void Destroying() { state_ |= csDestroying; }
  // Sets or clears csDesigning: the component is placed on a form in a designer.
  void SetDesigning(bool designing);

 private:
  friend class TComponentAccess;
  void NotifyAll(TComponent* c, TOperation op);
  TComponent* owner_ = nullptr;
  std::vector<TComponent*> components_;
  String name_;
  uint32_t state_ = 0;
  bool insertPending_ = false;  // listed with its owner, not yet announced
};

template <class T, class... Args>
T* NewComponent(Args&&... args) {
  T* c = new T(std::forward<Args>(args)...);
  c->AfterConstruction();
  return c;
}

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// A thread whose body (Execute) starts only after its most-derived constructor has
// finished: create threads with NewThread<T>(...), which starts the body once the
// object is whole. With FreeOnTerminate the object deletes itself when the body ends.
// A thread created suspended waits for Start (or Resume).
//
// The destructor of a thread that is not FreeOnTerminate terminates and waits for a
// running body; a body that still touches members of a derived class must be ended
// by that class's own destructor (Terminate, WaitFor) before they go away. A thread
// never started is not run at all by its destructor.
class TThread : public TObject {
 public:
  ~TThread() override;
  void Terminate() { terminated_ = true; }
  bool Terminated() const { return terminated_; }
  // Waits for the body to end and returns ReturnValue. While it waits it answers
  // messages sent to the calling thread, so a body blocked in a send to it can end.
  // Raises Exception for a FreeOnTerminate thread, for one never started and when
  // called from the thread itself.
  int WaitFor();
  bool FreeOnTerminate = false;
  int ReturnValue = 0;
  // An exception that escaped Execute (copied when it was not an Exception); owned
  // by the thread. Read it after WaitFor.
  Exception* FatalException = nullptr;
  void SetPriority(TThreadPriority p);  // best effort
  TThreadPriority Priority() const { return priority_; }
  // The platform thread id (GetCurrentThreadId on the thread); known once constructed.
  uint32_t ThreadID() const { return threadId_; }

  // Starts the body of a thread not created suspended; NewThread calls it.
  void AfterConstruction();
  // Starts the body of a thread created suspended; raises Exception when it has
  // already been started.
  void Start();
  void Resume() { Start(); }

 protected:
  explicit TThread(bool createSuspended = false);
  virtual void Execute() = 0;

 private:
  struct Impl;
  static void Run(TThread* self);
  Impl* impl_;
  std::atomic<bool> terminated_{false};
  TThreadPriority priority_ = tpNormal;
  uint32_t threadId_ = 0;
  bool suspended_;
};

template <class T, class... Args>
T* NewThread(Args&&... args) {
  T* t = new T(std::forward<Args>(args)...);
  t->AfterConstruction();
  return t;
}
