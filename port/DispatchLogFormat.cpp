/*
 * Builds the text of the trace and dispatch log files and writes it. Bytes become characters or
 * bracketed numbers. A log entry becomes a fixed part (time, kind word, sub-kind word, hex data
 * word) followed by data items that wrap. The header's date, separators and system text come from
 * the local clock, the locale and uname, unless a test hook replaces them. Words come from the
 * message table by adding a kind, sub-kind, bit or option number to a base number. TLogFileWriter
 * wraps one buffered text file and keeps its first error.
 */
#include "port/DispatchLogFormat.h"

#include <langinfo.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>

#include "port/IOQueue.h"
#include "port/MessageTable.h"

namespace {

// Each word number is a base plus the entry's value, so kind 5 reads message 15006.
constexpr int KindWordBase = 15001;
constexpr int SubKindWordBase = 15100;
constexpr int ModemBitWordBase = 15601;
constexpr int TelnetOptionWordBase = 15700;
// Telnet entries without data name their option only for numbers 0 through 42; a larger number
// leaves the brackets empty.
constexpr DWORD LastTelnetOption = 42;

constexpr BYTE KindTrigAllc = 5;
constexpr BYTE KindTrigDisp = 6;
constexpr BYTE KindTelnet = 10;
constexpr BYTE KindUser = 19;
constexpr WORD SubKindModemStatus = 4;
constexpr WORD SubKindTriggerStatus = 15;

// Data items start after the fixed part; a line holds them up to column 78.
constexpr int FixedPartWidth = 44;
// The first item starts right after the 44-character fixed part, at column 45, and no item may end
// past column 78.
constexpr int FirstDataColumn = 45;
constexpr int LastDataColumn = 78;

// Both files are written through a buffer of this size.
constexpr size_t FileBufferSize = 512;

// Indexed by the first data byte of a trigger-status entry; a byte of 6 or more adds no word.
const char* const StatusTriggerWords[] = {
    "(Not active)",         "(Modem status)",       "(Line status)",
    "(Output buffer free)", "(Output buffer used)", "(Output sent)",
};

// Eight characters hold the widest result, "[255]", with its terminator.
std::string Bracketed(unsigned value, const char* format) {
  char text[8];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

String Trimmed(const String& s) {
  size_t begin = 0, end = s.size();
  while (begin < end && static_cast<unsigned char>(s[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(s[end - 1]) <= ' ') --end;
  return s.substr(begin, end - begin);
}

std::mutex& HookLock() {
  static std::mutex m;
  return m;
}
std::function<TLogDateTime()>& DateTimeHook() {
  static std::function<TLogDateTime()> hook;
  return hook;
}
std::function<String()>& OSTextHook() {
  static std::function<String()> hook;
  return hook;
}

}  // namespace

std::string RenderTraceByte(BYTE Value, bool InHex, bool AllHex) {
  // Hex mode also brackets the blank and decimal mode does not: 32 gives [20] with InHex but stays
  // a plain blank without it.
  if (AllHex || (InHex && (Value < 33 || Value > 126))) return Bracketed(Value, "[%02X]");
  if (!InHex && (Value < 32 || Value > 126)) return Bracketed(Value, "[%u]");
  return std::string(1, static_cast<char>(Value));
}

String FormatLogTime(DWORD Milliseconds) {
  // Precision 7 gives the leading zeros; a negative value keeps its sign in front.
  const String digits = Format("%.7d", static_cast<int>(static_cast<int32_t>(Milliseconds)));
  const size_t point = digits.size() - 3;
  return digits.substr(0, point) + '.' + digits.substr(point);
}

String LogKindWord(BYTE Kind) { return ErrorText(static_cast<int16_t>(KindWordBase + Kind)); }

String LogSubKindWord(WORD SubKind) {
  if (SubKind == 0) return String();
  return ErrorText(static_cast<int16_t>(SubKindWordBase + SubKind));
}

std::string FormatLogEntry(const TLogBuffer& Entry, bool InHex, bool AllHex) {
  // The widths 8+2+8+2+12+2+8+2 make the 44 columns as long as each word fits its width; a longer
  // word pushes the data to the right.
  std::string line = Format("%8s  %-8s  %-12s  %08X  ", FormatLogTime(Entry.Time).c_str(),
                            LogKindWord(Entry.Kind).c_str(), LogSubKindWord(Entry.SubKind).c_str(),
                            static_cast<unsigned>(Entry.OtherData));
  // A negative size counts as no data.
  const DWORD size = Entry.Size > 0 ? static_cast<DWORD>(Entry.Size) : 0;
  if (size == 0) {
    if (Entry.Kind == KindTelnet) {
      line += '[';
      if (Entry.OtherData <= LastTelnetOption)
        line += ErrorText(static_cast<int16_t>(TelnetOptionWordBase + Entry.OtherData));
      line += ']';
    }
    return line + "\r\n";
  }

  const BYTE* data = Entry.Buffer.get();
  if (Entry.SubKind == SubKindTriggerStatus &&
      (Entry.Kind == KindTrigAllc || Entry.Kind == KindTrigDisp)) {
    // Only the first data byte is shown, as that trigger's word.
    if (data[0] < std::size(StatusTriggerWords)) line += StatusTriggerWords[data[0]];
  } else {
    // User data under AllHex goes out byte for byte, unrendered.
    const bool raw = AllHex && Entry.Kind == KindUser;
    int column = FirstDataColumn;
    for (DWORD i = 0; i < size; ++i) {
      const std::string item =
          raw ? std::string(1, static_cast<char>(data[i])) : RenderTraceByte(data[i], InHex, AllHex);
      const int width = static_cast<int>(item.size());
      column += width;
      // column holds where the item would end. At column 76, a four-character [0D] would end at
      // 80, so it starts a continuation line and column becomes 49.
      if (column > LastDataColumn) {
        line += "\r\n";
        line.append(FixedPartWidth, ' ');
        column = width + FirstDataColumn;
      }
      line += item;
    }
  }

  if (Entry.SubKind == SubKindModemStatus) {
    String names = " (";
    for (int bit = 0; bit < 8; ++bit)
      if (Entry.OtherData & (1u << bit)) names += ErrorText(static_cast<int16_t>(ModemBitWordBase + bit));
    // Trimmed strips the leading blank of " (" and any blanks after the last word, so the closing
    // parenthesis follows that word directly.
    line += Trimmed(names) + ")";
  }
  return line + "\r\n";
}

TLogDateTime CurrentLogDateTime() {
  {
    std::lock_guard<std::mutex> lock(HookLock());
    // The hook runs with the lock held, so it must not call either setter below.
    if (DateTimeHook()) return DateTimeHook()();
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  return TLogDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                      local.tm_hour,        local.tm_min,     local.tm_sec};
}

String FormatLogDateTime(const TLogDateTime& When, char DateSeparator, char TimeSeparator) {
  return Format("%02d%c%02d%c%02d, %02d%c%02d%c%02d", When.Day, DateSeparator, When.Month,
                DateSeparator, When.Year % 100, When.Hour, TimeSeparator, When.Minute,
                TimeSeparator, When.Second);
}

char SeparatorOfFormat(const char* Format, char Fallback) {
  if (Format == nullptr) return Fallback;
  for (const char* p = Format; *p != '\0'; ++p) {
    // '%' is never taken as a separator. For "%d.%m.%Y", p stops on d, then the loop's step moves
    // to '.' and returns it.
    if (*p == '%') {
      // Skip the conversion with its flags, width and E/O modifier.
      ++p;
      while (*p != '\0' && std::strchr("-_0^#EO123456789", *p) != nullptr) ++p;
      // A format that ends in a lone % or in flags has no conversion letter to step over.
      if (*p == '\0') break;
      continue;
    }
    const auto c = static_cast<unsigned char>(*p);
    // Bytes above 127 are left out, so a byte of a multibyte character is never taken as a
    // separator.
    if (c < 128 && std::ispunct(c)) return static_cast<char>(c);
  }
  return Fallback;
}

// nl_langinfo follows the LC_TIME category as the program set it; under the C locale the date
// format is %m/%d/%y, which gives '/'.
char LocaleDateSeparator() { return SeparatorOfFormat(nl_langinfo(D_FMT), '/'); }
char LocaleTimeSeparator() { return SeparatorOfFormat(nl_langinfo(T_FMT), ':'); }

String RunningOSVersionText() {
  {
    std::lock_guard<std::mutex> lock(HookLock());
    if (OSTextHook()) return OSTextHook()();
  }
  unsigned long major = 0, minor = 0;
  utsname name{};
  if (uname(&name) == 0) {
    char* rest = nullptr;
    // Only the leading number of each part is read: a release "3.10-x" gives "Unknown3.10 ", and a
    // failed uname gives "Unknown0.0 ".
    major = std::strtoul(name.release, &rest, 10);
    if (rest != nullptr && *rest == '.') minor = std::strtoul(rest + 1, nullptr, 10);
  }
  return Format("Unknown%lu.%lu ", major, minor);
}

void SetLogDateTimeForTesting(std::function<TLogDateTime()> clock) {
  std::lock_guard<std::mutex> lock(HookLock());
  DateTimeHook() = std::move(clock);
}

void SetOSVersionTextForTesting(std::function<String()> text) {
  std::lock_guard<std::mutex> lock(HookLock());
  OSTextHook() = std::move(text);
}

int TLogFileWriter::Open(const String& Name, bool Append) {
  AssignFile(file_, Name);
  int r = Append ? ::Append(file_) : Rewrite(file_);
  if (Append && r == 2) r = Rewrite(file_);  // no file yet: a new one
  // The C library allows setvbuf only before the first I/O on a stream, hence right after the
  // open.
  if (r == 0) std::setvbuf(file_.Handle, nullptr, _IOFBF, FileBufferSize);
  Error = r;
  return r;
}

void TLogFileWriter::Put(const std::string& Text) {
  // Once Error is set, writes are skipped, so Error keeps the first failure.
  if (Error == 0) Error = Write(file_, Text);
}

void TLogFileWriter::Line(const std::string& Text) {
  if (Error == 0) Error = Writeln(file_, Text);
}

int TLogFileWriter::Close() {
  // Without a handle nothing is closed, and Error is returned as it stands.
  if (file_.Handle == nullptr) return Error;
  const int r = CloseFile(file_);
  if (Error == 0) Error = r;
  return Error;
}
