// The modem-status shadow with its change bits, and the accumulated line errors.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/Clock.h"
#include "port/support/TestDispatcher.h"

namespace {

// Each test gets a fresh comm device and a no-op sleep. Event sets the lines the device reports,
// then runs one pass over a status entry with the given event mask.
class ModemStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetSleepForTesting([](DWORD) {});
    d.Comm = std::make_shared<TestCommDevice>();
  }
  void TearDown() override { platform::SetSleepForTesting({}); }
  // A comm event as the dispatcher pass takes it.
  void Event(DWORD lines, DWORD mask) {
    d.Comm->ModemStatus = lines;
    d.FeedStatus(mask);
    d.ProcessInput();
  }
  TestDispatcher d;
};

// Line states sit in the shadow's high nibble, so CTS 0x10 and carrier 0x80 open as 0x90 with no
// change bits. GetModemStatus keeps only the register's high nibble, so 0x2F gives 0x20, and
// afterwards the shadow reads 0.
TEST_F(ModemStatus, OpeningReadsTheLinesWithNoChangeBits) {
  d.Comm->ModemStatus = MS_CTS_ON | MS_RLSD_ON;
  ASSERT_EQ(d.OpenDefault(), 0);
  EXPECT_EQ(d.ModemShadow, 0x90u);
  d.Comm->ModemStatus = MS_DSR_ON | 0x0F;  // only the register's high nibble counts
  EXPECT_EQ(d.GetModemStatus(0x0F), 0x20) << "the result is the shadow before the mask";
  EXPECT_EQ(d.ModemShadow, 0u);
}

TEST_F(ModemStatus, AChangeBetweenPassesIsSeenOnceByItsReader) {
  // Change bits sit in the low nibble: 0x01 CTS, 0x02 DSR, 0x04 ring and 0x08 carrier. A second
  // pass keeps a change already seen, and the reader then clears it. After that, a ring reads
  // false while the other readers keep reporting the line. A ring event sets its bit even without
  // a line change.
  struct Case {
    const char* name;
    DWORD before, after, mask;
    DWORD changeBit;
    std::function<bool(TestDispatcher&)> reader;
    bool line;  // what the reader reports
  };
  const Case cases[] = {
      {"CTS drops", MS_CTS_ON, 0, EV_CTS, 0x01, [](TestDispatcher& t) { return t.CheckCTS(); },
       false},
      {"DSR rises", 0, MS_DSR_ON, EV_DSR, 0x02, [](TestDispatcher& t) { return t.CheckDSR(); },
       true},
      {"carrier rises", 0, MS_RLSD_ON, EV_RLSD, 0x08,
       [](TestDispatcher& t) { return t.CheckDCD(); }, true},
      {"RI goes on", 0, MS_RING_ON, EV_RING, 0x04,
       [](TestDispatcher& t) { return t.CheckRingEvent(); }, true},
      {"a ring without a line change", 0, 0, EV_RING, 0x04,
       [](TestDispatcher& t) { return t.CheckRingEvent(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDispatcher t;
    t.Comm = std::make_shared<TestCommDevice>();
    t.Comm->ModemStatus = c.before;
    ASSERT_EQ(t.OpenDefault(), 0);
    t.Comm->ModemStatus = c.after;
    t.FeedStatus(c.mask);
    t.ProcessInput();
    EXPECT_EQ(t.ModemShadow & 0x0F, c.changeBit);
    EXPECT_EQ(t.ModemShadow & 0xF0, c.after);
    t.ProcessInput();
    EXPECT_EQ(t.ModemShadow & 0x0F, c.changeBit) << "the next pass keeps the change";
    EXPECT_EQ(c.reader(t), c.line);
    EXPECT_EQ(t.ModemShadow & 0x0F, 0u) << "the reader clears its own bit";
    if (c.changeBit == 0x04)
      EXPECT_FALSE(c.reader(t)) << "a ring is reported once";
    else
      EXPECT_EQ(c.reader(t), c.line) << "the line itself stays";
  }
}

TEST_F(ModemStatus, ReadersClearOnlyTheirOwnChangeBit) {
  ASSERT_EQ(d.OpenDefault(), 0);
  Event(MS_CTS_ON | MS_DSR_ON | MS_RLSD_ON, EV_CTS | EV_DSR | EV_RLSD);
  EXPECT_EQ(d.ModemShadow, 0xBBu);
  EXPECT_TRUE(d.CheckDSR());
  EXPECT_EQ(d.ModemShadow & 0x0F, 0x09u);
  EXPECT_TRUE(d.CheckCTS());
  EXPECT_EQ(d.ModemShadow & 0x0F, 0x08u);
}

TEST_F(ModemStatus, AClosedDeviceReadsWithTheLinesOff) {
  d.Comm->ModemStatus = MS_CTS_ON;
  ASSERT_EQ(d.OpenDefault(), 0);
  d.ClosePort();
  EXPECT_EQ(d.GetModemStatus(0xFF) & 0xF0, 0);
}

// One GetLineError call returns the most important pending error and forgets the rest: overrun 2
// beats parity 3, and overflow 1 beats framing 4. A pending break makes GetLineError give 9
// without clearing it, and only CheckLineBreak takes it, returning 1 once. Bits above the five
// error flags are ignored.
TEST_F(ModemStatus, PendingLineErrorsAreTakenMostImportantFirstAndABreakSeparately) {
  struct Case {
    const char* name;
    DWORD pending;
    // What the calls in order return: 'E' GetLineError, 'B' CheckLineBreak.
    std::string calls;
    std::vector<int> results;
  };
  const Case cases[] = {
      {"overrun and parity", CE_OVERRUN | CE_RXPARITY, "EE", {2, 0}},
      {"parity and break", CE_RXPARITY | CE_BREAK, "EEBE", {3, 9, 1, 0}},
      {"overflow and framing", CE_RXOVER | CE_FRAME, "EE", {1, 0}},
      {"framing", CE_FRAME, "E", {4}},
      {"break first", CE_BREAK | CE_FRAME, "BBEE", {1, 0, 4, 0}},
      {"nothing", 0, "EB", {0, 0}},
      {"only the five line-error bits", 0xFFE0, "EB", {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDispatcher t;
    ASSERT_EQ(t.OpenDefault(), 0);
    t.PendingLineErrors = c.pending;
    t.RefreshLineErrors();
    std::vector<int> got;
    for (char call : c.calls) got.push_back(call == 'E' ? t.GetLineError() : t.CheckLineBreak());
    EXPECT_EQ(got, c.results);
    EXPECT_EQ(t.LineErrors.load(), 0u);
  }
}

// Errors collected by a pass and by OutBuffUsed add up until taken. Overrun outranks framing, so
// GetLineError gives 2.
TEST_F(ModemStatus, LineErrorsAccumulateUntilTaken) {
  ASSERT_EQ(d.OpenDefault(), 0);
  d.PendingLineErrors = CE_FRAME;
  d.FeedStatus(EV_ERR);
  d.ProcessInput();
  d.PendingLineErrors = CE_OVERRUN;
  d.OutBuffUsed();  // the output counts collect pending errors too
  EXPECT_EQ(d.LineErrors.load(), DWORD(CE_FRAME | CE_OVERRUN));
  EXPECT_EQ(d.GetLineError(), 2);
  EXPECT_EQ(d.GetLineError(), 0) << "one call forgets the lesser errors";
}

}  // namespace
