#pragma once
// The platform's exception classes and string helpers.
#include <stdexcept>
#include <string>

// Window-side text is UTF-8 in std::string; port-side 8-bit text (AnsiString)
// holds Windows-1252 bytes. Conversions go through the system code page.
using String = std::string;
using AnsiString = std::string;

class Exception : public std::exception {
 public:
  explicit Exception(String message) : Message(std::move(message)) {}
  ~Exception() override = default;
  const char* what() const noexcept override { return Message.c_str(); }
  virtual String ClassName() const { return "Exception"; }
  String Message;
};

class EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
  explicit EOutOfMemory(String message) : Exception(std::move(message)) {}
  String ClassName() const override { return "EOutOfMemory"; }
};

// An input/output error with the platform's I/O result number.
class EInOutError : public Exception {
 public:
  EInOutError(String message, int errorCode) : Exception(std::move(message)), ErrorCode(errorCode) {}
  String ClassName() const override { return "EInOutError"; }
  int ErrorCode;
};

// A conversion that cannot be done, such as assigning unrelated persistent objects.
class EConvertError : public Exception {
 public:
  explicit EConvertError(String message) : Exception(std::move(message)) {}
  String ClassName() const override { return "EConvertError"; }
};

// Windows-1252 <-> UTF-8, by our own table. The five bytes the code page leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the same
// number, so every byte survives a round trip.
String AnsiToUtf8(const AnsiString& s);
AnsiString Utf8ToAnsi(const String& s);  // characters outside the code page become '?'
// Glyph bytes of the "Terminal" font (code page 437, with the pictures it shows
// for 0x01..0x1F and 0x7F) to UTF-8.
String Cp437ToUtf8(const AnsiString& s);

namespace platform {
// One byte of the code page as a Unicode code point.
char32_t CodePointFromAnsi(unsigned char byte);
// The code page's byte for a code point, or -1 when the page has none.
int AnsiFromCodePoint(char32_t codePoint);
// One glyph byte of the "Terminal" font as a Unicode code point.
char32_t CodePointFromCp437(unsigned char byte);
}  // namespace platform

String IntToStr(long long value);
String Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool FileExists(const String& name);  // true for regular files only, not for folders

// Integer text: optional leading blanks and a sign, then decimal digits, or
// hexadecimal digits after "$" or "0x"; nothing may follow. StrToInt raises
// EConvertError for any other text or a value beyond 32 bits; StrToIntDef gives
// the default instead.
int StrToInt(const String& s);
int StrToIntDef(const String& s, int defaultValue);
bool TryStrToInt(const String& s, int& value);
