/*
 * Builds and applies the character-set map. LoadFromRes fills per-set tables of font index and
 * glyph byte, interning font names so that index 0 is always the default font. GenerateDrawScript
 * translates a text through one set into a single glyph string plus pieces covering runs of one
 * font, and GetNextDrawCommand walks those pieces with a cursor that each new script resets.
 */
#include "pack/AdCharSetMapping.h"

#include <charconv>

#include "pack/PackResources.h"

namespace {

// Accepts only a whole field in 0..255: "65" gives 65, while "65x", "" and "300" fail.
bool ReadByte(std::string_view s, int& value) {
  const auto [end, err] = std::from_chars(s.data(), s.data() + s.size(), value);
  return err == std::errc() && end == s.data() + s.size() && value >= 0 && value <= 255;
}

}  // namespace

TAdCharSetMapping::TAdCharSetMapping() { Clear(); }

void TAdCharSetMapping::Clear() {
  fonts_.assign(1, kDefaultFont);
  sets_.clear();
  count_ = 0;
  script_.clear();
  next_ = 0;
}

TAdCharSetMapping::CharSet& TAdCharSetMapping::SetNamed(std::string_view name) {
  for (CharSet& s : sets_)
    if (s.name == name) return s;
  CharSet& s = sets_.emplace_back();
  s.name = String(name);
  // A new set maps each character to itself in the default font, so unlisted characters pass
  // through unchanged.
  for (int c = 0; c < 256; ++c) {
    s.font[c] = 0;
    s.glyph[c] = static_cast<uint8_t>(c);
    s.listed[c] = false;
  }
  return s;
}

int TAdCharSetMapping::FontIndex(std::string_view name) {
  for (size_t i = 0; i < fonts_.size(); ++i)
    if (fonts_[i] == name) return static_cast<int>(i);
  // A cell keeps its font index in one byte.
  if (fonts_.size() > 255) return -1;
  fonts_.emplace_back(name);
  return static_cast<int>(fonts_.size() - 1);
}

bool TAdCharSetMapping::LoadFromRes(const String& resName) {
  Clear();
  const auto text = FindPackResource(resName);
  if (!text) return false;
  ForEachResourceLine(*text, [this](std::string_view line) {
    std::string_view field[4];
    for (int i = 0; i < 3; ++i) {
      const size_t tab = line.find('\t');
      if (tab == std::string_view::npos) return;
      field[i] = line.substr(0, tab);
      line.remove_prefix(tab + 1);
    }
    field[3] = line;
    int ch, glyph;
    if (field[0].empty() || field[2].empty() || !ReadByte(field[1], ch) || !ReadByte(field[3], glyph))
      return;
    const int font = FontIndex(field[2]);
    if (font < 0) return;
    CharSet& set = SetNamed(field[0]);
    // Pairs are counted once: a later line for the same set and character overwrites the entry
    // without counting it again.
    if (!set.listed[ch]) ++count_;
    set.listed[ch] = true;
    set.font[ch] = static_cast<uint8_t>(font);
    set.glyph[ch] = static_cast<uint8_t>(glyph);
  });
  return true;
}

void TAdCharSetMapping::GenerateDrawScript(const String& charSet, std::string_view text) {
  script_.clear();
  glyphs_.clear();
  next_ = 0;
  const CharSet* set = nullptr;
  for (const CharSet& s : sets_)
    if (s.name == charSet) set = &s;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const uint8_t font = set ? set->font[b] : 0;
    glyphs_ += set ? static_cast<char>(set->glyph[b]) : c;
    // Example: for "ab" with only b listed, in font 2, the pieces are {0,0,1} and {2,1,1}.
    if (script_.empty() || script_.back().font != font)
      script_.push_back({font, glyphs_.size() - 1, 0});
    ++script_.back().length;
  }
}

bool TAdCharSetMapping::GetNextDrawCommand(String& fontName, String& text) {
  if (next_ >= script_.size()) return false;
  const Piece& p = script_[next_++];
  fontName = fonts_[p.font];
  text.assign(glyphs_, p.start, p.length);
  return true;
}
