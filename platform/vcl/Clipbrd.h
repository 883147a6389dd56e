#pragma once
// The clipboard: plain text. Window-side text is UTF-8; 8-bit text goes
// through the system code page. Without a GUI application object the
// clipboard is a process-local store.
#include "platform/vcl/SysUtils.h"
#include "platform/win32/WinTypes.h"

constexpr UINT CF_TEXT = 1;
constexpr UINT CF_UNICODETEXT = 13;

class TClipboard {
 public:
  // Opening nests; every Open needs its Close.
  void Open();
  void Close();
  bool IsOpen() const { return opens_ > 0; }
  void Clear();
  bool HasFormat(UINT format) const;
  String AsText() const;
  void SetAsText(const String& text);
  AnsiString AnsiText() const;
  void SetAnsiText(const AnsiString& text);

 private:
  int opens_ = 0;
};

TClipboard* Clipboard();
