// The data-packet component, its per-port manager, and the registration with the
// stored-form reader.
#include "pack/AdPacket.h"

#include <algorithm>

#include "platform/vcl/FormReader.h"
#include "platform/vcl/Forms.h"
#include "platform/win32/Messages.h"

namespace {

constexpr const char* PacketWindowClass = "awPacketWindow";
// Posted to the manager's window when packets wait to be delivered.
constexpr UINT PacketsTakenMessage = WM_USER + 1;

// All live managers, one per port. ForPort searches this list, and each manager removes itself
// when it is destroyed.
std::vector<TApdDataPacketManager*>& Managers() {
  static std::vector<TApdDataPacketManager*> managers;
  return managers;
}

// Current time in whole ticks, the unit ArmTimer uses to turn a deadline into a delay.
int32_t NowTick() { return static_cast<int32_t>(MillisecondClock() / MillisecondsPerTick); }

}  // namespace

// ---- The packet ----

TApdDataPacket::TApdDataPacket(TComponent* AOwner) : TApdBaseComponent(AOwner) {
  // Registration runs once however many packets are made; the packet then binds to a port found on
  // its owner, if there is one.
  RegisterDataPacketClasses();
  SetComPort(FindPortOnOwner(AOwner));
}

TApdDataPacket::~TApdDataPacket() { LeaveManager(); }

void TApdDataPacket::SetComPort(TApdCustomComPort* Value) {
  if (Value == ComPort_) return;
  // Leaving the old manager first may free it, when this was its last packet.
  LeaveManager();
  ComPort_ = Value;
  if (Value == nullptr) return;
  // ForPort returns the port's existing manager or creates one; Insert then builds this packet's
  // match state.
  Manager_ = TApdDataPacketManager::ForPort(Value);
  Manager_->Insert(this);
}

void TApdDataPacket::LeaveManager() {
  // Cleared before Remove, because Remove may delete the manager.
  TApdDataPacketManager* m = Manager_;
  Manager_ = nullptr;
  if (m != nullptr) m->Remove(this);
}

void TApdDataPacket::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation != opRemove || AComponent == nullptr || AComponent != ComPort_) return;
  // The port is already past its own destructor here: it must not be called.
  if (Manager_ != nullptr) Manager_->PortGone();
  // PortGone has already cleared the manager's port, so any deletion that follows skips
  // deregistering from it.
  LeaveManager();
  ComPort_ = nullptr;
}

void TApdDataPacket::Loaded() {
  TApdBaseComponent::Loaded();
  // A match built while loading was inactive; it is rebuilt now and may become active.
  Changed();
}

void TApdDataPacket::Changed() {
  // Every setter ends here. Without a manager the settings are only stored, and Insert applies
  // them when the packet binds.
  if (Manager_ != nullptr) Manager_->Refresh(this);
}

void TApdDataPacket::SetEnabled(bool Value) {
  if (Value == Enabled_) return;
  Enabled_ = Value;
  Changed();
}

void TApdDataPacket::SetAutoEnable(bool Value) {
  if (Value == AutoEnable_) return;
  AutoEnable_ = Value;
  Changed();
}

void TApdDataPacket::SetStartCond(TPacketStartCond Value) {
  if (Value == StartCond_) return;
  StartCond_ = Value;
  Changed();
}

void TApdDataPacket::SetStartString(const AnsiString& Value) {
  if (Value == StartString_) return;
  StartString_ = Value;
  Changed();
}

void TApdDataPacket::SetEndCond(TPacketEndSet Value) {
  if (Value == EndCond_) return;
  EndCond_ = Value;
  Changed();
}

void TApdDataPacket::SetEndString(const AnsiString& Value) {
  if (Value == EndString_) return;
  EndString_ = Value;
  Changed();
}

void TApdDataPacket::SetIncludeStrings(bool Value) {
  if (Value == IncludeStrings_) return;
  IncludeStrings_ = Value;
  Changed();
}

// Values below 1 are stored as given, but Refresh matches them as 1.
void TApdDataPacket::SetPacketSize(int Value) {
  if (Value == PacketSize_) return;
  PacketSize_ = Value;
  Changed();
}

// Negative values are stored, but Refresh treats them as 0, meaning no timeout.
void TApdDataPacket::SetTimeOut(int Value) {
  if (Value == TimeOut_) return;
  TimeOut_ = Value;
  Changed();
}

// ---- The manager: binding ----

