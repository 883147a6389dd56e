#include "port/MessageTable.h"

#include <cstdlib>
#include <cstring>

#include "platform/win32/SystemMessages.h"

namespace {

// The platform's texts come through a buffer of 255 UTF-16 units, terminator included.
constexpr size_t SystemTextUnits = 254;

size_t Utf16Units(const std::string& utf8) {
  size_t units = 0;
  for (unsigned char c : utf8) {
    if ((c & 0xC0) != 0x80) ++units;  // a lead byte or ASCII
    if (c >= 0xF0) ++units;           // outside the basic plane: a surrogate pair
  }
  return units;
}

AnsiString Cut(AnsiString s) {
  if (s.size() > MaxMessageTextLength) s.resize(MaxMessageTextLength);
  return s;
}

}  // namespace

AnsiString LookupMessageText(int16_t code) {
  const int32_t key = std::abs(static_cast<int32_t>(code));
  int lo = 0;
  int hi = MessageTableSize - 1;
  while (hi >= lo) {
    // The midpoint rounds a half to the even neighbour.
    const int sum = lo + hi;
    int mid = sum / 2;
    if ((sum & 1) && (mid & 1)) ++mid;
    const int32_t rowKey = std::abs(MessageTable[mid].Code);
    if (rowKey == key) return Cut(MessageTable[mid].Text);
    if (key < rowKey)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return {};
}

AnsiString ErrorText(int16_t code) {
  AnsiString text = LookupMessageText(code);
  if (!text.empty()) return text;
  const DWORD number = static_cast<DWORD>(std::abs(static_cast<int32_t>(code)));
  const std::string system = platform::SystemMessageText(number);
  if (system.empty() || Utf16Units(system) > SystemTextUnits) return {};
  return TidyMessageText(Cut(Utf8ToAnsi(system)));
}

AnsiString TidyMessageText(const AnsiString& source) {
  AnsiString result;
  result.reserve(source.size());
  for (char ch : source) {
    // Compare as bytes: code-page letters above 127 are not control characters.
    const char c = static_cast<unsigned char>(ch) < 32 ? ' ' : ch;
    if (c == ' ' && !result.empty() && result.back() == ' ') continue;
    result.push_back(c);
  }
  return result;
}

char* CopyErrorText(char* dest, int16_t code) {
  const AnsiString text = ErrorText(code);
  std::memcpy(dest, text.data(), text.size());
  dest[text.size()] = '\0';
  return dest;
}
