#pragma once
// The text forms shared by the trace file and the dispatch log file: the byte
// rendering, the log's entry lines and header, and a text-file writer that keeps
// the first I/O error.
#include <functional>
#include <string>

#include "platform/vcl/SysUtils.h"
#include "platform/vcl/TextFiles.h"
#include "platform/win32/WinTypes.h"

class TLogBuffer;

// One byte as the files show it; the item's width is its length. AllHex gives
// [XX] for every byte; InHex gives [XX] below 33 and above 126; otherwise bytes
// below 32 and above 126 become their decimal value in brackets.
std::string RenderTraceByte(BYTE Value, bool InHex, bool AllHex);

// Milliseconds as the log's time column: at least seven digits, the last three
// after a point (1500 gives 0001.500). The value counts as signed 32-bit.
String FormatLogTime(DWORD Milliseconds);

// The kind and sub-kind words of the message table (sub-kind 0 has none).
String LogKindWord(BYTE Kind);
String LogSubKindWord(WORD SubKind);

// The whole text of one entry: the fixed 44-character part, the data (wrapped onto
// continuation lines indented by 44 blanks) and the closing CR LF.
std::string FormatLogEntry(const TLogBuffer& Entry, bool InHex, bool AllHex);

// A local date and time, as the log header shows it.
struct TLogDateTime {
  int Year = 0;  // full year
  int Month = 0;
  int Day = 0;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
};

// The local clock, or what a test put in its place.
TLogDateTime CurrentLogDateTime();
// "dd/mm/yy, hh:mm:ss" with the given separators for / and :.
String FormatLogDateTime(const TLogDateTime& When, char DateSeparator, char TimeSeparator);
// The first separator character of a strftime-style format (such as "%d.%m.%Y"),
// or Fallback when the format has none.
char SeparatorOfFormat(const char* Format, char Fallback);
// The separators of the current locale's date and time formats.
char LocaleDateSeparator();
char LocaleTimeSeparator();

// The running system as the log header names it: the platform has no version
// query of the kind the header was made for, so it reads "Unknown" joined to the
// kernel's major.minor version and one blank.
String RunningOSVersionText();

// Tests fix the header's date and time and its operating-system text. An empty
// function restores the real one. Process-wide.
void SetLogDateTimeForTesting(std::function<TLogDateTime()> clock);
void SetOSVersionTextForTesting(std::function<String()> text);

// A text file written item by item. After the first failed write nothing more is
// written; Error keeps that failure's I/O result number.
class TLogFileWriter {
 public:
  // Opens Name: at its end when Append is set and it exists, else created anew
  // (an existing file is replaced). Returns the I/O result number, 0 on success.
  int Open(const String& Name, bool Append);
  void Put(const std::string& Text);
  void Line(const std::string& Text = {});  // Text, then CR LF
  // Closes the file; the first error of the writes or of the close, or 0.
  int Close();
  int Error = 0;

 private:
  TextFile file_;
};
