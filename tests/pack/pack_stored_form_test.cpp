// The protocol, its status display and the data packet load from a stored form as
// the main window stores them, forget a referred component when it is removed, and
// the protocol registers nothing with the port.
#include <gtest/gtest.h>

#include "pack/AdPacket.h"
#include "pack/AdProtcl.h"
#include "platform/vcl/FormReader.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;
using namespace platform::vcl;

namespace {

// Owns every component of the stored form and records each string the packet passes to its
// Response handler.
class THolder : public TComponent {
 public:
  using TComponent::TComponent;
  void Response(TObject*, AnsiString Data) { responses.push_back(Data); }
  std::vector<AnsiString> responses;
};

// The class and its Response method must be registered before ReadForm can create "THolder" and
// resolve "OnStringPacket = Response". The static initializer registers them once, however many
// forms are loaded.
void RegisterHolder() {
  static const bool once = [] {
    RegisterPersistentClass("THolder", "TComponent");
    PublishMethod("THolder", "Response", &THolder::Response);
    return true;
  }();
  (void)once;
}

// Each nested object becomes a component owned by the holder. References such as "ComPort =
// ApdComPort1" name components of the same form; #-codes are character codes, so EndString is read
// as "OK\r\n".
const char* const StoredForm = R"(object Holder: THolder
  object ApdComPort1: TApdComPort
    ComNumber = 3
    PromptForPort = False
    Baud = 115200
    Logging = tlOn
    Left = 8
    Top = 8
  end
  object ApdProtocol1: TApdProtocol
    ComPort = ApdComPort1
    ProtocolType = ptXmodem1K
    FileMask = '*.*'
    BlockCheckMethod = bcmCrc16
    HandshakeWait = 1092
    FinishWait = 0
    TurnDelay = 1000
    Overhead = 5
    StatusDisplay = ApdProtocolStatus1
    StatusInterval = 10
    KermitPadCharacter = #0
    Left = 40
    Top = 8
  end
  object ApdProtocolStatus1: TApdProtocolStatus
    Position = poDefaultPosOnly
    Visible = False
    Protocol = ApdProtocol1
    Caption = 'XMODEM Status'
    Left = 72
    Top = 8
  end
  object ApdDataPacket1: TApdDataPacket
    Enabled = False
    AutoEnable = False
    StartCond = scAnyData
    StartString = 'start'
    EndCond = [ecString, ecPacketSize]
    EndString = 'OK'#13#10
    IncludeStrings = False
    PacketSize = 1
    TimeOut = 30
    ComPort = ApdComPort1
    OnStringPacket = Response
    Left = 104
    Top = 8
  end
end
)";

// Returns nullptr when no component has that name or it is of another type.
template <class T>
T* Find(TComponent& holder, const char* name) {
  return dynamic_cast<T*>(holder.FindComponent(name));
}

// The form above, loaded, with its components.
struct LoadedForm {
  // Registration has to come before reading, or the holder's class and handler would be unknown to
  // the reader.
  LoadedForm() {
    RegisterHolder();
    ReadForm(&holder, StoredForm);
    port = Find<TApdComPort>(holder, "ApdComPort1");
    protocol = Find<TApdProtocol>(holder, "ApdProtocol1");
    status = Find<TApdProtocolStatus>(holder, "ApdProtocolStatus1");
    packet = Find<TApdDataPacket>(holder, "ApdDataPacket1");
  }
  // The holder owns every component the form creates, and it destroys them when the LoadedForm
  // ends.
  THolder holder{nullptr};
  TApdComPort* port = nullptr;
  TApdProtocol* protocol = nullptr;
  TApdProtocolStatus* status = nullptr;
  TApdDataPacket* packet = nullptr;
};

}  // namespace

