/*
 * Checks the VT100 keyboard map resource as loaded into a TAdKeyboardMapping. The fixture loads it
 * before each test, and the tests then query it with Get, which returns an empty string for a key
 * it does not hold. Its entries chain three ways: "\xNN" key codes give key names, key names with
 * a modifier prefix give DEC keys, and DEC keys with a mode digit give the text sent. A last test
 * shows that a failed load leaves the map empty.
 */
#include "pack/AdKeyboardMapping.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/vcl/SysUtils.h"

namespace {

class KeyboardMapping : public testing::Test {
 protected:
  // The ASSERT stops each test whose resource fails to load, so no test runs against an empty map.
  void SetUp() override { ASSERT_TRUE(map.LoadFromRes("ADVT100KeyMap")); }
  TAdKeyboardMapping map;
};

// The three lookups the emulator makes hold all the pairs: key codes to key
// names, key names with their prefixes to DEC keys, DEC keys with a mode digit
// to the bytes sent.
TEST_F(KeyboardMapping, HoldsThreeGroupsOfPairs) {
  std::set<String> names, decKeys;
  int codes = 0, named = 0, sequences = 0;
  for (int code = 0; code < 256; ++code) {
    // The key is a literal backslash, an x and two uppercase hex digits, so code 38 gives "\x26".
    const String name = map.Get(Format("\\x%.2X", code));
    if (name.empty()) continue;
    ++codes;
    // The set drops duplicate names, so a name reached from several codes is counted only once in
    // the next stage.
    names.insert(name);
  }
  for (const String& name : names) {
    // These are the only eight combinations tried, always in the order shift, ctrl, alt.
    for (const char* prefix : {"", "alt+", "ctrl+", "ctrl+alt+", "shift+", "shift+alt+", "shift+ctrl+",
                               "shift+ctrl+alt+"}) {
      const String dec = map.Get(prefix + name);
      if (dec.empty()) continue;
      ++named;
      decKeys.insert(dec);
    }
  }
  for (String dec : decKeys) {
    // A DEC key ending in 'c' or 'k' is a family: the letter is replaced by the digits 0–2 or 3–6,
    // so "DEC_UPc" gives "DEC_UP0" to "DEC_UP2" and "DEC_KP7k" gives "DEC_KP73" to "DEC_KP76".
    const char last = dec.back();
    if (last == 'c' || last == 'k') {
      dec.pop_back();
      for (char digit = last == 'c' ? '0' : '3'; digit <= (last == 'c' ? '2' : '6'); ++digit)
        sequences += !map.Get(dec + digit).empty();
    } else {
      // Other DEC keys, such as "DEC_BS", are looked up as they stand.
      sequences += !map.Get(dec).empty();
    }
  }
  EXPECT_EQ(codes, 100);
  EXPECT_EQ(named, 33);
  EXPECT_EQ(sequences, 88);
  // 100 + 33 + 88 = 221, so every entry in the map lies on one of the three chains.
  EXPECT_EQ(map.Count(), 221);
}

TEST_F(KeyboardMapping, SamplePairsOfEachGroup) {
  struct Pair {
    const char* key;
    const char* text;
  };
  // The empty results show that lookups are case sensitive ("\x0d" finds nothing) and that some
  // names, such as VK_RETURN, have entries only with a prefix.
  for (const Pair& p : {
           Pair{"\\x08", "VK_BACK"}, Pair{"\\x0D", "VK_RETURN"}, Pair{"\\x20", "VK_SPACE"},
           Pair{"\\x26", "VK_UP"}, Pair{"\\x2B", "VK_EXECUTE"}, Pair{"\\x39", "VK_9"},
           Pair{"\\x41", "VK_A"}, Pair{"\\x5A", "VK_Z"}, Pair{"\\x67", "VK_NUMPAD7"},
           Pair{"\\x6E", "VK_DECIMAL"}, Pair{"\\x87", "VK_F24"}, Pair{"\\x90", "VK_NUMLOCK"},
           Pair{"\\x91", "VK_SCROLL"}, Pair{"\\x2A", ""}, Pair{"\\x5B", ""}, Pair{"\\x0d", ""},
           Pair{"VK_UP", "DEC_UPc"}, Pair{"VK_NUMPAD7", "DEC_KP7k"}, Pair{"VK_NUMLOCK", "DEC_PF1k"},
           Pair{"VK_DIVIDE", "DEC_PF2k"}, Pair{"VK_ADD", "DEC_KP-k"}, Pair{"ctrl+VK_DECIMAL", "DEC_KP,k"},
           Pair{"VK_EXECUTE", "DEC_KPEk"}, Pair{"VK_BACK", "DEC_DEL"}, Pair{"shift+VK_BACK", "DEC_BS"},
           Pair{"shift+VK_RETURN", "DEC_LF"}, Pair{"VK_F12", "DEC_LF"}, Pair{"ctrl+VK_SPACE", "DEC_NULL"},
           Pair{"VK_RETURN", ""}, Pair{"VK_A", ""},
           Pair{"DEC_UP0", "\\eA"}, Pair{"DEC_UP1", "\\e[A"}, Pair{"DEC_LEFT2", "\\eOD"},
           Pair{"DEC_PF13", "\\eP"}, Pair{"DEC_PF44", "\\eS"}, Pair{"DEC_PF15", "\\eOP"},
           Pair{"DEC_KP73", "7"}, Pair{"DEC_KP74", "\\e?w"}, Pair{"DEC_KP75", "7"}, Pair{"DEC_KP76", "\\eOw"},
           Pair{"DEC_KP-4", "\\e?m"}, Pair{"DEC_KP,6", "\\eOl"}, Pair{"DEC_KP.3", "."},
           Pair{"DEC_KPE5", "\\x0D"}, Pair{"DEC_KPE6", "\\eOM"}, Pair{"DEC_BS", "\\x08"},
           Pair{"DEC_DEL", "\\x7F"}, Pair{"DEC_LF", "\\x0A"}, Pair{"DEC_NULL", "\\x00"},
       }) {
    EXPECT_EQ(map.Get(p.key), p.text) << p.key;
  }
}

// Loading the resource first proves that the failed load removes entries that were already there.
TEST(KeyboardMappingResource, AMissingResourceLeavesTheMapEmpty) {
  TAdKeyboardMapping map;
  ASSERT_TRUE(map.LoadFromRes("advt100keymap"));  // resource names ignore case
  EXPECT_FALSE(map.LoadFromRes("NoSuchKeyMap"));
  EXPECT_EQ(map.Count(), 0);
  EXPECT_EQ(map.Get("\\x26"), "");
}

}  // namespace
