/*
 * Checks MessageTable and the text functions built on it. The table must stay sorted by absolute
 * code, and LookupMessageText finds a row under either sign, giving an empty string when there is
 * no row or the row is empty. ErrorText tries the table before the platform text for the error
 * number. The remaining tests cover TidyMessageText, CopyErrorText and SystemMessageText.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/win32/LastError.h"
#include "platform/win32/SystemMessages.h"
#include "port/MessageTable.h"

namespace {

// Strictly rising absolute values mean that no magnitude appears twice, even with opposite signs.
// The counts, 897 rows in all, and the exact set of empty rows make an added or removed row fail
// here.
TEST(MessageTable, HoldsItsRowsInStrictlyAscendingAbsoluteOrder) {
  int positive = 0, negative = 0, zero = 0;
  std::set<int32_t> empty;
  for (int i = 0; i < MessageTableSize; ++i) {
    const AdMessageNumberLookupRecord& row = MessageTable[i];
    ASSERT_NE(row.Text, nullptr) << row.Code;
    EXPECT_LE(std::strlen(row.Text), MaxMessageTextLength) << row.Code;
    if (row.Code > 0) ++positive;
    if (row.Code < 0) ++negative;
    if (row.Code == 0) ++zero;
    if (row.Text[0] == '\0') empty.insert(row.Code);
    if (i > 0) {
      EXPECT_LT(std::abs(MessageTable[i - 1].Code), std::abs(row.Code)) << "row " << i;
    }
  }
  EXPECT_EQ(positive, 600);
  EXPECT_EQ(negative, 296);
  EXPECT_EQ(zero, 1);
  EXPECT_EQ(MessageTable[0].Code, 0);
  EXPECT_EQ(MessageTable[MessageTableSize - 1].Code, 15742);
  const std::set<int32_t> expectedEmpty{4200, 4600, 4630, 4660, 4725, 4726,
                                        4727, 4728, 4730, 10000, 15100};
  EXPECT_EQ(empty, expectedEmpty);
}

// The last and largest magnitude is 15742, so every code fits in int16_t, and each row is looked
// up under both signs.
TEST(MessageTable, FindsEveryRowByEitherSignOfItsCode) {
  for (const AdMessageNumberLookupRecord& row : MessageTable) {
    EXPECT_EQ(LookupMessageText(static_cast<int16_t>(row.Code)), row.Text) << row.Code;
    EXPECT_EQ(LookupMessageText(static_cast<int16_t>(-row.Code)), row.Text) << -row.Code;
  }
}

TEST(MessageTable, GivesTheSystemsOwnTexts) {
  const struct {
    int16_t code;
    const char* text;
  } cases[] = {
      {0, "OK"},
      {-2001, "ie_BadId - Specified comport doesn't exist"},
      {2001, "ie_BadId - Specified comport doesn't exist"},
      {-5, "File access denied"},
      {-8, "Insufficient memory"},
      {-160, "Device write error"},
      {-161, "Device read error"},
      {-1002, "Bad argument passed to function"},
      {-2011, "The ComNumber property of the TApdComPort has not been set"},
      {-3007, "Buffer is empty"},
      {-5003, "Bad trigger handle"},
      {-6008, "Too many errors during protocol"},
      {-7003, "No fields defined in database"},
      {-13868, "No memory"},
      {15001, "No event"},
      {15021, "Script"},
      {15101, "ReadCom"},
      {15119, "Method"},
      {15121, "Sent WON'T"},
      {15129, "Sent Term"},
      {15501, "Time      Type      SubType       Data      OtherData"},
      {15502, "--------  --------  ------------  --------  ---------"},
      {15601, "DCTS "},
      {15608, "DCD "},
      {15700, "Binary"},
      {15707, "Remote Trans & Echo"},
      {15742, "Character Set"},
  };
  for (const auto& c : cases) EXPECT_EQ(LookupMessageText(c.code), c.text) << c.code;
}

// Covers gaps between rows, codes past the last row, the int16_t extremes, and empty rows such as
// 15100 and 4730.
TEST(MessageTable, GivesNothingForCodesWithoutARowOrWithAnEmptyRow) {
  for (int16_t code : {-1, 1, 7, -163, -1000, -4018, 4199, 15743, 32767, -32768, 15100, 4730})
    EXPECT_EQ(LookupMessageText(code), "") << code;
}

TEST(ErrorText, PrefersTheTableOverThePlatformText) {
  EXPECT_EQ(ErrorText(-5), "File access denied");
  EXPECT_EQ(ErrorText(-1005), "ComPort component not assigned");
}

// -87 has no row and gets the platform text for 87, so a negative number is taken by its
// magnitude; -1 likewise gives the text for 1.
TEST(ErrorText, FallsBackToThePlatformTextOfTheErrorNumber) {
  EXPECT_EQ(ErrorText(-87), "A parameter is not valid.");
  EXPECT_EQ(ErrorText(995), "The operation was cancelled.");
  EXPECT_EQ(ErrorText(-1), "The device does not support this operation.");
}

// An empty row, such as 4200 or 15100, falls through to the platform, which has no text for these
// numbers either.
TEST(ErrorText, IsEmptyWhenNeitherTableNorPlatformHasAText) {
  EXPECT_EQ(ErrorText(15100), "");
  EXPECT_EQ(ErrorText(-1234), "");
  EXPECT_EQ(ErrorText(4200), "");
}

// Each run of control characters and spaces becomes one space, so space, CR, LF, space gives a
// single space. Bytes from 0x7f up stay as they are.
TEST(TidyMessageText, TurnsControlCharactersIntoSingleSpaces) {
  const struct {
    const char* source;
    const char* tidy;
  } cases[] = {
      {"a\t\tb\r\n", "a b "},
      {"", ""},
      {"plain text", "plain text"},
      {"x    y", "x y"},
      {"  leading", " leading"},
      {"trailing  ", "trailing "},
      {"\x01\x1f" "z", " z"},
      {"a \r\n b", "a b"},
      {"caf\xe9 \xa0\x7f", "caf\xe9 \xa0\x7f"},  // code-page letters and DEL stay
  };
  for (const auto& c : cases) EXPECT_EQ(TidyMessageText(c.source), c.tidy) << c.source;
}

TEST(CopyErrorText, CopiesTheTextWithATerminatingZero) {
  // One byte past the longest text leaves room for the zero. A code without text gets only the
  // zero, and the next byte is left as it was.
  char buffer[MaxMessageTextLength + 1];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(CopyErrorText(buffer, -5003), buffer);
  EXPECT_STREQ(buffer, "Bad trigger handle");

  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(CopyErrorText(buffer, -1234), buffer);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[1], 'x');
}

// Each listed number needs its own non-empty text, and each errno from 1 to 255 must map to a
// number that has a text. 0, 7, 15100 and all bits set give none.
TEST(SystemMessageText, DescribesEveryErrorNumberThePlatformLayerReports) {
  const DWORD reported[] = {
      ERROR_INVALID_FUNCTION,  ERROR_FILE_NOT_FOUND,       ERROR_PATH_NOT_FOUND,
      ERROR_TOO_MANY_OPEN_FILES, ERROR_ACCESS_DENIED,      ERROR_INVALID_HANDLE,
      ERROR_NOT_ENOUGH_MEMORY, ERROR_WRITE_PROTECT,        ERROR_GEN_FAILURE,
      ERROR_NOT_SUPPORTED,     ERROR_FILE_EXISTS,          ERROR_INVALID_PARAMETER,
      ERROR_BROKEN_PIPE,       ERROR_DISK_FULL,            ERROR_SEM_TIMEOUT,
      ERROR_DIR_NOT_EMPTY,     ERROR_ALREADY_EXISTS,       ERROR_FILENAME_EXCED_RANGE,
      ERROR_OPERATION_ABORTED, ERROR_IO_INCOMPLETE,        ERROR_IO_PENDING,
      ERROR_DEVICE_NOT_CONNECTED, ERROR_INVALID_WINDOW_HANDLE, ERROR_CANNOT_FIND_WND_CLASS,
      ERROR_CLASS_ALREADY_EXISTS, ERROR_CLASS_DOES_NOT_EXIST, ERROR_CLASS_HAS_WINDOWS,
      ERROR_INVALID_INDEX,     ERROR_INVALID_THREAD_ID,    ERROR_TIMEOUT,
  };
  std::set<std::string> texts;
  for (DWORD n : reported) {
    const std::string text = platform::SystemMessageText(n);
    EXPECT_FALSE(text.empty()) << n;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(reported)) << "two numbers share a text";
  // Every number the errno mapping can give, so a failed system call never shows
  // an empty message.
  for (int err = 1; err < 256; ++err) {
    const DWORD n = platform::ErrorFromErrno(err);
    EXPECT_FALSE(platform::SystemMessageText(n).empty()) << "errno " << err << " gives " << n;
  }
  for (DWORD n : {0u, 7u, 15100u, 0xFFFFFFFFu}) EXPECT_EQ(platform::SystemMessageText(n), "") << n;
}

}  // namespace
