/*
 * Tests the character set mapping loaded from the VT100 resource. GenerateDrawScript splits a text
 * into pieces, each a font name with the glyphs to draw in it, and GetNextDrawCommand hands them
 * out one at a time until it returns false. The fixture loads the resource before each test, and
 * Script generates a script and drains it into a list. The tests check each set's glyphs, where
 * the runs break, the fallbacks for unknown sets and characters, and a map emptied by a failed
 * load.
 */
#include "pack/AdCharSetMapping.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/vcl/SysUtils.h"

namespace {

using Pieces = std::vector<std::pair<String, String>>;

class CharSetMapping : public testing::Test {
 protected:
  // A failed load stops the test before its body runs.
  void SetUp() override { ASSERT_TRUE(map.LoadFromRes("ADVT100CharSet")); }
  // Generates the script and drains it, so the pieces come out in drawing order.
  Pieces Script(const String& set, const std::string& text) {
    map.GenerateDrawScript(set, text);
    Pieces out;
    String font, glyphs;
    while (map.GetNextDrawCommand(font, glyphs)) out.emplace_back(font, glyphs);
    return out;
  }
  TAdCharSetMapping map;
};

TEST_F(CharSetMapping, HoldsTheFiveVt100Sets) {
  EXPECT_EQ(map.Count(), 603);
  // Every listed character of every set, by font.
  std::string printable, high;
  // Code 127 is left out of both ranges.
  for (int c = 32; c <= 126; ++c) printable += static_cast<char>(c);
  for (int c = 128; c <= 255; ++c) high += static_cast<char>(c);
  EXPECT_EQ(Script("VT100-USASCII", printable), (Pieces{{"<Default>", printable}}));
  EXPECT_EQ(Script("VT100-USASCII", high), (Pieces{{"Terminal", high}}));
  EXPECT_EQ(Script("VT100-ROM1", printable), (Pieces{{"<Default>", printable}}));
  std::string uk = printable;
  // The UK set differs from the plain one only at '#', which it draws as byte 163.
  uk[35 - 32] = static_cast<char>(163);
  EXPECT_EQ(Script("VT100-UK", printable), (Pieces{{"<Default>", uk}}));
}

TEST_F(CharSetMapping, LineDrawingGlyphsComeFromTheTerminalFont) {
  const std::string want = "\x20\x04\xB1\x10\x17\x11\x1F\xF8\xF1\x1B\x19\xD9\xBF\xDA\xC0\xC5"
                           "\xC4\xC4\xC4\xC4\xC4\xC3\xB4\xC1\xC2\xB3\xF3\xF2\xE3\xD8\x9C\xFA";
  std::string letters;
  for (int c = 95; c <= 126; ++c) letters += static_cast<char>(c);
  for (const char* set : {"VT100-linedraw", "VT100-ROM2"}) {
    // Both sets draw '_' to '~' as the bytes in want and leave "AZ^" unchanged, yet all of it is
    // in the Terminal font, so it stays one piece.
    EXPECT_EQ(Script(set, "AZ^" + letters), (Pieces{{"Terminal", "AZ^" + want}})) << set;
  }
  // The glyphs are code page 437 pictures.
  const Pieces box = Script("VT100-linedraw", "lqqk");
  ASSERT_EQ(box.size(), 1u);
  // Read as code page 437, the glyphs for "lqqk" become the four characters given.
  EXPECT_EQ(Cp437ToUtf8(box[0].second), "\u250C\u2500\u2500\u2510");
}

TEST_F(CharSetMapping, ARunChangesPieceWhereTheFontChanges) {
  EXPECT_EQ(Script("VT100-USASCII", "ab\xC4\xB3" "c"),
            (Pieces{{"<Default>", "ab"}, {"Terminal", "\xC4\xB3"}, {"<Default>", "c"}}));
  // Characters a set does not list stay, in the terminal's own font.
  EXPECT_EQ(Script("VT100-UK", "#\x7F\xC4"), (Pieces{{"<Default>", "\xA3\x7F\xC4"}}));
  // A byte the line-drawing set does not list splits the run into three pieces.
  EXPECT_EQ(Script("VT100-linedraw", "q\x01q"), (Pieces{{"Terminal", "\xC4"}, {"<Default>", "\x01"}, {"Terminal", "\xC4"}}));
  // An unknown set leaves the text as it is, in the default font.
  EXPECT_EQ(Script("NoSuchSet", "#q"), (Pieces{{"<Default>", "#q"}}));
  EXPECT_EQ(Script("VT100-USASCII", ""), Pieces{});
  // A new script replaces what was left of the last one.
  map.GenerateDrawScript("VT100-USASCII", "a\xC4");
  EXPECT_EQ(Script("VT100-linedraw", "x"), (Pieces{{"Terminal", "\xB3"}}));
}

TEST(CharSetMappingResource, AMissingResourceLeavesTheMapEmpty) {
  TAdCharSetMapping map;
  // The second, failing load empties the map the first one filled. Drawing then gives one
  // default-font piece with the text unchanged.
  ASSERT_TRUE(map.LoadFromRes("ADVT100CharSet"));
  EXPECT_FALSE(map.LoadFromRes("NoSuchCharSet"));
  EXPECT_EQ(map.Count(), 0);
  map.GenerateDrawScript("VT100-linedraw", "q");
  String font, glyphs;
  ASSERT_TRUE(map.GetNextDrawCommand(font, glyphs));
  EXPECT_EQ(font, "<Default>");
  EXPECT_EQ(glyphs, "q");
  EXPECT_FALSE(map.GetNextDrawCommand(font, glyphs));
}

}  // namespace
