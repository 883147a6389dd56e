/*
 * Tests the text helpers: conversion between UTF-8 and the single-byte code page in both
 * directions, reading bytes as code page 437 pictures, IntToStr and Format, and the decimal and
 * hex parsing of StrToIntDef and StrToInt. The code-page cases check exact mappings, a round trip
 * for every high byte, and the question mark that replaces text outside the page or malformed
 * UTF-8.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/vcl/SysUtils.h"

namespace {

TEST(CodePage, EveryHighByteSurvivesARoundTripThroughUtf8) {
  // Every byte from 0x80 to 0xFF becomes a multi-byte character and converts back to itself.
  for (int b = 0x80; b <= 0xFF; ++b) {
    const AnsiString one(1, static_cast<char>(b));
    const String utf8 = AnsiToUtf8(one);
    EXPECT_GE(utf8.size(), 2u) << std::hex << b;
    EXPECT_EQ(Utf8ToAnsi(utf8), one) << std::hex << b;
  }
}

TEST(CodePage, BytesMapToTheirCharacters) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  // 0x81, 0x8D, 0x8F, 0x90 and 0x9D map to the C1 code point of the same number, encoded as C2
  // followed by that byte.
  for (const Case& c : {Case{0x41, "A"}, Case{0x80, "\u20AC"}, Case{0x81, "\xC2\x81"},
                        Case{0x8A, "\u0160"}, Case{0x8D, "\xC2\x8D"}, Case{0x8F, "\xC2\x8F"},
                        Case{0x90, "\xC2\x90"}, Case{0x93, "\u201C"}, Case{0x99, "\u2122"},
                        Case{0x9D, "\xC2\x9D"}, Case{0x9F, "\u0178"}, Case{0xA0, "\u00A0"},
                        Case{0xE9, "\u00E9"}, Case{0xFF, "\u00FF"}}) {
    EXPECT_EQ(AnsiToUtf8(AnsiString(1, static_cast<char>(c.byte))), c.utf8) << int(c.byte);
  }
  // An embedded zero byte is kept, because the size-taking constructors do not stop at it.
  EXPECT_EQ(AnsiToUtf8(AnsiString("a\0b", 3)), String("a\0b", 3));
}

TEST(CodePage, TextOutsideThePageOrMalformedBecomesQuestionMarks) {
  struct Case {
    String utf8;
    AnsiString ansi;
  };
  const Case cases[] = {
      {"caf\u00E9 \u20AC5", "caf\xE9 \x80" "5"},
      {"\u03A9", "?"},               // Greek, not in the page
      {"\xF0\x9F\x98\x80!", "?!"},   // beyond the basic plane
      {"\xC2\x80", "?"},             // U+0080: its byte stands for the euro sign
      {"\x80x", "?x"},               // stray continuation byte
      {"\xC0\xAF", "??"},            // overlong slash: two bytes that are no character
      {"\xED\xA0\x80", "?"},         // surrogate
      {"\xE2\x82", "?"},             // cut off
      {"\xE2\x82Z", "?Z"},           // cut off before a plain byte, which is kept
  };
  // Each malformed unit gives one question mark. The overlong pair gives two because neither byte
  // starts a character, while a cut-off sequence gives one and the plain byte after it is read
  // afresh.
  for (const Case& c : cases) EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi) << c.utf8;
}

TEST(TextHelpers, IntToStrAndFormat) {
  EXPECT_EQ(IntToStr(0), "0");
  EXPECT_EQ(IntToStr(-2011), "-2011");
  // LLONG_MIN has no positive counterpart in long long, yet it still prints exactly.
  EXPECT_EQ(IntToStr(LLONG_MIN), "-9223372036854775808");
  EXPECT_EQ(Format("COM%d", 3), "COM3");
  // Width and precision work as in printf: %8s pads on the left, %-8s pads on the right, and %8.8X
  // gives eight hex digits with leading zeros.
  EXPECT_EQ(Format("%8s  %-8s|%8.8X", "1.500", "Dispatch", 3u), "   1.500  Dispatch|00000003");
  const String longText(1000, 'y');
  // A result of 1000 characters or more still comes out whole.
  EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
}

TEST(CodePage, TerminalFontGlyphsReadAsCodePage437Pictures) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  for (const Case& c : {Case{0x01, "\u263A"}, Case{0x04, "\u2666"}, Case{0x10, "\u25BA"},
                        Case{0x1B, "\u2190"}, Case{0x1F, "\u25BC"}, Case{0x41, "A"},
                        Case{0x7F, "\u2302"}, Case{0x80, "\u00C7"}, Case{0x9C, "\u00A3"},
                        Case{0xB3, "\u2502"}, Case{0xC4, "\u2500"}, Case{0xDA, "\u250C"},
                        Case{0xE3, "\u03C0"}, Case{0xFA, "\u00B7"}, Case{0xFF, "\u00A0"}}) {
    EXPECT_EQ(Cp437ToUtf8(AnsiString(1, static_cast<char>(c.byte))), c.utf8) << int(c.byte);
  }
  // Every byte is a character of its own.
  for (int b = 1; b <= 0xFF; ++b) {
    // No byte from 1 to 255 maps to a control code point: each gives printable ASCII or a code
    // point of at least 0xA0, so 0x7F becomes a picture as well.
    const char32_t cp = platform::CodePointFromCp437(static_cast<unsigned char>(b));
    EXPECT_TRUE(cp >= 0xA0 || (cp >= 0x20 && cp < 0x7F)) << b;
  }
}

}  // namespace

TEST(VclSysUtils, IntegerTextConvertsOrGivesTheDefault) {
  struct Case {
    const char* text;
    int value;  // 77 is the default
  } cases[] = {{"12", 12}, {"  -3", -3}, {"+4", 4}, {"$1F", 31}, {"0x1f", 31}, {"-$10", -16},
               {"$FFFFFFFF", -1}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
               {"2147483648", 77}, {"12x", 77}, {"12 ", 77}, {"", 77}, {"-", 77}, {"$", 77}, {"0x", 77}};
  // Leading spaces are accepted but trailing ones are not. A sign may come before $, and $FFFFFFFF
  // wraps to -1, while decimal 2147483648 overflows to the default. A prefix or sign with no
  // digits gives the default too.
  for (const auto& c : cases) EXPECT_EQ(StrToIntDef(c.text, 77), c.value) << c.text;
  // StrToInt raises EConvertError where StrToIntDef would return the default.
  EXPECT_THROW(StrToInt("abc"), EConvertError);
  EXPECT_EQ(StrToInt("0"), 0);
}