TEST(PackStoredForm, EveryStoredSettingLoads) {
  LoadedForm form;
  TApdComPort* port = form.port;
  TApdProtocol* protocol = form.protocol;
  TApdProtocolStatus* status = form.status;
  TApdDataPacket* packet = form.packet;
  // Every dereference below depends on this ASSERT passing.
  ASSERT_TRUE(port && protocol && status && packet);

  EXPECT_EQ(protocol->ComPort(), port);
  EXPECT_EQ(protocol->ProtocolType, ptXmodem1K);
  EXPECT_EQ(protocol->FileMask, "*.*");
  EXPECT_EQ(protocol->BlockCheckMethod, bcmCrc16);
  EXPECT_EQ(protocol->HandshakeWait, 1092);
  EXPECT_EQ(protocol->FinishWait, 0);
  EXPECT_EQ(protocol->TurnDelay, 1000);
  EXPECT_EQ(protocol->Overhead, 5);
  EXPECT_EQ(protocol->StatusDisplay(), status);
  EXPECT_EQ(protocol->StatusInterval, 10);
  EXPECT_EQ(protocol->KermitPadCharacter, '\0');

  EXPECT_EQ(status->Protocol(), protocol);
  EXPECT_EQ(status->Caption, "XMODEM Status");
  EXPECT_FALSE(status->Visible);
  EXPECT_EQ(status->Position, poDefaultPosOnly);

  EXPECT_EQ(packet->ComPort(), port);
  EXPECT_FALSE(packet->Enabled());
  EXPECT_FALSE(packet->AutoEnable());
  EXPECT_EQ(packet->StartCond(), scAnyData);
  EXPECT_EQ(packet->StartString(), "start");
  // The set of end conditions is stored as bits, one for each condition.
  EXPECT_EQ(packet->EndCond(), PacketEndBit(ecString) | PacketEndBit(ecPacketSize));
  EXPECT_EQ(packet->EndString(), "OK\r\n");
  EXPECT_FALSE(packet->IncludeStrings());
  EXPECT_EQ(packet->PacketSize(), 1);
  EXPECT_EQ(packet->TimeOut(), 30);
  ASSERT_TRUE(packet->OnStringPacket);
  // Calling the handler directly shows that it was bound to this holder's Response.
  packet->OnStringPacket(packet, "x");
  EXPECT_EQ(form.holder.responses, std::vector<AnsiString>{"x"});
}

// The scoped COM map and virtual port 3 match "ComNumber = 3", so the port has a device to open.
TEST(PackStoredForm, OnlyThePacketsManagerUsesThePortAndTheProtocolRegistersNothing) {
  ScopedComMap map;
  VirtualComPort com(3);
  LoadedForm form;
  TApdComPort* port = form.port;
  TApdDataPacket* packet = form.packet;
  // A single user, the packet's manager: the protocol adds no user of its own.
  ASSERT_EQ(port->PortUsers.size(), 1u);
  EXPECT_EQ(port->PortUsers[0]->StateCallback.Object, packet->Manager());

  port->SetOpen(true);
  TApdBaseDispatcher& d = *port->Dispatcher;
  // The dispatcher's lists are read while holding its section lock.
  TSectionLock lock(d.DispSection);
  ASSERT_EQ(d.EventHandlerList.size(), 1u);
  EXPECT_EQ(d.EventHandlerList[0]->Handler.Object, packet->Manager());
  EXPECT_EQ(d.TimerTriggerList.size(), 1u);
  EXPECT_TRUE(d.StatusTriggerList.empty());
  EXPECT_EQ(d.WindowHandlerList.size(), 1u);  // the port's own window
}

TEST(PackStoredForm, ReferencesAreClearedWhenTheReferredComponentIsRemoved) {
  LoadedForm form;
  TApdProtocol* protocol = form.protocol;
  TApdDataPacket* packet = form.packet;

  // Removing a component clears the references to it; the protocol's port is left in place.
  delete form.status;
  EXPECT_EQ(protocol->StatusDisplay(), nullptr);
  EXPECT_NE(protocol->ComPort(), nullptr);

  // Removing the port clears it in both the protocol and the packet, and it also drops the
  // packet's manager.
  delete form.port;
  EXPECT_EQ(protocol->ComPort(), nullptr);
  EXPECT_EQ(packet->ComPort(), nullptr);
  EXPECT_EQ(packet->Manager(), nullptr);

  // Shows the reverse case: a status display loses its protocol when the protocol is deleted.
  auto* status2 = new TApdProtocolStatus(&form.holder);
  status2->SetProtocol(protocol);
  delete protocol;
  EXPECT_EQ(status2->Protocol(), nullptr);
}

TEST(PackStoredForm, APacketAndAProtocolMadeOnAFormWithAPortBindToIt) {
  // Nothing is set by hand: the protocol and the packet, created after the port on the same owner,
  // take that port, and the packet's manager is bound to it.
  THolder holder(nullptr);
  auto* port = new TApdComPort(&holder);
  auto* protocol = new TApdProtocol(&holder);
  auto* packet = new TApdDataPacket(&holder);
  EXPECT_EQ(protocol->ComPort(), port);
  EXPECT_EQ(packet->ComPort(), port);
  ASSERT_NE(packet->Manager(), nullptr);
  EXPECT_EQ(packet->Manager()->Port(), port);
}
