#pragma once
// The key map of the VT100 emulator: pairs of texts, looked up by key. The
// emulator reads key codes, key names and the byte sequences from it.
#include <map>

#include "platform/vcl/Classes.h"

class TAdKeyboardMapping : public TObject {
 public:
  // The text stored for Key (compared exactly), empty when there is none.
  String Get(const String& key) const;
  int Count() const { return static_cast<int>(pairs_.size()); }
  void Clear() { pairs_.clear(); }
  // Replaces the contents with the program's resource ResName: lines of a key
  // and its text separated by a tab. False, and the map empty, when the
  // program has no such resource.
  bool LoadFromRes(const String& resName);

 private:
  std::map<String, String, std::less<>> pairs_;
};