TApdDataPacketManager* TApdDataPacketManager::ForPort(TApdCustomComPort* Port) {
  for (TApdDataPacketManager* m : Managers())
    if (m->Port_ == Port) return m;
  // The new manager adds itself to Managers(), and its own Remove frees it when its last packet
  // leaves.
  return new TApdDataPacketManager(Port);
}

TApdDataPacketManager::TApdDataPacketManager(TApdCustomComPort* Port) : Port_(Port), Block_(DispatchBufferSize) {
  // The window class is registered once, by the first manager created.
  static bool classRegistered = false;
  if (!classRegistered) {
    classRegistered = true;
    WNDCLASS wc{};
    wc.lpfnWndProc = &TApdDataPacketManager::WindowProc;
    wc.lpszClassName = PacketWindowClass;
    RegisterClass(&wc);
  }
  // A hidden window per manager lets the dispatcher thread hand delivery over through PostMessage
  // to the thread that owns the window.
  Window_ = CreateWindowEx(0, PacketWindowClass, "", 0, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr);
  // WindowProc finds the manager again through the window's user data.
  SetWindowLongPtr(Window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  Managers().push_back(this);
  Port_->AttachStateCallback(TPortStateCallback(this, &TApdDataPacketManager::PortState));
  // A port that is already open gets the handler now; otherwise the state callback registers it on
  // puOpened.
  if (Port_->OpenState == osOpen) Register();
}

TApdDataPacketManager::~TApdDataPacketManager() {
  auto& all = Managers();
  // Taken off the list first, so ForPort cannot return a manager that is being destroyed.
  all.erase(std::remove(all.begin(), all.end(), this), all.end());
  if (Port_ != nullptr) {
    TApdBaseDispatcher* d = Dispatcher_;
    Deregister();
    // A dispatch that picked up the handler before it was taken away may still be
    // on its way into it: once the dispatcher has been seen idle, none is.
    while (d != nullptr && Port_->Dispatcher == d && d->Dispatching)
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
    Port_->DetachStateCallback(TPortStateCallback(this, &TApdDataPacketManager::PortState));
  }
  DestroyWindow(Window_);
}

void TApdDataPacketManager::Insert(TApdDataPacket* Packet) {
  {
    std::lock_guard<std::mutex> lock(Lock_);
    Packets_.push_back(Packet);
  }
  // A packet that joins during a delivery cancels the deletion that the delivery would otherwise
  // do after a last Remove.
  DeletePending_ = false;
  Refresh(Packet);
}

void TApdDataPacketManager::Remove(TApdDataPacket* Packet) {
  {
    std::lock_guard<std::mutex> lock(Lock_);
    // The packet's undelivered data is dropped with it, and the timer is rearmed without its
    // deadline.
    Packets_.erase(std::remove(Packets_.begin(), Packets_.end(), Packet), Packets_.end());
    Taken_.erase(std::remove_if(Taken_.begin(), Taken_.end(), [Packet](const TTaken& t) { return t.Packet == Packet; }),
                 Taken_.end());
    ArmTimer();
  }
  if (!Packets_.empty()) return;
  // Not under a delivery that is still walking its packets.
  if (Delivering_ > 0) DeletePending_ = true;
  else delete this;
}

void TApdDataPacketManager::PortGone() {
  {
    std::lock_guard<std::mutex> lock(Lock_);
    // Only the manager's own view is cleared: no trigger or handler is removed through the
    // departing port.
    Dispatcher_ = nullptr;
    TimerTrigger_ = 0;
  }
  Port_ = nullptr;
}

void TApdDataPacketManager::Refresh(TApdDataPacket* Packet) {
  std::lock_guard<std::mutex> lock(Lock_);
  TApdDataPacket::TMatch& m = Packet->Match_;
  // Any collection in progress is discarded, and matching starts fresh from the new settings.
  m = TApdDataPacket::TMatch{};
  m.Active = Packet->Enabled_ && (Packet->ComponentState() & csLoading) == 0;
  // An empty start string means any byte starts collecting, even under scString.
  m.AnyStart = Packet->StartCond_ == scAnyData || Packet->StartString_.empty();
  m.Start = Packet->StartString_;
  m.End = Packet->EndString_;
  m.EndCond = Packet->EndCond_;
  m.Include = Packet->IncludeStrings_;
  m.AutoEnable = Packet->AutoEnable_;
  m.Size = static_cast<size_t>(std::max(1, Packet->PacketSize_));
  m.TimeOut = std::max(0, Packet->TimeOut_);
  ArmTimer();
}

// ---- The manager: the port ----

void TApdDataPacketManager::PortState(TObject*, TPortUserState State) {
  switch (State) {
    case puOpened: Register(); break;
    case puClosing: Deregister(); break;
    case puClosed: {
      // A close after an open that failed part-way comes without a closing notice.
      std::lock_guard<std::mutex> lock(Lock_);
      Dispatcher_ = nullptr;
      TimerTrigger_ = 0;
      break;
    }
  }
}

void TApdDataPacketManager::Register() {
  TApdBaseDispatcher* d = Port_->Dispatcher;
  if (d == nullptr) return;
  // Each registration takes a fresh timer trigger from the port, and Deregister removes it again.
  const WORD timer = Port_->NewTimerTrigger();
  {
    std::lock_guard<std::mutex> lock(Lock_);
    Dispatcher_ = d;
    TimerTrigger_ = timer;
    TimerArmed_ = false;
    // Collection restarts from nothing, so bytes from before this open never join a packet.
    for (TApdDataPacket* p : Packets_) {
      p->Match_.Collecting = false;
      p->Match_.Data.clear();
    }
  }
  // Registered after the state is set, so the first trigger already sees the new dispatcher and
  // timer.
  d->RegisterEventTriggerHandler(Handler());
}

void TApdDataPacketManager::Deregister() {
  TApdBaseDispatcher* d;
  WORD timer;
  {
    std::lock_guard<std::mutex> lock(Lock_);
    // State is taken and cleared under the lock, so a trigger arriving meanwhile finds no
    // dispatcher and returns.
    d = Dispatcher_;
    timer = TimerTrigger_;
    Dispatcher_ = nullptr;
    TimerTrigger_ = 0;
    TimerArmed_ = false;
    for (TApdDataPacket* p : Packets_) {
      p->Match_.Collecting = false;
      p->Match_.Data.clear();
    }
  }
  // A second closing or closed notice finds nothing left to undo.
  if (d == nullptr) return;
  d->DeregisterEventTriggerHandler(Handler());
  // Before the port saves its triggers for the next open, which makes its own.
  if (timer != 0) d->RemoveTrigger(timer);
}

// ---- The manager: the dispatcher thread ----

void TApdDataPacketManager::HandleTrigger(DWORD Msg, DWORD TriggerHandle, LONG) {
  std::lock_guard<std::mutex> lock(Lock_);
  TApdBaseDispatcher* d = Dispatcher_;
  if (d == nullptr) return;
  if (Msg == TriggerTimerMessage) {
    // Other timer handles belong to the port's other users and are ignored here.
    if (TriggerHandle == TimerTrigger_) TimerExpired();
    return;
  }
  if (Msg != TriggerAvailMessage) return;
  // Every block is read, whether or not a packet wants it.
  const DWORD count = std::min<DWORD>(TriggerHandle, DispatchBufferSize);
  const int n = d->GetBlock(Block_.data(), count);
  if (n <= 0) return;
  const bool nonePending = Taken_.empty();
  for (TApdDataPacket* p : Packets_)
    if (p->Match_.Active) Feed(p, Block_.data(), static_cast<size_t>(n));
  ArmTimer();
  // Only the first packet taken into an empty queue posts a message; later ones ride on the same
  // delivery, which takes the whole queue.
  if (nonePending && !Taken_.empty()) PostMessage(Window_, PacketsTakenMessage, 0, 0);
}

void TApdDataPacketManager::Feed(TApdDataPacket* Packet, const BYTE* Bytes, size_t Count) {
  TApdDataPacket::TMatch& m = Packet->Match_;
  // Ending by string needs a non-empty end string. When neither end condition is usable, the size
  // ends the packet: EndCond {ecString} with an empty EndString ends on size only.
  const bool byString = (m.EndCond & PacketEndBit(ecString)) != 0 && !m.End.empty();
  const bool bySize = (m.EndCond & PacketEndBit(ecPacketSize)) != 0 || !byString;
  const size_t startLength = m.AnyStart ? 0 : m.Start.size();
  // The loop stops once a packet disables itself, so it takes nothing more from the block.
  for (size_t i = 0; i < Count && m.Active; ++i) {
    const char c = static_cast<char>(Bytes[i]);
    m.Data.push_back(c);
    if (!m.Collecting) {
      if (!m.AnyStart) {
        // Only the last bytes as long as the start string are kept while it is awaited.
        if (m.Data.size() > m.Start.size()) m.Data.erase(0, m.Data.size() - m.Start.size());
        // Example: start "AB" over "xAB": "x" and "xA" do not match; "xAB" is cut to "AB", which
        // matches.
        if (m.Data != m.Start) continue;
      }
      m.Collecting = true;
      // The timeout counts from the start match, not from each byte.
      if (m.TimeOut > 0) StartTickTimer(m.Timer, m.TimeOut);
    }
    const size_t size = m.Data.size();
    // The end string is sought only beyond the start string. With start "<" and end "<", the
    // start's own byte cannot end the packet, because the size must reach 2.
    const bool endString = byString && size >= startLength + m.End.size() &&
                           m.Data.compare(size - m.End.size(), m.End.size(), m.End) == 0;
    // The size includes the start string: with start "AB" and PacketSize 4, two more bytes end the
    // packet.
    if (endString || (bySize && size >= m.Size)) {
      if (!m.Include) {
        m.Data.erase(0, startLength);
        if (endString) m.Data.resize(m.Data.size() - m.End.size());
      }
      Finish(Packet);
    }
  }
}

void TApdDataPacketManager::Finish(TApdDataPacket* Packet) {
  TApdDataPacket::TMatch& m = Packet->Match_;
  // The collected data moves into the queue, and clear leaves the moved-from string empty for the
  // next packet.
  Taken_.push_back({Packet, std::move(m.Data)});
  m.Data.clear();
  m.Collecting = false;
  // Without AutoEnable the packet takes one packet and disables itself; Enabled_ is set directly,
  // so no Refresh runs on this thread.
  if (!m.AutoEnable) {
    m.Active = false;
    Packet->Enabled_ = false;
  }
}

// Keeps the one port timer set for the earliest deadline among collecting packets; the callers
// hold the lock.
void TApdDataPacketManager::ArmTimer() {
  TApdBaseDispatcher* d = Dispatcher_;
  if (d == nullptr || TimerTrigger_ == 0) return;
  bool any = false;
  int32_t deadline = 0;
  for (TApdDataPacket* p : Packets_) {
    const TApdDataPacket::TMatch& m = p->Match_;
    if (!m.Active || !m.Collecting || m.TimeOut == 0) continue;
    if (!any || m.Timer.Deadline < deadline) deadline = m.Timer.Deadline;
    any = true;
  }
  if (!any) {
    if (TimerArmed_) d->SetTimerTrigger(TimerTrigger_, 0, false);
    TimerArmed_ = false;
    return;
  }
  // When the earliest deadline is unchanged, the running timer is left alone.
  if (TimerArmed_ && deadline == ArmedDeadline_) return;
  // At least 1 tick, so a deadline already passed still fires on the next tick.
  d->SetTimerTrigger(TimerTrigger_, static_cast<DWORD>(std::max(1, deadline - NowTick())), true);
  TimerArmed_ = true;
  ArmedDeadline_ = deadline;
}

void TApdDataPacketManager::TimerExpired() {
  TimerArmed_ = false;
  for (TApdDataPacket* p : Packets_) {
    TApdDataPacket::TMatch& m = p->Match_;
    // Only packets whose own deadline has passed are reset; the others keep collecting, and the
    // timer is rearmed for the next deadline.
    if (!m.Collecting || m.TimeOut == 0 || !TickTimerExpired(m.Timer)) continue;
    // Its end never came: look for the next start.
    m.Collecting = false;
    m.Data.clear();
  }
  ArmTimer();
}

// ---- The manager: delivery on the main thread ----

LRESULT TApdDataPacketManager::WindowProc(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (Msg != PacketsTakenMessage) return DefWindowProc(Window, Msg, wParam, lParam);
  auto* m = reinterpret_cast<TApdDataPacketManager*>(GetWindowLongPtr(Window, GWLP_USERDATA));
  if (m != nullptr) m->Deliver();
  return 0;
}

void TApdDataPacketManager::Deliver() {
  std::vector<TTaken> taken;
  {
    std::lock_guard<std::mutex> lock(Lock_);
    // Swapping under the lock lets the dispatcher thread keep queuing while the handlers run
    // without the lock.
    taken.swap(Taken_);
  }
  // A handler may unbind or free packets, the last one included.
  ++Delivering_;
  for (TTaken& t : taken) {
    // Data for a packet removed since it was taken is skipped.
    if (std::find(Packets_.begin(), Packets_.end(), t.Packet) == Packets_.end()) continue;
    TApdDataPacket* packet = t.Packet;
    if (!packet->OnStringPacket) continue;
    try {
      packet->OnStringPacket(packet, t.Data);
    } catch (...) {
      // An exception from one handler is reported, and the remaining packets still get their data.
      Application->HandleException(packet);
    }
  }
  --Delivering_;
  // The deletion that Remove deferred happens here, after the outermost delivery has finished with
  // the list.
  if (Delivering_ == 0 && DeletePending_) delete this;
}

// ---- Stored forms ----

namespace {

using platform::vcl::RegisterTyped;
using platform::vcl::TFormReader;
using platform::vcl::TStoredValue;

TApdDataPacket* AsPacket(TObject* o) { return dynamic_cast<TApdDataPacket*>(o); }

// Registers one stored property of TApdDataPacket with a setter that gets the packet, the value
// and the reader.
template <class F>
void Prop(const char* name, F apply) {
  RegisterTyped<TApdDataPacket>("TApdDataPacket", name,
                                [apply](TApdDataPacket* p, const TStoredValue& v, TFormReader& r) { apply(p, v, r); });
}

void RegisterNow() {
  using namespace platform::vcl;
  RegisterComponentClass("TApdDataPacket", "TComponent", [](TComponent* owner) { return new TApdDataPacket(owner); });
  Prop("ComPort", [](TApdDataPacket* p, const TStoredValue& v, TFormReader& r) {
    // Binds through SetComPort once the reader resolves the referenced port.
    r.ReferenceTo<TApdCustomComPort>(v, [p](TApdCustomComPort* port) { p->SetComPort(port); });
  });
  Prop("Enabled", [](TApdDataPacket* p, const TStoredValue& v, TFormReader&) { p->SetEnabled(v.AsBoolean()); });
  Prop("AutoEnable", [](TApdDataPacket* p, const TStoredValue& v, TFormReader&) { p->SetAutoEnable(v.AsBoolean()); });
  RegisterEnum("TApdDataPacket", "StartCond", {{"scString", scString}, {"scAnyData", scAnyData}},
               [](TObject* o, int v) { AsPacket(o)->SetStartCond(static_cast<TPacketStartCond>(v)); });
  // Stored strings are window-side text; the packet works on the port's 8-bit text.
  Prop("StartString",
       [](TApdDataPacket* p, const TStoredValue& v, TFormReader&) { p->SetStartString(Utf8ToAnsi(v.AsString())); });
  Prop("EndString",
       [](TApdDataPacket* p, const TStoredValue& v, TFormReader&) { p->SetEndString(Utf8ToAnsi(v.AsString())); });
  Prop("EndCond", [](TApdDataPacket* p, const TStoredValue& v, TFormReader&) {
    // Each member name maps to its bit: [ecString, ecPacketSize] sets both.
    if (v.Kind != TStoredValue::vkSet) throw EReadError("Invalid property value");
    TPacketEndSet set = 0;
    for (const String& name : v.Set) {
      TStoredValue member;
      member.Kind = TStoredValue::vkIdent;
      member.Text = name;
      set |= PacketEndBit(static_cast<TPacketEndCond>(
          EnumValue(member, {{"ecString", ecString}, {"ecPacketSize", ecPacketSize}})));
    }
    p->SetEndCond(set);
  });
  Prop("IncludeStrings",
       [](TApdDataPacket* p, const TStoredValue& v, TFormReader&) { p->SetIncludeStrings(v.AsBoolean()); });
  Prop("PacketSize", [](TApdDataPacket* p, const TStoredValue& v, TFormReader&) { p->SetPacketSize(v.AsInt()); });
  Prop("TimeOut", [](TApdDataPacket* p, const TStoredValue& v, TFormReader&) { p->SetTimeOut(v.AsInt()); });
  Prop("OnStringPacket", [](TApdDataPacket* p, const TStoredValue& v, TFormReader& r) {
    p->OnStringPacket = r.Method<TStringPacketEvent>(v);
  });
  Prop("Tag", [](TApdDataPacket* p, const TStoredValue& v, TFormReader&) { p->Tag = v.AsInt(); });
  // A stored Version is read and discarded.
  RegisterIgnoredProperty("TApdDataPacket", "Version");
}

// At start-up, so that a form can name the class before any packet exists.
[[maybe_unused]] const bool registeredAtStart = (RegisterDataPacketClasses(), true);

}  // namespace

void RegisterDataPacketClasses() {
  // call_once makes registration run exactly once, even when packets are created on several
  // threads at the same time.
  static std::once_flag once;
  std::call_once(once, RegisterNow);
}
