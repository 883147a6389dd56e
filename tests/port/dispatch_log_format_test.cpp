// The dispatch log's entry lines, time column, date and time text, locale
// separators and operating-system text, without files.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdio>
#include <string>

#include "platform/win32/Clock.h"
#include "port/DispatchLogFormat.h"
#include "port/IOQueue.h"
#include "port/support/TestDispatcher.h"

namespace {

// Continuation lines are indented by the width of the fixed part: 8+2 time, 8+2 kind, 12+2 subkind
// and 8+2 OtherData make 44.
const std::string Blanks44(44, ' ');

// The default time of 1500 ms renders as 0001.500 in every expected line.
std::string Entry(BYTE kind, WORD subKind, DWORD otherData, const std::string& data, bool inHex,
                  bool allHex, DWORD time = 1500) {
  const TLogBuffer e(kind, subKind, time, otherData, data.data(), static_cast<DWORD>(data.size()));
  return FormatLogEntry(e, inHex, allHex);
}

// Without inHex a control byte shows in decimal, so '\r' is [13]; with inHex it is [0D].
TEST(DispatchLogEntry, FixedPartPadsTheWordsAndEndsWithTwoBlanks) {
  EXPECT_EQ(Entry(1, 2, 3, "AT\r", false, false),
            "0001.500  Dispatch  WriteCom      00000003  AT[13]\r\n");
  EXPECT_EQ(Entry(1, 2, 3, "AT\r", true, false),
            "0001.500  Dispatch  WriteCom      00000003  AT[0D]\r\n");
  EXPECT_EQ(Entry(2, 5, 0xABCDEF01, "", true, false),
            "0001.500  Trigger   Avail         ABCDEF01  \r\n");
  // A time longer than its field is written whole and pushes the rest along.
  EXPECT_EQ(Entry(2, 6, 0x18, "", true, false, 12345678),
            "12345.678  Trigger   Timer         00000018  \r\n");
}

TEST(DispatchLogEntry, TimeColumnHasSevenDigitsWithThePointBeforeTheLastThree) {
  const struct {
    DWORD ms;
    const char* text;
  } cases[] = {{0, "0000.000"},          {1500, "0001.500"},
               {12345678, "12345.678"},  {999, "0000.999"},
               {0xFFFFFFFFu, "-0000.001"}};  // read as signed 32-bit
  TestDispatcher d;
  // LogTimeText pads to seven digits and puts the point before the last three, so 999 gives
  // 0000.999.
  for (const auto& c : cases) EXPECT_EQ(d.LogTimeText(c.ms), c.text) << c.ms;
}

// After the 44-character fixed part, 33 characters of data fit on a line. So 40 letters split into
// 33 on the first line and 7 on an indented second line.
TEST(DispatchLogEntry, DataWrapsAfterColumn78OntoIndentedLines) {
  std::string forty;
  // The letters run A to Z and then A to N, so the split point is visible in the text.
  for (int i = 0; i < 40; ++i) forty += static_cast<char>('A' + i % 26);
  EXPECT_EQ(Entry(1, 1, 40, forty, false, false),
            "0001.500  Dispatch  ReadCom       00000028  " + forty.substr(0, 33) + "\r\n" +
                Blanks44 + forty.substr(33) + "\r\n");
  // Eight four-character items fill a line.
  EXPECT_EQ(Entry(1, 1, 9, std::string(9, '\0'), true, false),
            "0001.500  Dispatch  ReadCom       00000009  [00][00][00][00][00][00][00][00]\r\n" +
                Blanks44 + "[00]\r\n");
  // Three-wide items: eleven make 33.
  EXPECT_EQ(Entry(1, 1, 12, std::string(12, '\x07'), false, false),
            "0001.500  Dispatch  ReadCom       0000000C  [7][7][7][7][7][7][7][7][7][7][7]\r\n" +
                Blanks44 + "[7]\r\n");
}

// With allHex, User entries (kind 19) keep their bytes as they are. Other kinds bracket every
// byte, printable ones too, so 'A' becomes [41].
TEST(DispatchLogEntry, UserEntriesAreWrittenRawWithAllHex) {
  EXPECT_EQ(Entry(19, 0, 0, "A\x01", false, true),
            "0001.500  User                    00000000  A\x01\r\n");
  EXPECT_EQ(Entry(19, 0, 0, "A\x01", true, false),
            "0001.500  User                    00000000  A[01]\r\n");
  EXPECT_EQ(Entry(1, 2, 2, "A\x01", false, true),
            "0001.500  Dispatch  WriteCom      00000002  [41][01]\r\n");
}

// The bit names follow the data inside parentheses. otherData 0 gives empty parentheses, and with
// no data nothing is added.
TEST(DispatchLogEntry, ModemStatusEntriesNameTheBitsOfOtherData) {
  EXPECT_EQ(Entry(1, 4, 0x31, "1", true, false),
            "0001.500  Dispatch  Modem status  00000031  1(DCTS CTS DSR)\r\n");
  EXPECT_EQ(Entry(1, 4, 0x1FF, "\x01", true, false),
            "0001.500  Dispatch  Modem status  000001FF  [01](DCTS DDSR TERI DDCD CTS DSR RI DCD)\r\n");
  EXPECT_EQ(Entry(1, 4, 0, "x", true, false),
            "0001.500  Dispatch  Modem status  00000000  x()\r\n");
  // Without data there are no names.
  EXPECT_EQ(Entry(1, 4, 0x31, "", true, false),
            "0001.500  Dispatch  Modem status  00000031  \r\n");
}

// For kinds 5 and 6 with subkind 15, the first data byte chooses the word: 0 to 5 map to the list
// below.
TEST(DispatchLogEntry, StatusTriggerEntriesShowTheKindAsAWord) {
  const char* const words[] = {"(Not active)",         "(Modem status)",
                               "(Line status)",        "(Output buffer free)",
                               "(Output buffer used)", "(Output sent)"};
  for (BYTE kind = 0; kind < 6; ++kind) {
    const std::string data(1, static_cast<char>(kind));
    EXPECT_EQ(Entry(5, 15, 8, data, true, false),
              std::string("0001.500  TrigAllc  Status        00000008  ") + words[kind] + "\r\n");
  }
  // Only the first byte is used: the trailing "abc" does not appear.
  EXPECT_EQ(Entry(6, 15, 13, std::string("\x05" "abc"), true, false),
            "0001.500  TrigDisp  Status        0000000D  (Output sent)\r\n");
  // Byte 6 lies past the last word, so nothing is written.
  EXPECT_EQ(Entry(6, 15, 14, "\x06", true, false),
            "0001.500  TrigDisp  Status        0000000E  \r\n");
  // Other kinds render a Status entry's bytes.
  EXPECT_EQ(Entry(2, 15, 13, "\x05", true, false),
            "0001.500  Trigger   Status        0000000D  [05]\r\n");
}

// Kind 10 with no data shows the option named by otherData in brackets; 43 has no name, so the
// brackets are empty. With data, the data is shown instead.
TEST(DispatchLogEntry, TelnetEntriesWithoutDataNameTheOption) {
  EXPECT_EQ(Entry(10, 0, 1, "", true, false),
            "0001.500  Telnet                  00000001  [Echo]\r\n");
  EXPECT_EQ(Entry(10, 0, 42, "", true, false),
            "0001.500  Telnet                  0000002A  [Character Set]\r\n");
  EXPECT_EQ(Entry(10, 0, 43, "", true, false),
            "0001.500  Telnet                  0000002B  []\r\n");
  EXPECT_EQ(Entry(10, 20, 1, "x", true, false),
            "0001.500  Telnet    Sent WILL     00000001  x\r\n");
}

TEST(DispatchLogEntry, KindAndSubKindWordsComeFromTheMessageTable) {
  TestDispatcher d;
  EXPECT_EQ(d.LogKindText(0), "No event");
  EXPECT_EQ(d.LogKindText(9), "TrDatChg");
  EXPECT_EQ(d.LogKindText(20), "Script");
  // Subkind 0 has an empty word, which leaves the SubType column blank, as User and Telnet lines
  // show.
  EXPECT_EQ(d.LogSubKindText(0), "");
  EXPECT_EQ(d.LogSubKindText(19), "Method");
  EXPECT_EQ(d.LogSubKindText(29), "Sent Term");
}

// LogTime is the clock minus LogTimeBase in unsigned 32-bit arithmetic, so 0x100 - 0xFFFFFF00
// wraps to 0x200.
TEST(DispatchLogTime, CountsFromTheBaseAcrossTheClockWrap) {
  DWORD now = 0;
  platform::SetClockForTesting([&now] { return now; });
  TestDispatcher d;
  d.LogTimeBase = 1000;
  now = 2500;
  EXPECT_EQ(d.LogTime(), 1500u);
  d.LogTimeBase = 0xFFFFFF00u;
  now = 0x100;
  EXPECT_EQ(d.LogTime(), 0x200u);
  platform::SetClockForTesting({});
}

TEST(DispatchLogHeader, DateAndTimeUseTwoDigitFieldsAndTheGivenSeparators) {
  // The fields run day, month, two-digit year, then hour, minute, second. So the year 2000 prints
  // as 00.
  EXPECT_EQ(FormatLogDateTime({2024, 3, 7, 9, 5, 2}, '/', ':'), "07/03/24, 09:05:02");
  EXPECT_EQ(FormatLogDateTime({2000, 12, 31, 23, 59, 59}, '.', '.'), "31.12.00, 23.59.59");
}

TEST(DispatchLogHeader, SeparatorsAreTakenFromTheLocaleFormats) {
  const struct {
    const char* format;
    char separator;
  } cases[] = {{"%d.%m.%Y", '.'}, {"%m/%d/%y", '/'}, {"%Y-%m-%d", '-'},
               {"%H:%M:%S", ':'}, {"%-d/%-m/%y", '/'}, {"%Ey", '?'},
               {"%r", '?'},       {"", '?'}};
  // SeparatorOfFormat returns the literal character between conversions. If the format has none,
  // as with "%Ey", "%r" or an empty string, it returns the given fallback.
  for (const auto& c : cases) EXPECT_EQ(SeparatorOfFormat(c.format, '?'), c.separator) << c.format;
  // The tests run in the C locale.
  EXPECT_EQ(LocaleDateSeparator(), '/');
  EXPECT_EQ(LocaleTimeSeparator(), ':');
}

TEST(DispatchLogHeader, OperatingSystemIsUnknownWithTheKernelVersion) {
  utsname name{};
  ASSERT_EQ(uname(&name), 0);
  unsigned major = 0, minor = 0;
  // Only the first two numbers of the kernel release string are used, for example 6 and 1 from
  // "6.1.x".
  ASSERT_EQ(std::sscanf(name.release, "%u.%u", &major, &minor), 2);
  TestDispatcher d;
  EXPECT_EQ(d.OSVersionText(), "Unknown" + std::to_string(major) + "." + std::to_string(minor) + " ");

  // The hook overrides the uname-based text until it is cleared.
  SetOSVersionTextForTesting([] { return String("Unknown6.1 "); });
  EXPECT_EQ(d.OSVersionText(), "Unknown6.1 ");
  SetOSVersionTextForTesting({});
}

}  // namespace
