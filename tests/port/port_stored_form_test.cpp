// A stored form creates the port by its class name and sets its published
// properties; a stored Open opens the port once loading has ended, and an open that
// fails then is shown, not raised.
#include <gtest/gtest.h>

#include "platform/vcl/FormReader.h"
#include "port/AdPort.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;
using namespace platform::vcl;

namespace {

// The owner the form is read into. The form's "OnPortOpen = PortOpened" resolves to the published
// PortOpened. That method records the sender and whether the owner was still loading at that
// moment.
class TPortHolder : public TComponent {
 public:
  using TComponent::TComponent;
  void PortOpened(TObject* Sender) {
    opened.push_back(dynamic_cast<TApdCustomComPort*>(Sender));
    loadingAtOpen = (ComponentState() & csLoading) != 0;
  }
  std::vector<TApdCustomComPort*> opened;
  // This starts true, so the check that it is false only passes when PortOpened ran after loading
  // ended.
  bool loadingAtOpen = true;
};

// The static initializer makes registration happen once per process, even though every test calls
// this.
void RegisterHolder() {
  static const bool once = [] {
    RegisterPersistentClass("TPortHolder", "TComponent");
    PublishMethod("TPortHolder", "PortOpened", &TPortHolder::PortOpened);
    return true;
  }();
  (void)once;
}

// Looks up the port by its name in the form text. It returns null if there is no such component or
// it is not a TApdComPort.
TApdComPort* PortOf(TComponent& holder) {
  return dynamic_cast<TApdComPort*>(holder.FindComponent("ApdComPort1"));
}

}  // namespace

TEST(PortStoredForm, PropertiesAreReadAndAStoredOpenOpensAfterLoading) {
  RegisterHolder();
  // Only f.Com matters here: it registers COM3. f.Port is a separate port that stays closed.
  PortFixture f(3);  // only for its COM map and virtual port
  TPortHolder holder(nullptr);
  ReadForm(&holder, R"(object Holder: TPortHolder
  object ApdComPort1: TApdComPort
    Left = 8
    Top = 8
    ComNumber = 3
    Baud = 57600
    PromptForPort = False
    Parity = pEven
    DataBits = 7
    Open = True
    DTR = False
    HWFlowOptions = [hwfUseDTR, hwfRequireCTS]
    SWFlowOptions = swfReceive
    XOnChar = #18
    XOffChar = #20
    TraceName = 'ZIVA.TRC'
    Logging = tlOn
    LogName = 'ZIVA.LOG'
    LogSize = 20000
    UseMSRShadow = False
    TapiMode = tmNone
    Version = 'v4.07'
    Tag = 5
    OnPortOpen = PortOpened
  end
end
)");
  TApdComPort* port = PortOf(holder);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->Baud(), 57600);
  EXPECT_EQ(port->Parity(), pEven);
  EXPECT_EQ(port->HWFlowOptions(), hwfUseDTR | hwfRequireCTS);
  EXPECT_EQ(port->SWFlowOptions(), swfReceive);
  EXPECT_EQ(port->XOnChar(), 18);
  EXPECT_EQ(port->XOffChar(), 20);
  EXPECT_EQ(port->LogSize(), 20000u);
  EXPECT_EQ(port->TapiMode(), tmNone);
  EXPECT_EQ(port->Tag, 5);
  // The form stores False, but the writer ignores false, so the shadow stays on.
  EXPECT_TRUE(port->UseMSRShadow());

  ASSERT_EQ(holder.opened.size(), 1u);
  EXPECT_EQ(holder.opened[0], port);
  // The stored Open ran after loading ended, not while the property was read. OpenAtLoad is
  // cleared once that happens.
  EXPECT_FALSE(holder.loadingAtOpen);
  EXPECT_TRUE(port->Open());
  EXPECT_FALSE(port->OpenAtLoad);
  const DCB dcb = f.Com.Local->State();
  EXPECT_EQ(dcb.BaudRate, 57600u);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(port->Logging(), tlOn);
  EXPECT_TRUE(port->Dispatcher->LoggingOn);
}

TEST(PortStoredForm, WithoutAStoredOpenThePortStaysClosedWithItsSettings) {
  RegisterHolder();
  TPortHolder holder(nullptr);
  ReadForm(&holder, R"(object Holder: TPortHolder
  object ApdComPort1: TApdComPort
    Baud = 115200
    TraceName = 'ZIVA.TRC'
    Logging = tlOn
    LogName = 'ZIVA.LOG'
  end
end
)");
  TApdComPort* port = PortOf(holder);
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(port->Open());
  // Without a stored Open the port neither opens nor prompts, even with Logging on, so ComNumber
  // stays 0.
  EXPECT_EQ(port->ComNumber(), 0);
  EXPECT_EQ(port->Baud(), 115200);
  EXPECT_EQ(port->Logging(), tlOn);
}

TEST(PortStoredForm, AStoredOpenThatFailsIsShownAndLeavesThePortClosed) {
  RegisterHolder();
  // No device is linked in this map, so opening COM9 fails.
  ScopedComMap map;  // no port 9
  ModalRecorder boxes;
  TPortHolder holder(nullptr);
  // The failure from the delayed open must not escape ReadForm. It appears as a message box
  // instead.
  EXPECT_NO_THROW(ReadForm(&holder, R"(object Holder: TPortHolder
  object ApdComPort1: TApdComPort
    ComNumber = 9
    Open = True
  end
end
)"));
  TApdComPort* port = PortOf(holder);
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(port->Open());
  EXPECT_EQ(port->OpenState, osClosed);
  EXPECT_EQ(boxes.Boxes(), (std::vector<std::string>{"ie_BadId - Specified comport doesn't exist."}));
}
