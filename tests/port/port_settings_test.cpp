// The port's property writers: kept while closed, applied at once while open (read
// back from the device), the flow-control thresholds, RS-485, and the trace and log
// state machines with the files a close writes.
#include <gtest/gtest.h>

#include "port/AdPort.h"
#include "port/EAPDException.h"
#include "port/support/PortTestSupport.h"

using namespace porttest;

// These values are pinned so that any change to a new port's defaults shows up here.
TEST(PortSettings, DefaultsAreThoseOfAFreshComponent) {
  TApdComPort port(nullptr);
  EXPECT_EQ(port.ComNumber(), 0);
  EXPECT_EQ(port.Baud(), 19200);
  EXPECT_EQ(port.Parity(), pNone);
  EXPECT_EQ(port.DataBits(), 8);
  EXPECT_EQ(port.StopBits(), 1);
  EXPECT_EQ(port.InSize(), 4096);
  EXPECT_EQ(port.OutSize(), 4096);
  EXPECT_TRUE(port.PromptForPort());
  EXPECT_TRUE(port.AutoOpen());
  EXPECT_TRUE(port.DTR());
  EXPECT_TRUE(port.RTS());
  EXPECT_EQ(port.XOnChar(), 17);
  EXPECT_EQ(port.XOffChar(), 19);
  EXPECT_EQ(port.TraceName(), "ZIVA.TRC");
  EXPECT_EQ(port.LogName(), "ZIVA.LOG");
  EXPECT_EQ(port.TraceSize(), 10000u);
  EXPECT_EQ(port.TriggerLength(), 1);
  EXPECT_EQ(port.TapiMode(), tmAuto);
  EXPECT_EQ(port.Version(), "v4.07");
}

TEST(PortSettings, SettingsKeptWhileClosedReachTheDeviceAtOpen) {
  PortFixture f;
  f.Port->SetBaud(2400);
  f.Port->SetParity(pOdd);
  f.Port->SetDataBits(7);
  f.Port->SetStopBits(2);
  f.Port->SetDTR(false);
  f.Port->SetSWFlowOptions(swfBoth);
  // 0x11 + 1 is 0x12, which must reach the device as XonChar (see the check below).
  f.Port->SetXOnChar(0x11 + 1);
  EXPECT_FALSE(f.Com.Local->IsOpen());
  f.Port->SetOpen(true);
  const DCB dcb = f.Com.Local->State();
  EXPECT_EQ(dcb.BaudRate, 2400u);
  // pOdd reaches the device as parity 1, and pEven as 2 in the next test.
  EXPECT_EQ(dcb.Parity, 1);
  EXPECT_EQ(dcb.ByteSize, 7);
  EXPECT_EQ(dcb.StopBits, 2);
  EXPECT_EQ(dcb.XonChar, 0x12);
  // swfBoth turns on both fOutX and fInX.
  EXPECT_NE(dcb.Flags & DCB_fOutX, 0u);
  EXPECT_NE(dcb.Flags & DCB_fInX, 0u);
  EXPECT_FALSE(f.Com.Local->Dtr());
  // DTR was switched off while closed; RTS was left at its default of on.
  EXPECT_TRUE(f.Com.Local->Rts());
}

// While the port is open, each writer takes effect at once. The result is read back from the
// device state or the dispatcher, not from the property.
TEST(PortSettings, WritersApplyAtOnceToAnOpenPort) {
  PortFixture f;
  f.Port->SetOpen(true);
  f.Port->SetBaud(115200);
  EXPECT_EQ(f.Com.Local->State().BaudRate, 115200u);
  f.Port->SetParity(pEven);
  EXPECT_EQ(f.Com.Local->State().Parity, 2);
  f.Port->SetRTS(false);
  EXPECT_FALSE(f.Com.Local->Rts());
  EXPECT_FALSE(f.Port->RTS());
  f.Port->SetDTR(false);
  EXPECT_FALSE(f.Com.Local->Dtr());
  f.Port->SetSWFlowOptions(swfBoth);
  EXPECT_NE(f.Com.Local->State().Flags & DCB_fOutX, 0u);
  f.Port->SetSWFlowOptions(swfNone);
  EXPECT_EQ(f.Com.Local->State().Flags & (DCB_fOutX | DCB_fInX), 0u);
  f.Port->SetXOffChar(0x14);
  EXPECT_EQ(f.Com.Local->State().XoffChar, 0x14);
  f.Port->SetTriggerLength(5);
  // TriggerLength reaches the dispatcher as its AvailThreshold.
  EXPECT_EQ(f.Port->Dispatcher->AvailThreshold, 5u);
  f.Port->SetUseEventWord(false);
  // UseEventWord sets or clears bit 4 of the dispatcher's EventFlags.
  EXPECT_EQ(f.Port->Dispatcher->EventFlags & 4, 0u);
  f.Port->SetUseEventWord(true);
  EXPECT_NE(f.Port->Dispatcher->EventFlags & 4, 0u);

  // Closed and opened again: the settings stand.
  f.Port->SetOpen(false);
  // A new open builds a new dispatcher, and the values kept in the component are applied to it
  // again.
  f.Port->SetOpen(true);
  EXPECT_EQ(f.Com.Local->State().BaudRate, 115200u);
  EXPECT_EQ(f.Com.Local->State().Parity, 2);
  EXPECT_FALSE(f.Com.Local->Rts());
  EXPECT_FALSE(f.Com.Local->Dtr());
  EXPECT_EQ(f.Port->Dispatcher->AvailThreshold, 5u);
}

