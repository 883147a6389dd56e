#pragma once
// The data-packet component and its per-port manager.
//
// A packet watches what its port receives for a piece of text: from its start (a
// start string, or any data) to its end (an end string, or a number of bytes), and
// hands that text to OnStringPacket on the main thread. Once delivered, the packet
// is disabled again unless AutoEnable is set.
//
// All packets bound to one port share one manager. While the port is open the
// manager has a state port user, a data handler of the port's dispatcher and a
// timer trigger; the handler runs on the dispatcher thread, reads every block of
// received data (the port's other handlers see the same bytes) and discards what no
// enabled packet wants. The manager gives up its handler and trigger when the port
// is closing, so its trigger is not carried into the next open: a close and reopen
// leaves the port with exactly one trigger of the manager's.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/WinTypes.h"
#include "port/AdPort.h"
#include "port/OoMisc.h"

enum TPacketStartCond { scString, scAnyData };
enum TPacketEndCond { ecString, ecPacketSize };
using TPacketEndSet = uint32_t;  // one bit per TPacketEndCond
constexpr TPacketEndSet PacketEndBit(TPacketEndCond Cond) { return TPacketEndSet(1) << Cond; }

// Sender is the packet; Data the packet's text as received (8-bit).
using TStringPacketEvent = TMethodPtr<TObject*, AnsiString>;

class TApdDataPacketManager;

class TApdDataPacket : public TApdBaseComponent {
 public:
  // Binds to the first port its owner holds, if any.
  explicit TApdDataPacket(TComponent* AOwner);
  ~TApdDataPacket() override;
  TApdDataPacket(const TApdDataPacket&) = delete;
  TApdDataPacket& operator=(const TApdDataPacket&) = delete;

  TApdCustomComPort* ComPort() const { return ComPort_; }
  void SetComPort(TApdCustomComPort* Value);

  // Each writer that changes the packet's condition while it is enabled starts the
  // search for a packet again.
  bool Enabled() const { return Enabled_; }
  void SetEnabled(bool Value);
  bool AutoEnable() const { return AutoEnable_; }
  void SetAutoEnable(bool Value);
  TPacketStartCond StartCond() const { return StartCond_; }
  void SetStartCond(TPacketStartCond Value);
  // With scString and an empty start string, any data starts a packet.
  const AnsiString& StartString() const { return StartString_; }
  void SetStartString(const AnsiString& Value);
  // With no end condition a packet ends after PacketSize bytes (at least one).
  TPacketEndSet EndCond() const { return EndCond_; }
  void SetEndCond(TPacketEndSet Value);
  const AnsiString& EndString() const { return EndString_; }
  void SetEndString(const AnsiString& Value);
  // Whether the start and end strings are part of the delivered text.
  bool IncludeStrings() const { return IncludeStrings_; }
  void SetIncludeStrings(bool Value);
  // The packet's length in bytes for ecPacketSize, its start and end strings included.
  int PacketSize() const { return PacketSize_; }
  void SetPacketSize(int Value);
  // Ticks a started packet may take to end; it is given up then and the search starts
  // again. 0 waits for ever.
  int TimeOut() const { return TimeOut_; }
  void SetTimeOut(int Value);

  TStringPacketEvent OnStringPacket;
  int Tag = 0;

  // The manager of the port this packet is bound to, or none.
  TApdDataPacketManager* Manager() const { return Manager_; }

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void Loaded() override;

 private:
  friend class TApdDataPacketManager;
  // What the dispatcher thread works with: a copy of the settings taken when they
  // change, and the search state. Guarded by the manager's lock.
  struct TMatch {
    bool Active = false;
    bool AnyStart = false;
    AnsiString Start, End;
    TPacketEndSet EndCond = 0;
    bool Include = false;
    bool AutoEnable = false;
    size_t Size = 1;
    int TimeOut = 0;
    bool Collecting = false;
    AnsiString Data;  // since the start, the start string included
    TickTimer Timer;
  };
  void Changed();
  void LeaveManager();

  TApdCustomComPort* ComPort_ = nullptr;
  TApdDataPacketManager* Manager_ = nullptr;
  // Cleared on the dispatcher thread when a packet is taken without AutoEnable.
  std::atomic<bool> Enabled_{true};
  bool AutoEnable_ = true;
  TPacketStartCond StartCond_ = scString;
  AnsiString StartString_;
  TPacketEndSet EndCond_ = 0;
  AnsiString EndString_;
  bool IncludeStrings_ = true;
  int PacketSize_ = 0;
  int TimeOut_ = 1092;  // a minute
  TMatch Match_;
};

// One per port with packets bound to it; made by the first packet that binds and
// freed when the last one leaves or the port goes.
class TApdDataPacketManager : public TObject {
 public:
  // The port's manager, made when there is none yet.
  static TApdDataPacketManager* ForPort(TApdCustomComPort* Port);
  ~TApdDataPacketManager() override;
  TApdDataPacketManager(const TApdDataPacketManager&) = delete;
  TApdDataPacketManager& operator=(const TApdDataPacketManager&) = delete;

  TApdCustomComPort* Port() const { return Port_; }
  // While the port is open: the manager's timer trigger, and whether its data handler
  // is registered with the dispatcher.
  WORD TimerTrigger() const { return TimerTrigger_; }
  bool HandlerRegistered() const { return Dispatcher_ != nullptr; }
  // The data handler, as the dispatcher knows it.
  TTriggerEvent Handler() { return TTriggerEvent(this, &TApdDataPacketManager::HandleTrigger); }

 private:
  friend class TApdDataPacket;
  explicit TApdDataPacketManager(TApdCustomComPort* Port);
  void Insert(TApdDataPacket* Packet);
  void Remove(TApdDataPacket* Packet);
  // The port is being destroyed: it is not touched any more.
  void PortGone();
  // Takes a copy of the packet's settings and starts its search again.
  void Refresh(TApdDataPacket* Packet);

  void PortState(TObject* CP, TPortUserState State);
  void Register();
  void Deregister();
  // On the dispatcher thread: the data-available block and the timer.
  void HandleTrigger(DWORD Msg, DWORD TriggerHandle, LONG Data);
  void Feed(TApdDataPacket* Packet, const BYTE* Bytes, size_t Count);
  void Finish(TApdDataPacket* Packet);
  void ArmTimer();
  void TimerExpired();
  // On the main thread: delivers the packets taken.
  static LRESULT WindowProc(HWND Window, UINT Msg, WPARAM wParam, LPARAM lParam);
  void Deliver();

  TApdCustomComPort* Port_;
  HWND Window_ = 0;
  std::vector<TApdDataPacket*> Packets_;
  std::mutex Lock_;
  // Set while the handler is registered; the dispatcher thread uses it under Lock_.
  TApdBaseDispatcher* Dispatcher_ = nullptr;
  WORD TimerTrigger_ = 0;
  bool TimerArmed_ = false;
  int32_t ArmedDeadline_ = 0;
  std::vector<BYTE> Block_;
  struct TTaken {
    TApdDataPacket* Packet;
    AnsiString Data;
  };
  std::vector<TTaken> Taken_;
  int Delivering_ = 0;
  bool DeletePending_ = false;
};

// Makes TApdDataPacket loadable from stored forms; idempotent. Done at start-up too.
void RegisterDataPacketClasses();
