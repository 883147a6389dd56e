#pragma once
// The character-set map of the VT100 emulator: for each set name and character,
// the font to draw it with and the glyph byte in that font. The font name
// "<Default>" stands for the terminal's own font.
//
// GenerateDrawScript translates a text and queues it as pieces of consecutive
// characters of one font; GetNextDrawCommand hands them out in order. Once the
// map has served a row, later scripts of no more characters allocate nothing.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/vcl/Classes.h"

class TAdCharSetMapping : public TObject {
 public:
  static constexpr const char* kDefaultFont = "<Default>";

  TAdCharSetMapping();

  // Characters the set does not list (or all of them, for a set the map does
  // not know) stay as they are, in the terminal's own font.
  void GenerateDrawScript(const String& charSet, std::string_view text);
  // The next piece: its font name and its glyph bytes. False when none is left.
  bool GetNextDrawCommand(String& fontName, String& text);

  // The number of entries (set and character pairs).
  int Count() const { return count_; }
  void Clear();
  // Replaces the contents with the program's resource ResName: lines of set
  // name, character, font name and glyph byte separated by tabs, the numbers
  // in decimal. False, and the map empty, when the program has no such
  // resource; malformed lines are skipped.
  bool LoadFromRes(const String& resName);

 private:
  struct CharSet {
    String name;
    uint8_t font[256];   // index into fonts_; 0 is the terminal's own font
    uint8_t glyph[256];
    bool listed[256];
  };
  struct Piece {
    uint8_t font;
    size_t start, length;
  };

  CharSet& SetNamed(std::string_view name);
  int FontIndex(std::string_view name);  // -1 when no index is left

  std::vector<String> fonts_;
  std::vector<CharSet> sets_;
  int count_ = 0;
  std::vector<Piece> script_;
  String glyphs_;
  size_t next_ = 0;
};
