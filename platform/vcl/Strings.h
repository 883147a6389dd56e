#pragma once
// A list of strings with change notification, as the list controls hold them.
#include <vector>
#include "platform/vcl/Classes.h"

class TStrings : public TPersistent {
 public:
  int Count() const { return static_cast<int>(items_.size()); }
  const String& operator[](int index) const { return items_.at(static_cast<size_t>(index)); }
  const String& Strings(int index) const { return (*this)[index]; }
  void Put(int index, const String& s);
  int Add(const String& s);
  void Insert(int index, const String& s);
  void Delete(int index);
  void Clear();
  int IndexOf(const String& s) const;  // case-insensitive, -1 when absent
  void SetStrings(const std::vector<String>& items);
  const std::vector<String>& Items() const { return items_; }
  // Lines joined by CR LF, each ending in one.
  String Text() const;
  void Assign(TPersistent* source) override;
  void BeginUpdate() { ++updates_; }
  void EndUpdate();
  // After every change (once per EndUpdate while updating).
  TNotifyEvent OnChange;

 private:
  void Changed();
  std::vector<String> items_;
  int updates_ = 0;
  bool pending_ = false;
};

class TStringList : public TStrings {};
