#pragma once
// Result codes and their texts.
//
// A result code is a signed 32-bit value: 0 is success, a positive value a count or
// handle, a negative value an error, either a code of the table below or a negated
// platform error number. Texts are 8-bit text in the system code page.
#include <cstdint>
#include "platform/vcl/SysUtils.h"

struct AdMessageNumberLookupRecord {
  int32_t Code;
  const char* Text;
};

constexpr int MessageTableSize = 897;

// Strictly ascending by the absolute value of Code, so a code and its negation find
// the same row. Read-only; safe to read from any thread.
extern const AdMessageNumberLookupRecord MessageTable[MessageTableSize];

// The longest text the lookups return.
constexpr size_t MaxMessageTextLength = 255;

// The table text of the row whose absolute code is |code|, or empty. Only the low
// 16 bits of a wider code take part.
AnsiString LookupMessageText(int16_t code);

// The table text, else the platform's own text for error number |code| tidied by
// TidyMessageText, else empty.
AnsiString ErrorText(int16_t code);

// Control characters become spaces and runs of spaces collapse to one; the ends are
// not trimmed.
AnsiString TidyMessageText(const AnsiString& source);

// Copies ErrorText(code) with a terminating zero into dest, which holds at least
// MaxMessageTextLength + 1 characters. Returns dest.
char* CopyErrorText(char* dest, int16_t code);