TEST(PortSettings, ALineUnderHandshakeKeepsItsProperty) {
  PortFixture f;
  f.Port->SetHWFlowOptions(hwfUseRTS);
  f.Port->SetOpen(true);
  // Under hwfUseRTS the RTS line belongs to the handshake, so SetRTS(false) does not take effect
  // and RTS still reads true.
  f.Port->SetRTS(false);  // the dispatcher answers 1: the line is the handshake's
  EXPECT_TRUE(f.Port->RTS());
}

TEST(PortSettings, AFailedLineSettingRaisesAndKeepsTheNewValue) {
  PortFixture f;
  f.Port->SetOpen(true);
  // Error 87 is injected into the next SetCommState call.
  f.Com.Local->FailCall("SetCommState", 87);
  EXPECT_THROW(f.Port->SetBaud(4800), Exception);
  // The property already holds the new value when the device call fails. A later open would
  // therefore apply 4800.
  EXPECT_EQ(f.Port->Baud(), 4800);
}

// Every case starts from the default 4096-byte input queue. The expected numbers match 90% and 10%
// of 4096 under hardware flow (3686, 409) and 75% and 25% under software flow (3072, 1024). An
// oversized full value without flow becomes 4500, which is 90% of 5000. A resume above full
// becomes 368, which is 10% of 3686.
TEST(PortSettings, FlowControlThresholdsFollowTheQueueSize) {
  struct Case {
    const char* what;
    std::function<void(TApdComPort&)> act;
    WORD full, resume;
  } cases[] = {
      {"hardware flow on", [](TApdComPort& p) { p.SetHWFlowOptions(hwfRequireCTS); }, 3686, 409},
      {"software flow on", [](TApdComPort& p) { p.SetSWFlowOptions(swfBoth); }, 3072, 1024},
      {"full above the queue, no flow", [](TApdComPort& p) { p.SetBufferFull(5000); }, 4500, 0},
      {"full above the queue, hardware flow",
       [](TApdComPort& p) {
         p.SetHWFlowOptions(hwfUseDTR);
         p.SetBufferFull(5000);
       },
       3686, 409},
      {"resume above full",
       [](TApdComPort& p) {
         p.SetHWFlowOptions(hwfRequireCTS);
         p.SetBufferResume(4000);
       },
       3686, 368},
      {"valid thresholds kept",
       [](TApdComPort& p) {
         p.SetBufferFull(2000);
         p.SetBufferResume(100);
         // Thresholds set before turning on flow are kept when they already fit the queue.
         p.SetSWFlowOptions(swfReceive);
       },
       2000, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TApdComPort port(nullptr);
    c.act(port);
    EXPECT_EQ(port.BufferFull(), c.full);
    EXPECT_EQ(port.BufferResume(), c.resume);
  }
}

TEST(PortSettings, RS485ModeAndRtsFlowExcludeEachOther) {
  TApdComPort port(nullptr);
  // Turning on RS-485 drops hwfUseRTS and hwfRequireCTS, keeps hwfUseDTR, and switches RTS off.
  // Asking for hwfUseRTS again turns RS-485 off.
  port.SetHWFlowOptions(hwfUseRTS | hwfRequireCTS | hwfUseDTR);
  port.SetRS485Mode(true);
  EXPECT_EQ(port.HWFlowOptions(), hwfUseDTR);
  EXPECT_FALSE(port.RTS());
  port.SetHWFlowOptions(hwfUseDTR | hwfUseRTS);
  EXPECT_FALSE(port.RS485Mode());
}

TEST(PortSettings, WritersThatIgnoreOrClampTheirValue) {
  TApdComPort port(nullptr);
  // UseMSRShadow ignores false, and DeviceLayer ignores dlWinsock.
  port.SetUseMSRShadow(false);
  EXPECT_TRUE(port.UseMSRShadow());
  port.SetDeviceLayer(dlWinsock);
  EXPECT_EQ(port.DeviceLayer(), dlWin32);
  // TraceSize is clamped to 4000000, LogSize to 16000000, and names to 255 characters.
  port.SetTraceSize(4000001);
  EXPECT_EQ(port.TraceSize(), 4000000u);
  port.SetLogSize(16000001);
  EXPECT_EQ(port.LogSize(), 16000000u);
  port.SetTraceName(std::string(300, 'x'));
  EXPECT_EQ(port.TraceName().size(), 255u);
  // A closed port keeps only tlOn and tlOff.
  port.SetTracing(tlDump);
  EXPECT_EQ(port.Tracing(), tlOff);
  port.SetLogging(tlPause);
  EXPECT_EQ(port.Logging(), tlOff);
  port.SetLogging(tlOn);
  EXPECT_EQ(port.Logging(), tlOn);
}

TEST(PortSettings, TraceStateMachineOnAnOpenPort) {
  TempFolder dir;
  // The temp folder is declared first, so it is destroyed last. The working directory is therefore
  // restored before the folder is removed. ZIVA.TRC is written there.
  ScopedWorkingDirectory cwd(dir.Path());
  PortFixture f;
  f.Port->SetOpen(true);
  TApdBaseDispatcher* d = f.Port->Dispatcher;

  f.Port->SetTracing(tlPause);  // from off: nothing
  EXPECT_EQ(f.Port->Tracing(), tlOff);
  EXPECT_FALSE(d->TracingOn);

  f.Port->SetTracing(tlOn);
  EXPECT_TRUE(d->TracingOn);
  f.Port->SendText("ABC");
  // tlClear empties the trace buffer (TraceIndex 0) but leaves tracing on.
  f.Port->SetTracing(tlClear);
  EXPECT_EQ(f.Port->Tracing(), tlOn);
  EXPECT_EQ(d->TraceIndex, 0u);

  f.Port->SendText("AT");
  f.Port->SetTracing(tlPause);
  EXPECT_EQ(f.Port->Tracing(), tlPause);
  EXPECT_FALSE(d->TracingOn);
  // Resizing a paused trace ends it instead of resuming it.
  f.Port->SetTraceSize(500);  // a paused trace ends
  EXPECT_EQ(f.Port->Tracing(), tlOff);

  f.Port->SetTracing(tlOn);
  f.Port->SendText("AT");
  // tlAppendAndContinue writes the file and keeps tracing. tlAppend writes the file and then
  // switches tracing off.
  f.Port->SetTracing(tlAppendAndContinue);
  EXPECT_EQ(f.Port->Tracing(), tlOn);
  EXPECT_TRUE(dir.Exists("ZIVA.TRC"));
  f.Port->SetTracing(tlAppend);
  EXPECT_EQ(f.Port->Tracing(), tlOff);
}

TEST(PortSettings, CloseWritesTheTraceAndTheLogAndSwitchesThemOff) {
  TempFolder dir;
  ScopedWorkingDirectory cwd(dir.Path());
  PortFixture f;
  f.Port->SetTracing(tlOn);
  f.Port->SetLogging(tlOn);
  f.Port->SetOpen(true);
  f.Port->SendText("AT\r");
  f.Port->SetOpen(false);
  EXPECT_EQ(f.Port->Tracing(), tlOff);
  EXPECT_EQ(f.Port->Logging(), tlOff);
  const std::string trace = dir.Read("ZIVA.TRC");
  const std::string log = dir.Read("ZIVA.LOG");
  // The trace must hold the transmitted text, and the log must name the device.
  EXPECT_NE(trace.find("Transmit"), std::string::npos) << trace;
  EXPECT_NE(log.find("COM3"), std::string::npos) << log;

  // Logging went off at that close: the next open logs nothing.
  ASSERT_EQ(std::remove(dir.File("ZIVA.LOG").c_str()), 0);
  f.Port->SetOpen(true);
  EXPECT_FALSE(f.Port->Dispatcher->LoggingOn);
  f.Port->SetOpen(false);
  EXPECT_FALSE(dir.Exists("ZIVA.LOG"));
}

TEST(PortSettings, ALogFileThatCannotBeWrittenKeepsThePortOpenUntilTheNextClose) {
  TempFolder dir;
  ScopedWorkingDirectory cwd(dir.Path());
  PortFixture f;
  UserLog log;
  CallbackUser user(log, "user");
  // The state callback logs puOpened, puClosing and puClosed, which shows how far the failed close
  // got.
  f.Port->AttachStateCallback(user.StateCallback());
  f.Port->SetLogName("missing-folder/ZIVA.LOG");
  f.Port->SetLogging(tlOn);
  f.Port->SetOpen(true);
  f.Port->SendText("AT\r");
  // Writing to a folder that does not exist throws from the close. The port stays osOpen, and the
  // users were never told it was closing.
  EXPECT_THROW(f.Port->SetOpen(false), Exception);
  EXPECT_EQ(f.Port->OpenState, osOpen);
  EXPECT_TRUE(f.Port->Open());
  EXPECT_EQ(log.Entries, (std::vector<std::string>{"user:opened"}));
  // The failed write emptied the log: the second close writes nothing and completes.
  f.Port->SetOpen(false);
  EXPECT_EQ(f.Port->OpenState, osClosed);
  EXPECT_EQ(f.Port->Logging(), tlOff);
}
