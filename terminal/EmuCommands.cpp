/*
 * Builds the owned collections behind an emulator's command list, where each command item owns its
 * own parameter collection. It also resolves a parameter by name or by position into a bool,
 * integer, colour or string, falling back to the caller's default.
 */
#include "terminal/EmuCommands.h"

TAdEmuCommandParams::TAdEmuCommandParams(TPersistent* owner)
    : TOwnedCollection(owner, [](TCollection* c) -> TCollectionItem* { return new TAdEmuCommandParamsItem(c); }) {}

TAdEmuCommandListItem::TAdEmuCommandListItem(TCollection* collection)
    : TCollectionItem(collection), params_(new TAdEmuCommandParams(this)) {}

// Deletes the parameter collection the constructor created with this item as its owner.
TAdEmuCommandListItem::~TAdEmuCommandListItem() { delete params_; }

TAdEmuCommandList::TAdEmuCommandList(TPersistent* owner)
    : TOwnedCollection(owner, [](TCollection* c) -> TCollectionItem* { return new TAdEmuCommandListItem(c); }) {}

int FindParam(const TAdEmuCommandParams* params, const String& name) {
  if (!params || name.empty()) return -1;
  for (int i = 0; i < params->Count(); ++i)
    if (params->Items(i)->Name == name) return i;
  return -1;
}

namespace {
const TAdEmuCommandParamsItem* Lookup(const TAdEmuCommandParams* params, const String& name, int index) {
  if (!params) return nullptr;
  int at = FindParam(params, name);
  // A name that is not found falls back to the index, so an unmatched name with a negative index
  // gives null.
  if (at < 0) at = index;
  if (at < 0 || at >= params->Count()) return nullptr;
  return params->Items(at);
}
}  // namespace

bool GetBoolParam(const TAdEmuCommandParams* params, const String& name, int index, bool def) {
  const auto* item = Lookup(params, name, index);
  if (!item) return def;
  String v = item->Value;
  // Lowercases ASCII letters only, so "TRUE" and "Yes" match; any other text, such as "2", gives
  // the default.
  for (char& c : v)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (v == "t" || v == "true" || v == "1" || v == "on" || v == "yes") return true;
  if (v == "f" || v == "false" || v == "0" || v == "off" || v == "no") return false;
  return def;
}

int GetIntegerParam(const TAdEmuCommandParams* params, const String& name, int index, int def) {
  const auto* item = Lookup(params, name, index);
  return item ? StrToIntDef(item->Value, def) : def;
}

TColor GetColorParam(const TAdEmuCommandParams* params, const String& name, int index, TColor def) {
  return GetIntegerParam(params, name, index, def);
}

String GetStringParam(const TAdEmuCommandParams* params, const String& name, int index, const String& def) {
  const auto* item = Lookup(params, name, index);
  return item ? item->Value : def;
}
