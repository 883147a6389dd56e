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

// Windows-1252 <-> UTF-8, by our own table.
String AnsiToUtf8(const AnsiString& s);
AnsiString Utf8ToAnsi(const String& s);  // characters outside the code page become '?'

String IntToStr(long long value);
String Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
bool FileExists(const String& name);
