/*
 * Formats printf-style into a String, tests for a regular file, and parses 32-bit integers in
 * decimal or hexadecimal. StrToInt raises on bad input; StrToIntDef returns the default.
 */
#include "platform/vcl/SysUtils.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

String IntToStr(long long value) { return std::to_string(value); }

// Formats into a 256-byte buffer first. Longer output is formatted again from a va_copy into a
// buffer of exact size. An encoding error yields an empty string.
String Format(const char* fmt, ...) {
  char small[256];
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  String out;
  if (n < 0) {
    va_end(again);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    // Reserves one extra byte for the terminating NUL that vsnprintf writes, then trims it.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

bool FileExists(const String& name) {
  struct stat st {};
  // Directories and other non-regular files give false.
  return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Allows leading spaces or tabs, one sign, and a "$" or "0x" prefix. Any other character, or no
// digits at all, fails.
bool TryStrToInt(const String& s, int& value) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    // The check runs after each digit, so the accumulator never overflows.
    if (v > 0xFFFFFFFFull) return false;
  }
  long long result;
  if (base == 16) {
    // Hexadecimal covers the 32 bits: $FFFFFFFF is -1.
    result = static_cast<int32_t>(static_cast<uint32_t>(v));
    // For example, "$FFFFFFFF" gives -1, "-$1" gives -1, and "-$FFFFFFFF" gives 1.
    if (negative) result = -result;
  } else {
    result = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
    // Decimal input must fit a signed 32-bit int: "-2147483648" passes and "2147483648" fails.
    if (result < INT32_MIN || result > INT32_MAX) return false;
  }
  value = static_cast<int>(result);
  return true;
}

int StrToInt(const String& s) {
  int v = 0;
  if (!TryStrToInt(s, v)) throw EConvertError(Format("'%s' is not a valid integer value", s.c_str()));
  return v;
}

int StrToIntDef(const String& s, int defaultValue) {
  int v = 0;
  return TryStrToInt(s, v) ? v : defaultValue;
}
