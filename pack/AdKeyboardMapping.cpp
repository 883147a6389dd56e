/*
 * Keeps key-to-text pairs in an ordered map. Each resource line is split at its first tab, lines
 * without a tab or with an empty key are skipped, and a later duplicate key replaces the earlier
 * text.
 */
#include "pack/AdKeyboardMapping.h"

#include "pack/PackResources.h"

String TAdKeyboardMapping::Get(const String& key) const {
  const auto it = pairs_.find(key);
  return it == pairs_.end() ? String() : it->second;
}

bool TAdKeyboardMapping::LoadFromRes(const String& resName) {
  Clear();
  const auto text = FindPackResource(resName);
  if (!text) return false;
  ForEachResourceLine(*text, [this](std::string_view line) {
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos || tab == 0) return;
    pairs_.insert_or_assign(String(line.substr(0, tab)), String(line.substr(tab + 1)));
  });
  return true;
}
