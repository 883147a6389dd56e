/*
 * Keeps the strings in a vector and reports each edit through Changed. Changed fires OnChange at
 * once, or, between BeginUpdate and EndUpdate, once when the outermost EndUpdate ends if anything
 * changed.
 */
#include "platform/vcl/Strings.h"

#include <cctype>

void TStrings::Changed() {
  if (updates_ > 0) {
    pending_ = true;
    return;
  }
  if (OnChange) OnChange(this);
}

// An EndUpdate with no update open is ignored. Nested updates need one EndUpdate for each
// BeginUpdate.
void TStrings::EndUpdate() {
  if (updates_ > 0 && --updates_ == 0 && pending_) {
    pending_ = false;
    Changed();
  }
}

// Uses at(), so a bad index throws std::out_of_range instead of the Exception that Insert and
// Delete raise.
void TStrings::Put(int index, const String& s) {
  items_.at(static_cast<size_t>(index)) = s;
  Changed();
}

int TStrings::Add(const String& s) {
  items_.push_back(s);
  Changed();
  return Count() - 1;
}

void TStrings::Insert(int index, const String& s) {
  if (index < 0 || index > Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  items_.insert(items_.begin() + index, s);
  Changed();
}

void TStrings::Delete(int index) {
  if (index < 0 || index >= Count()) throw Exception("List index out of bounds (" + std::to_string(index) + ")");
  items_.erase(items_.begin() + index);
  Changed();
}

// Clearing an empty list fires nothing.
void TStrings::Clear() {
  if (items_.empty()) return;
  items_.clear();
  Changed();
}

// Compares byte by byte with std::tolower and returns the first match, so "abc" finds "ABC".
int TStrings::IndexOf(const String& s) const {
  for (int i = 0; i < Count(); ++i) {
    const String& t = items_[static_cast<size_t>(i)];
    if (t.size() != s.size()) continue;
    bool same = true;
    for (size_t k = 0; k < t.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(t[k])) == std::tolower(static_cast<unsigned char>(s[k]));
    if (same) return i;
  }
  return -1;
}

// Always fires a change, even when the new list equals the old one.
void TStrings::SetStrings(const std::vector<String>& items) {
  items_ = items;
  Changed();
}

String TStrings::Text() const {
  String out;
  for (const String& s : items_) out += s + "\r\n";
  return out;
}

void TStrings::Assign(TPersistent* source) {
  if (auto* s = dynamic_cast<TStrings*>(source)) {
    SetStrings(s->items_);
    return;
  }
  TPersistent::Assign(source);
}
