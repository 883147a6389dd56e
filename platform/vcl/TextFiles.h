#pragma once
// Text files with the platform's I/O result numbers: 0 success, 2 file not
// found, 3 path not found (a missing folder, or a path below a regular file),
// 5 access denied (also a folder named as the file), 101 disk write error (full
// disk; with buffered output it may first show at CloseFile), 103 file not open.
// Lines end in CR LF. An error leaves the file as it was: a failed Rewrite or
// Append leaves it closed, a failed CloseFile closes it all the same.
#include <cstdio>
#include "platform/vcl/SysUtils.h"

struct TextFile {
  String Name;
  std::FILE* Handle = nullptr;
};

void AssignFile(TextFile& f, const String& name);
int Rewrite(TextFile& f);   // creates or truncates; the result number
int Append(TextFile& f);    // opens at the end; 2 when it does not exist
int Write(TextFile& f, const std::string& text);
int Writeln(TextFile& f, const std::string& text = {});  // text then CR LF
int CloseFile(TextFile& f);
